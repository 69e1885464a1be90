#include "cli/restore_command.h"

#include "cli/result_text.h"
#include "engine/backup_worker.h"
#include "engine/task_restore.h"
#include "store/task_store.h"

RestoreCommand::RestoreCommand(BackupWorker& worker, const ConsoleRequest& request, QObject* parent)
    : ConsoleCommand(parent), m_worker(worker), m_request(request)
{}

void RestoreCommand::start()
{
    const Result<TaskRecord> task = ModDB::ReadTask(m_request.taskId);
    if (!task.ok()) {
        Q_EMIT err(task.error);
        Q_EMIT finished(1);
        return;
    }
    RestoreChoices chosen;
    chosen.backupPath = m_request.from;
    chosen.restoreFolder = m_request.to;
    chosen.only = m_request.only;
    m_job = MakeRestoreJob(RestoreTask::of(task.value), chosen);
    // Nobody chose this backup, so say which one it is before it replaces anything.
    if (!m_request.from) {
        if (!m_job.note.isEmpty())
            Q_EMIT err(m_job.note);
        if (!m_job.backupPath.isEmpty())
            Q_EMIT err(QStringLiteral("正在恢复备份：%1").arg(m_job.backupPath));
    }

    // Queued: the worker's signals come from its own thread. The time is the
    // restore's own, not that of the backups waiting before it.
    connect(
        &m_worker, &BackupWorker::restoreStarted, this,
        [this](quint64 requestId) {
            if (requestId == m_requestId)
                m_elapsed.restart();
        },
        Qt::QueuedConnection);
    connect(&m_worker, &BackupWorker::restoreFinished, this, &RestoreCommand::onFinished,
            Qt::QueuedConnection);
    m_elapsed.start();
    m_requestId = m_worker.restore(m_job);
}

void RestoreCommand::interrupt()
{
    if (m_requestId != 0)
        m_worker.cancelRestore(m_requestId, RestoreStop::Interrupted);
}

void RestoreCommand::onFinished(const RestoreResult& result)
{
    if (result.requestId != m_requestId)
        return;
    disconnect(&m_worker, nullptr, this, nullptr);
    if (!result.ok()) {
        Q_EMIT err(RestoreFailedLine(result.transfer));
        Q_EMIT finished(1);
        return;
    }
    Q_EMIT out(RestoreDoneLine(m_job, result.transfer, m_elapsed.elapsed()));
    Q_EMIT finished(0);
}
