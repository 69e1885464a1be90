#pragma once

#include "cli/console_command.h"
#include "cli/console_request.h"
#include "engine/restore_job.h"

#include <QElapsedTimer>

class BackupWorker;

// --restore ID: puts a backup of the task back without asking (the command is
// the confirmation), on the worker after the backups handed in before it. 0 when
// everything was restored, else 1 with the reason on standard error. What the
// request does not give comes from the task, as in the restore window.
class RestoreCommand final : public ConsoleCommand
{
    Q_OBJECT

public:
    RestoreCommand(BackupWorker& worker, const ConsoleRequest& request, QObject* parent = nullptr);
    void start() override;
    void interrupt() override;

private:
    void onFinished(const RestoreResult& result);

    BackupWorker& m_worker;
    ConsoleRequest m_request;
    RestoreJob m_job;
    quint64 m_requestId = 0;
    QElapsedTimer m_elapsed;
};
