/*
 * Drives the backup tasks from the database's thread. It loads task rows and run-log times into
 * the task array, ticks the scheduler, and passes every job through SettingsRunner, which adds the
 * stored settings and the facts about earlier backups before handing it to the worker. Results
 * come back from the worker's thread as queued calls and are written here to the run log, the
 * restore log and the offsite state, then emitted again. Overdue tasks are worked out from each
 * task's last complete backup and enabled-since time, checked at most once a minute and announced
 * at most once a day per task.
 */
#include "engine/backup_service.h"

#include "engine/restore_report.h"
#include "store/offsite_state.h"
#include "store/restore_log.h"

#include "engine/overdue.h"
#include "engine/scheduler.h"
#include "store/app_settings_store.h"
#include "store/task_store.h"
#include "store/verify_log.h"

#include <QCoreApplication>

#include <algorithm>

// Members start in declaration order, so the worker exists before SettingsRunner wraps it, and
// SettingsRunner exists before the task array that runs its jobs through it.
BackupService::BackupService(const Clock& clock, QObject* parent)
    : QObject(parent), m_clock(clock), m_worker(new BackupWorker(this)),
      m_settingsRunner(*m_worker), m_tasks(clock, m_settingsRunner)
{
    // Queued: the run log is written on this thread, never on the worker's.
    connect(m_worker, &BackupWorker::restoreFinished, this, &BackupService::recordRestore);
    // Queued even if emitted on this thread, so each result reaches record() as a posted event
    // that flushResults() can deliver.
    connect(m_worker, &BackupWorker::backupFinished, this, &BackupService::record,
            Qt::QueuedConnection);
}

BackupService::~BackupService()
{
    // Waiting first means every backupFinished has already been posted before flushResults()
    // delivers those posts.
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
    // On failure the array is left as it was.
    if (!rows.ok())
        return {rows.error};
    loadTasks(rows.value);
    return {};
}

void BackupService::loadTasks(const QList<TaskRecord>& rows)
{
    m_tasks.LoadTasks(rows);
    // Without these no task is told overdue; the backups go on.
    const Result<QHash<int, QDateTime>> since = ModDB::TasksEnabledSince();
    // A failed read clears the enabled-since times, but a failed read of completion times keeps
    // those already known, including the ones record() added.
    m_enabledSince = since.ok() ? since.value : QHash<int, QDateTime>();
    const Result<QHash<int, QDateTime>> complete = ModDB::LastCompleteBackupTimes();
    if (complete.ok())
        m_lastComplete = complete.value;
}

void BackupService::tick()
{
    const QDateTime now = m_clock.now();
    Scheduler::Tick(m_tasks, now);
    constexpr qint64 CheckEverySeconds = 60;
    const qint64 seconds = now.toSecsSinceEpoch();
    // Checks when none has run yet, when a minute has passed, or when the clock went back. With
    // the last check at 1000, a tick at 1059 skips, while 1060 and 900 both check.
    if (!m_lastOverdueCheck || seconds - *m_lastOverdueCheck >= CheckEverySeconds ||
        seconds < *m_lastOverdueCheck) {
        m_lastOverdueCheck = seconds;
        checkOverdue();
    }
}

std::optional<int> BackupService::overdueDays(int taskId) const
{
    const clsTask* task = m_tasks.findById(taskId);
    if (!task)
        return std::nullopt;
    // A task with no logged complete backup or no enabled-since row passes an invalid QDateTime
    // from value().
    return Overdue::Days(task->Task_TimeType(), task->Task_Time(), task->Task_CanRun(),
                         m_lastComplete.value(taskId), m_enabledSince.value(taskId), m_clock.now());
}

QList<OverdueTask> BackupService::overdueTasks() const
{
    QList<OverdueTask> overdue;
    for (int i = 0; i < m_tasks.size(); ++i) {
        const clsTask& task = m_tasks.at(i);
        if (const std::optional<int> days = overdueDays(task.Task_Id()))
            overdue.append({task.Task_Id(), task.Task_Name(), *days});
    }
    return overdue;
}

void BackupService::checkOverdue()
{
    constexpr qint64 Day = 24 * 60 * 60;
    const qint64 now = m_clock.now().toSecsSinceEpoch();
    const QList<OverdueTask> overdue = overdueTasks();
    QHash<int, qint64> told;
    QList<OverdueTask> tell;
    for (const OverdueTask& task : overdue) {
        // The map is rebuilt from the tasks overdue now, so a task that stops being overdue is
        // forgotten and is told at once if it becomes overdue again. Told at 0, it is skipped at
        // 86399 and told again at 86400.
        const auto last = m_overdueToldAt.constFind(task.taskId);
        // Told when it becomes overdue, then once a day while it stays so.
        if (last == m_overdueToldAt.cend() || now - *last >= Day || now < *last) {
            tell.append(task);
            told.insert(task.taskId, now);
        } else {
            told.insert(task.taskId, *last);
        }
    }
    m_overdueToldAt = told;
    if (!tell.isEmpty())
        Q_EMIT overdueTold(tell, static_cast<int>(overdue.size()));
}

