#include "cli/command_client.h"

#include "platform/peer_credentials.h"
#include "platform/unix_signals.h"

#include <QEventLoop>
#include <QLocalSocket>
#include <QTextStream>

#include <optional>

namespace {

// Only bounds a connect that neither succeeds nor fails, as with a full backlog.
constexpr int ConnectTimeoutMs = 10000;

} // namespace

std::optional<int> HandOver(const ConsoleRequest& request, const QString& socketName)
{
    QLocalSocket socket;
    socket.connectToServer(socketName);
    // No copy, a socket left by a dead one, or one of another user: work alone.
    if (!socket.waitForConnected(ConnectTimeoutMs) || !PeerIsSameUser(socket.socketDescriptor()))
        return std::nullopt;

    QTextStream out(stdout);
    QTextStream err(stderr);
    QEventLoop loop;
    std::optional<int> code;
    const auto readReplies = [&] {
        while (!code && socket.canReadLine()) {
            const std::optional<ConsoleWire::Reply> reply =
                ConsoleWire::readReply(socket.readLine());
            if (!reply)
                continue;
            switch (reply->kind) {
            case ConsoleWire::Reply::Kind::Out:
                out << reply->text << Qt::endl;
                break;
            case ConsoleWire::Reply::Kind::Err:
                err << reply->text << Qt::endl;
                break;
            case ConsoleWire::Reply::Kind::Exit:
                code = reply->code;
                loop.quit();
                break;
            }
        }
    };
    QObject::connect(&socket, &QLocalSocket::readyRead, &loop, readReplies);
    QObject::connect(&socket, &QLocalSocket::disconnected, &loop, [&] {
        readReplies();
        loop.quit();
    });
    // A restore or a check the running copy does for us stops as ours would: between
    // two files, saying what it did.
    std::optional<TerminationSignals> interrupt;
    if (request.command == ConsoleRequest::Command::Restore ||
        request.command == ConsoleRequest::Command::Verify) {
        interrupt.emplace();
        QObject::connect(&*interrupt, &TerminationSignals::terminationRequested, &socket, [&] {
            socket.write(ConsoleWire::interrupt());
            socket.flush();
        });
    }
    socket.write(ConsoleWire::request(request));
    socket.flush();
    // However long the work takes.
    if (socket.state() == QLocalSocket::ConnectedState)
        loop.exec();
    readReplies();
    if (code)
        return code;
    err << QStringLiteral("正在运行的程序未给出结果就断开了连接，结果不明。") << Qt::endl;
    return 1;
}
