#include "cli/restore_command.h"

#include "cli/result_text.h"
#include "engine/backup_worker.h"
#include "engine/restore_search.h"
#include "store/run_log.h"
#include "store/task_store.h"

namespace {

// The same restore the window would start for the task with its defaults.
RestoreJob jobFor(const TaskRecord& task, const ConsoleRequest& request)
{
    RestoreJob job;
    job.targetType = task.Task_TargetType;
    job.target = task.Task_Target;
    job.compressed = task.Task_CanRAR;
    job.savePath = task.Task_SavePath;
    job.taskName = task.Task_Name;
    job.restoreFolder =
        request.to ? *request.to
                   : RestoreSearch::DefaultRestorePath(task.Task_TargetType, task.Task_Target);
    if (request.from) {
        job.backupPath = *request.from;
        return job;
    }
    // An unreadable log leaves the times on disk to tell which backup came last.
    const Result<QList<MadeBackup>> made = ModDB::BackupsMade(task.Task_Id);
    job.backupPath = RestoreSearch::DefaultBackupPath(
        task.Task_SavePath, task.Task_Name, task.Task_TargetType,
        RestoreSearch::BackupExtension(job.compressed, task.Task_TargetType, task.Task_Target),
        made.ok() ? made.value : QList<MadeBackup>());
    return job;
}

} // namespace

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
    m_job = jobFor(task.value, m_request);
    // Nobody chose this backup, so say which one it is before it replaces anything.
    if (!m_request.from)
        Q_EMIT err(QStringLiteral("正在恢复备份：%1").arg(m_job.backupPath));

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
