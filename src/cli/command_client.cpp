#include "cli/command_client.h"

#include "platform/peer_credentials.h"

#include <QLocalSocket>
#include <QTextStream>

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
    socket.write(ConsoleWire::request(request));
    socket.flush();
    for (;;) {
        while (socket.canReadLine()) {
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
                return reply->code;
            }
        }
        // Waits without limit: a backup takes as long as it takes.
        if (!socket.waitForReadyRead(-1) && socket.state() != QLocalSocket::ConnectedState &&
            !socket.canReadLine())
            break;
    }
    err << QStringLiteral("正在运行的程序未给出结果就断开了连接，结果不明。") << Qt::endl;
    return 1;
}
