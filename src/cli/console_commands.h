#pragma once

#include "cli/console_command.h"
#include "cli/console_request.h"
#include "engine/backup_job.h"

#include <QDateTime>

#include <memory>
#include <optional>

class BackupService;
class Clock;
class QTextStream;

// --run ID: one backup of the task by the service's worker; 0 when complete, 3
// when files had to be left out, 1 when it failed or there is no such task. The
// result is that of the job that makes the backup after the request, never of
// one already running.
class RunTaskCommand final : public ConsoleCommand
{
    Q_OBJECT

public:
    RunTaskCommand(BackupService& service, int taskId, QObject* parent = nullptr);
    void start() override;

private:
    void onFinished(const BackupResult& result);

    BackupService& m_service;
    int m_taskId;
    std::optional<quint64> m_ticket;
    // The run log's failure for the result that follows it.
    QString m_logError;
};

// --list: the tasks, one line each, with their last result.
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

// The command the request asks for, done with the service's tasks and worker.
std::unique_ptr<ConsoleCommand> MakeCommand(const ConsoleRequest& request, BackupService& service);

// Does the request in this process, with its own connection and worker, prints
// what it reports and returns its exit status.
int RunAlone(const ConsoleRequest& request);
