#pragma once

#include <QObject>
#include <QString>

// A one-off command, done the same way whether this process runs it alone or
// the running copy does it for another: it reports the lines to print and ends
// with the process's exit status.
class ConsoleCommand : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Starts the work; the signals may come before this returns.
    virtual void start() = 0;
    // Ctrl-C, SIGTERM or SIGHUP at the console: work that can stop early (a restore,
    // between two files) does, and says so; the rest goes on.
    virtual void interrupt() {}

Q_SIGNALS:
    void out(const QString& line);
    void err(const QString& line);
    void finished(int exitCode);
};
