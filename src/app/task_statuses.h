#pragma once

#include "app/task_row.h"
#include "engine/backup_service.h"
#include "store/run_log.h"
#include "store/verify_log.h"

#include <QHash>
#include <QList>

#include <optional>

// What each task's row says of its backups: a backup or check under way, else the
// last run's result, with damage found in its backups and days overdue on top.
class TaskStatuses
{
public:
    // The last results from the run log, until that has worked once: every backup
    // made afterwards comes in through finished().
    void readLastResults();
    // The damaged backups of every task, from the log of checks. Unreadable, the rows
    // keep what they knew.
    void readDamage();

    RowStatus of(int taskId, std::optional<int> overdueDays) const;

    void setRunning(int taskId, const RowStatus& status) { m_running.insert(taskId, status); }
    void stopRunning(int taskId) { m_running.remove(taskId); }
    bool isRunning(int taskId) const { return m_running.contains(taskId); }
    void finished(const BackupResult& result);
    // A check the log could not keep is still shown.
    void checked(const VerifyLogRecord& check);

    // The size of the task's last good backup, to tell how far a new one has come.
    std::optional<qint64> lastBytes(int taskId) const;

private:
    RowStatus lastResult(int taskId) const;
    // The damage found in the task's backups, over the last result unless that is a
    // failure newer than the damage.
    RowStatus withDamage(int taskId, const RowStatus& status) const;

    QHash<int, RunLogRecord> m_lastResults;
    bool m_lastResultsRead = false;
    // Each task's backups found damaged and still there, the latest found first.
    QHash<int, QList<VerifyLogRecord>> m_damaged;
    // Backups and checks under way, until their result comes.
    QHash<int, RowStatus> m_running;
};