void BackupService::MarkStartTasks()
{
    Scheduler::MarkStartTasks(m_tasks);
    // Overdue tasks are first told after a minute, when what is made up below
    // has had its chance.
    m_lastOverdueCheck = m_clock.now().toSecsSinceEpoch();
    // Times of day that passed while the program was not running. Without the
    // log nothing is known to be missed.
    const Result<QHash<int, QDateTime>> complete = ModDB::LastCompleteBackupTimes();
    if (!complete.ok())
        return;
    for (int i = 0; i < m_tasks.size(); ++i) {
        clsTask& task = m_tasks.at(i);
        // Tasks missing from the log get an invalid time, which CatchUpMissedPoint ignores.
        task.CatchUpMissedPoint(complete.value.value(task.Task_Id()));
    }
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
    // Goes through SettingsRunner like a scheduled run, whether the task is enabled or not.
    return task->Run();
}

quint64 BackupService::SettingsRunner::run(const BackupJob& job)
{
    BackupJob withSettings = job;
    // A database that can't be read copies every file, as before the setting existed.
    const Result<bool> linkCopies = ModDB::ReadLinkCopies();
    // If the read fails, links are off.
    withSettings.linkCopies = linkCopies.ok() && linkCopies.value;
    // Without the log the guards that compare with the last backup stay quiet.
    if (const Result<QList<MadeBackup>> made = ModDB::BackupsMade(job.taskId);
        made.ok() && !made.value.isEmpty()) {
        // The first row as the log returns it becomes the last backup, and the first non-partial
        // row becomes the last complete one.
        withSettings.lastMade = made.value.first();
        const auto complete =
            std::find_if(made.value.cbegin(), made.value.cend(),
                         [](const MadeBackup& backup) { return !backup.partial; });
        if (complete != made.value.cend())
            withSettings.lastComplete = complete->outputPath;
    }
    if (const Result<QStringList> damaged = ModDB::DamagedBackupPaths(job.taskId); damaged.ok())
        withSettings.damagedBackups = damaged.value;
    // Unreadable, the backup stays here and the row says why it went nowhere else.
    if (job.offsite) {
        const Result<QString> repository = ModDB::ReadOffsiteRepository();
        // The repository is taken even if the read failed.
        withSettings.offsiteRepository = repository.value;
        if (const Result<OffsiteState> state = ModDB::ReadOffsiteState(repository.value);
            state.ok())
            withSettings.offsiteState = state.value;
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
    entry.offsiteFailed = result.offsiteFailed();
    entry.reason = result.reason;
    // The offsite text follows the reason after a 。, so reason "A" and offsite text "B" give
    // "A。B".
    if (result.offsite)
        entry.reason = entry.reason.isEmpty() ? result.offsite->text
                                              : entry.reason + u'。' + result.offsite->text;
    entry.outputPath = result.outputPath;
    entry.files = result.files;
    entry.bytes = result.bytes;
    return entry;
}

void BackupService::recordRestore(const RestoreResult& result)
{
    RestoreLogRecord entry;
    entry.taskId = result.job.taskId;
    entry.taskName = result.job.taskName;
    entry.started = result.started;
    entry.finished = result.finished;
    entry.success = result.ok();
    // A successful restore is logged with an empty reason.
    entry.reason = result.ok() ? QString() : RestoreFailureText(result.transfer);
    entry.backupPath = result.job.backupPath;
    entry.restoreFolder = result.job.restoreFolder;
    entry.files = result.transfer.files;
    entry.bytes = result.transfer.bytes;
    if (const Status logged = ModDB::AppendRestoreLog(entry); !logged.ok())
        Q_EMIT logFailed(logged.error);
}

void BackupService::record(const BackupResult& result)
{
    // Updated before the log write, so overdue checks see the backup even if logging fails.
    if (result.success && !result.partial())
        m_lastComplete.insert(result.taskId, result.started);
    if (const Status logged = ModDB::AppendRunLog(ToRunLogRecord(result)); !logged.ok())
        Q_EMIT logFailed(logged.error);
    if (result.offsite && result.offsite->stateChanged) {
        if (const Status kept =
                ModDB::WriteOffsiteState(result.offsite->repository, result.offsite->state);
            !kept.ok())
            Q_EMIT logFailed(kept.error);
    }
    // Emitted whether or not the writes above succeeded.
    Q_EMIT backupFinished(result);
}
