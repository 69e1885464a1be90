#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// A one-off command of the command line, as this process runs it alone or hands
// it to the running copy.
struct ConsoleRequest
{
    enum class Command
    {
        Run,
        List,
        Restore,
        Verify,
        Backups
    };

    Command command = Command::List;
    int taskId = 0; // --run, --restore, --verify and --backups
    // --restore: the backup (the task's newest when not given) and the folder
    // (the one that held the target when not given), as absolute paths.
    // --verify: the backup to check (the task's newest when not given).
    std::optional<QString> from;
    std::optional<QString> to;
    // --restore: only these paths of the backup, byte for byte as typed; empty for all.
    QList<QByteArray> only = {};
    // --verify: every backup of the task.
    bool all = false;
    // --restore --offsite [SNAPSHOT]: from the off-site repository, the snapshot given
    // (an id or its start) or the task's newest of this computer.
    bool offsite = false;
    QString snapshot;
};

// The messages between a caller and the running copy: one JSON object a line.
namespace ConsoleWire {

QByteArray request(const ConsoleRequest& request);
// Nothing for a line that is not a request.
std::optional<ConsoleRequest> readRequest(const QByteArray& line);

// What the command prints on standard output or standard error, and its end.
QByteArray outLine(const QString& text);
QByteArray errLine(const QString& text);
QByteArray exitCode(int code);
// The caller was interrupted: the command stops early where it can.
QByteArray interrupt();
bool isInterrupt(const QByteArray& line);

struct Reply
{
    enum class Kind
    {
        Out,
        Err,
        Exit
    };
    Kind kind = Kind::Exit;
    QString text;
    int code = 0;
};
// Nothing for a line that is not a reply.
std::optional<Reply> readReply(const QByteArray& line);

} // namespace ConsoleWire
