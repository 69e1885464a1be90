#pragma once

#include "engine/clock.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <optional>

class BackupWorker;
struct VerifyReport;

// Checks every backup of every task against its manifest, on the worker one backup after
// the other between whatever else it does, each result going into the log of checks as a
// rotating check's does.
class CheckAllBackups final : public QObject
{
    Q_OBJECT

public:
    CheckAllBackups(BackupWorker& worker, const Clock& clock, QObject* parent = nullptr);
    // The checks not begun yet are dropped.
    ~CheckAllBackups() override;

    // Hands the checks of every task's backups, or of one task's, to the worker; why
    // not (nothing to check, the tasks can't be read, a round already under way), else "".
    QString start(std::optional<int> onlyTask = std::nullopt);
    bool running() const { return m_running; }

Q_SIGNALS:
    // How far a task has come: `done` of its `total` backups checked.
    void progress(int taskId, int done, int total);
    // The task's last backup has been checked.
    void taskDone(int taskId);
    // The whole round, in a few lines for a message box; whether any damage was found.
    void finished(const QString& summary, bool damageFound);

private:
    void onChecked(int taskId, const VerifyReport& report);
    void onDone(qsizetype unchecked);

    BackupWorker& m_worker;
    const Clock& m_clock;
    std::shared_ptr<std::atomic<bool>> m_cancel;
    bool m_running = false;
    QHash<int, int> m_total;
    QHash<int, int> m_done;
    int m_checked = 0;
    int m_noManifest = 0;
    QStringList m_damage;
};
