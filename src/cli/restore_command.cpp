#include "cli/restore_command.h"

#include "cli/result_text.h"
#include "engine/backup_worker.h"
#include "engine/task_restore.h"
#include "platform/repository_password.h"
#include "store/app_settings_store.h"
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
    // An off-site restore needs no local backup: none is looked for.
    if (m_request.offsite)
        chosen.backupPath = QStringLiteral("-");
    chosen.restoreFolder = m_request.to;
    chosen.only = m_request.only;
    m_job = MakeRestoreJob(RestoreTask::of(task.value), chosen);
    if (m_request.offsite) {
        // Said in the result and the log of restores; the snapshot is found on the worker.
        m_job.backupPath = m_request.snapshot.isEmpty()
                               ? QStringLiteral("异地仓库的最新快照")
                               : QStringLiteral("异地快照 %1").arg(m_request.snapshot);
        const Result<QString> repository = ModDB::ReadOffsiteRepository();
        if (!repository.ok() || repository.value.isEmpty()) {
            Q_EMIT err(repository.ok() ? QStringLiteral("还没有设置异地仓库")
                                       : QStringLiteral("无法读取设置：") + repository.error);
            Q_EMIT finished(1);
            return;
        }
        m_job.offsite =
            RestoreJob::Offsite{repository.value, m_request.snapshot, RepositoryPassword};
        Q_EMIT err(
            QStringLiteral("正在从异地仓库恢复：%1").arg(OffsiteSend::Shown(repository.value)));
    }
    // Nobody chose this backup, so say which one it is before it replaces anything.
    if (!m_request.from && !m_request.offsite) {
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
