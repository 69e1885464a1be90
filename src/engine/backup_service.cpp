#include "engine/backup_service.h"

#include "engine/scheduler.h"
#include "store/app_settings_store.h"
#include "store/task_store.h"

#include <QCoreApplication>

#include <algorithm>

BackupService::BackupService(const Clock& clock, QObject* parent)
    : QObject(parent), m_clock(clock), m_worker(new BackupWorker(this)),
      m_settingsRunner(*m_worker), m_tasks(clock, m_settingsRunner)
{
    // Queued: the run log is written on this thread, never on the worker's.
    connect(m_worker, &BackupWorker::backupFinished, this, &BackupService::record,
            Qt::QueuedConnection);
}

BackupService::~BackupService()
{
    m_worker->waitUntilIdle();
    flushResults();
}

void BackupService::flushResults()
{
    // The worker's results wait here as queued calls of record().
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

Status BackupService::reloadTasks()
{
    const Result<QList<TaskRecord>> rows = ModDB::ReadAllTasks();
    if (!rows.ok())
        return {rows.error};
    m_tasks.LoadTasks(rows.value);
    return {};
}

void BackupService::tick()
{
    Scheduler::Tick(m_tasks, m_clock.now());
}

void BackupService::MarkStartTasks()
{
    Scheduler::MarkStartTasks(m_tasks);
}

void BackupService::RunExitTasks()
{
    Scheduler::RunExitTasks(m_tasks, m_clock.now());
}

std::optional<quint64> BackupService::runNow(int taskId)
{
    clsTask* task = m_tasks.findById(taskId);
    if (!task)
        return std::nullopt;
    return task->Run();
}

quint64 BackupService::SettingsRunner::run(const BackupJob& job)
{
    BackupJob withSettings = job;
    // A database that can't be read copies every file, as before the setting existed.
    const Result<bool> linkCopies = ModDB::ReadLinkCopies();
    withSettings.linkCopies = linkCopies.ok() && linkCopies.value;
    // Without the log the guards that compare with the last backup stay quiet.
    if (const Result<QList<MadeBackup>> made = ModDB::BackupsMade(job.taskId);
        made.ok() && !made.value.isEmpty()) {
        withSettings.lastMade = made.value.first();
        const auto complete =
            std::find_if(made.value.cbegin(), made.value.cend(),
                         [](const MadeBackup& backup) { return !backup.partial; });
        if (complete != made.value.cend())
            withSettings.lastComplete = complete->outputPath;
    }
    return m_next.run(withSettings);
}

RunLogRecord ToRunLogRecord(const BackupResult& result)
{
    RunLogRecord entry;
    entry.taskId = result.taskId;
    entry.taskName = result.taskName;
    entry.started = result.started;
    entry.finished = result.finished;
    entry.success = result.success;
    entry.partial = result.partial();
    entry.retentionIncomplete = result.success && result.retentionIncomplete();
    entry.reason = result.reason;
    entry.outputPath = result.outputPath;
    entry.files = result.files;
    entry.bytes = result.bytes;
    return entry;
}

void BackupService::record(const BackupResult& result)
{
    if (const Status logged = ModDB::AppendRunLog(ToRunLogRecord(result)); !logged.ok())
        Q_EMIT logFailed(logged.error);
    Q_EMIT backupFinished(result);
}
