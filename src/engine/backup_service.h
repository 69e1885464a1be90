#pragma once

#include "engine/backup_worker.h"
#include "engine/task_array.h"
#include "platform/result.h"
#include "store/run_log.h"

#include <QObject>

#include <optional>

// An enabled task that has gone too long without a complete backup.
struct OverdueTask
{
    int taskId = 0;
    QString taskName;
    int days = 0;
};

// How the run log keeps a finished backup.
RunLogRecord ToRunLogRecord(const BackupResult& result);

// The scheduling side of the program without any window: the task array, the
// worker that makes the backups, and the run log of what they did. Lives on the
// thread that owns the database connection.
class BackupService final : public QObject
{
    Q_OBJECT

public:
    explicit BackupService(const Clock& clock, QObject* parent = nullptr);
    // Waits for every backup handed to the worker and logs those not logged yet,
    // so no backup made goes unrecorded however the program ends.
    ~BackupService() override;

    TaskArray& Tasks() { return m_tasks; }
    BackupWorker& worker() { return *m_worker; }
    const Clock& clock() const { return m_clock; }

    // Reads T_Task and merges it into the array; a failure holds the database's error.
    Status reloadTasks();
    // Merges rows read elsewhere into the array, with what tells overdue tasks.
    void loadTasks(const QList<TaskRecord>& rows);
    // One tick of the scheduler at the clock's time.
    void tick();
    // Arms the start triggers and catches up times of day missed while the
    // program was not running.
    void MarkStartTasks();
    void RunExitTasks();
    // Logs now the results the worker has posted that this thread has not
    // taken in yet, rather than whenever its event loop next runs.
    void flushResults();
    // "Back up now": the task's backup whether enabled or not; the ticket its
    // result will carry, or nothing for an unknown id.
    std::optional<quint64> runNow(int taskId);

    // Whole days without a complete backup when the task is overdue now.
    std::optional<int> overdueDays(int taskId) const;
    // Every overdue task now.
    QList<OverdueTask> overdueTasks() const;

Q_SIGNALS:
    // After the result has gone into the run log.
    void backupFinished(const BackupResult& result);
    void logFailed(const QString& error);
    // Tasks that became overdue, or were told last a day ago, checked about once
    // a minute by the ticks; `overdue` is how many are overdue in all.
    void overdueTold(const QList<OverdueTask>& tasks, int overdue);

private:
    // Hands each job on with the program's settings as stored now and what the run
    // log knows of the task's last backups: they are read here, on the database's
    // thread, never by the worker.
    class SettingsRunner final : public BackupRunner
    {
    public:
        explicit SettingsRunner(BackupRunner& next) : m_next(next) {}
        quint64 run(const BackupJob& job) override;

    private:
        BackupRunner& m_next;
    };

    void record(const BackupResult& result);
    // Every restore, whoever asked for it, goes to the log of restores.
    void recordRestore(const RestoreResult& result);
    void checkOverdue();

    const Clock& m_clock;
    BackupWorker* m_worker;
    SettingsRunner m_settingsRunner;
    TaskArray m_tasks;
    // From the run log and the task table, kept up to date as backups finish.
    QHash<int, QDateTime> m_lastComplete;
    QHash<int, QDateTime> m_enabledSince;
    QHash<int, qint64> m_overdueToldAt;
    std::optional<qint64> m_lastOverdueCheck;
};
