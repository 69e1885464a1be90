#pragma once

#include "cli/console_command.h"

#include <QDateTime>

class Clock;
class QTextStream;

// --list: the tasks, one line each, with their last result; a task's exclusion
// rules follow its line on one of their own.
class ListCommand final : public ConsoleCommand
{
    Q_OBJECT

public:
    explicit ListCommand(const Clock& clock, QObject* parent = nullptr)
        : ConsoleCommand(parent), m_clock(clock)
    {}
    void start() override;

private:
    const Clock& m_clock;
};

// What --list prints at `now` (which tasks are overdue); 0, or 1 on error.
int ListTasks(QTextStream& out, QTextStream& err, const QDateTime& now);
