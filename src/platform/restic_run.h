#pragma once

#include "platform/restic.h"

#include <QByteArray>
#include <QStringList>

#include <functional>

// What the calls in restic.h share: running restic once, and reading its answers.
namespace Restic::Detail {

struct Run
{
    QString startError; // set when restic never ran; the rest is then empty
    bool cancelled = false;
    bool unreachable = false; // stopped: the server stayed out of reach
    bool killed = false;      // ended by a signal we didn't send
    int exitCode = 0;
    QByteArray out;        // stdout, unless it went to the line handler
    QList<QByteArray> err; // stderr, a line each

    bool ok() const
    {
        return startError.isEmpty() && !cancelled && !unreachable && !killed && exitCode == 0;
    }
};

// Runs `program -r repository <args>` with the password on an inherited pipe. With
// `onLine`, stdout goes to it a line at a time instead of into `out`; it returns
// whether restic moved forward.
Run Execute(const Access& access, const QStringList& args,
            const std::function<bool(const QByteArray& line)>& onLine = {});

bool ProgramFound(const QString& program);
QString ProgramMissing(const QString& program);

// Why the run failed: a Chinese reason and restic's own error line in brackets.
QString Reason(const Run& run);
// The reason for a known fault in restic's words, or empty.
QString KnownFault(const QList<QByteArray>& lines);
// `reason（line）`, the line trimmed to a readable length.
QString WithDetail(const QString& reason, const QString& line);

// From backup --json: a status line.
struct Progress
{
    int percent = 0;      // whole
    qint64 bytesDone = 0; // read from the files so far
};
std::optional<Progress> StatusLine(const QByteArray& line);
// From backup --json: the summary line.
std::optional<Sent> Summary(const QByteArray& line);
// From backup --json's stderr: the item of an error line, with what went wrong.
std::optional<QString> ItemError(const QByteArray& line);
// From snapshots --json.
std::optional<QList<Snapshot>> ParseSnapshots(const QByteArray& json);
// restic's times, with up to nanoseconds and any offset.
QDateTime ParseTime(const QString& text);

} // namespace Restic::Detail
