#include "cli/command_server.h"

#include "cli/console_commands.h"
#include "cli/console_request.h"
#include "platform/peer_credentials.h"

#include <QLocalServer>
#include <QLocalSocket>

namespace {

// A request is one short line; anything longer is not one of ours.
constexpr qint64 MaxRequestBytes = 64 * 1024;
// How long the end of the program waits for a caller to take its last answer.
constexpr int FlushTimeoutMs = 5000;

// One caller: its request, the command that does it, and the lines and exit
// status passed back. Goes when the caller does.
class ServedCaller final : public QObject
{
public:
    ServedCaller(QLocalSocket* socket, BackupService& service, QObject* parent)
        : QObject(parent), m_socket(socket), m_service(service)
    {
        socket->setParent(this);
        connect(socket, &QLocalSocket::readyRead, this, &ServedCaller::read);
        // A caller that gave up leaves its backup or restore running; nobody is told.
        connect(socket, &QLocalSocket::disconnected, this, &QObject::deleteLater);
    }

private:
    void read()
    {
        if (!m_started)
            startRequest();
        if (!m_started)
            return;
        // After the request only an interrupt may come; anything else is dropped.
        while (m_socket->canReadLine()) {
            if (ConsoleWire::isInterrupt(m_socket->readLine(MaxRequestBytes)) && m_command)
                m_command->interrupt();
        }
        if (m_socket->bytesAvailable() > MaxRequestBytes)
            m_socket->readAll();
    }

    void startRequest()
    {
        if (!m_socket->canReadLine()) {
            if (m_socket->bytesAvailable() > MaxRequestBytes)
                m_socket->abort();
            return;
        }
        m_started = true;
        const std::optional<ConsoleRequest> request =
            ConsoleWire::readRequest(m_socket->readLine(MaxRequestBytes));
        if (!request) {
            m_socket->write(ConsoleWire::errLine(QStringLiteral("无法识别的请求。")));
            end(2);
            return;
        }
        m_command = MakeCommand(*request, m_service);
        connect(m_command.get(), &ConsoleCommand::out, this,
                [this](const QString& line) { m_socket->write(ConsoleWire::outLine(line)); });
        connect(m_command.get(), &ConsoleCommand::err, this,
                [this](const QString& line) { m_socket->write(ConsoleWire::errLine(line)); });
        connect(m_command.get(), &ConsoleCommand::finished, this, &ServedCaller::end);
        m_command->start();
    }

    void end(int code)
    {
        m_socket->write(ConsoleWire::exitCode(code));
        // Closes once everything written has gone.
        m_socket->disconnectFromServer();
    }

    QLocalSocket* m_socket;
    BackupService& m_service;
    std::unique_ptr<ConsoleCommand> m_command;
    bool m_started = false;
};

} // namespace

CommandServer::CommandServer(BackupService& service, QObject* parent)
    : QObject(parent), m_service(service), m_server(new QLocalServer(this))
{
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &CommandServer::accept);
}

CommandServer::~CommandServer()
{
    stop();
    for (QLocalSocket* socket : findChildren<QLocalSocket*>()) {
        socket->disconnectFromServer();
        if (socket->state() != QLocalSocket::UnconnectedState)
            socket->waitForDisconnected(FlushTimeoutMs);
    }
}

Status CommandServer::listen(const QString& name)
{
    QLocalServer::removeServer(name);
    if (!m_server->listen(name))
        return Status::failed(
            QStringLiteral("无法接收命令行的请求（%1）：%2").arg(name, m_server->errorString()));
    return {};
}

void CommandServer::stop()
{
    m_server->close();
}

void CommandServer::accept()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        if (!PeerIsSameUser(socket->socketDescriptor())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // Owned here, through the caller's parent.
        new ServedCaller(socket, m_service, this);
    }
}
