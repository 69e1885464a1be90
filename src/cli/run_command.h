#pragma once

#include "cli/console_command.h"
#include "engine/backup_job.h"

#include <optional>

class BackupService;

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
