#pragma once

#include "engine/backup_runner.h"
#include "engine/check_recorder.h"
#include "engine/offsite_send.h"
#include "engine/restore_job.h"

#include <QHash>
#include <QObject>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

// The one thread that does the copying, packing and restoring. Work runs one
// item at a time in the order it was handed in, so a restore never overlaps a
// backup. It never sees a clsTask or the database: what the rotating checks need
// to know is read as a job is handed in, on the caller's thread, and their results
// go back there (checks()).
//
// Every signal is emitted on the worker thread: connect to them with
// Qt::QueuedConnection, so the receiver runs on its own thread.
class BackupWorker final : public QObject, public BackupRunner
{
    Q_OBJECT

public:
    explicit BackupWorker(QObject* parent = nullptr);
    // Runs every item handed in before it returns: none is dropped. Their signals
    // reach only receivers that still exist, with a running event loop.
    ~BackupWorker() override;

    // Queues a backup, unless a backup of the same task is already waiting:
    // that one will make the copy anyway, and its ticket is returned. Jobs that
    // name no settings database get the one in use now, so the walks never open it.
    // A complete backup is followed by a slice of rotating checks of the task's
    // older backups (RotatingChecks), before the next item.
    quint64 run(const BackupJob& job) override;
    // Queues a restore, as run() does; its signals carry the request id returned here.
    quint64 restore(const RestoreJob& job);
    // Stops the restore running now, and those queued before this call, between two
    // files: what is in place by then stays. Safe from any thread.
    // Exiting: the program ends, so the rotating checks stop too (stopChecks()).
    void cancelRestores(RestoreStop why = RestoreStop::Cancelled);
    // Stops only the restore of this request, running or waiting.
    void cancelRestore(quint64 requestId, RestoreStop why);
    // Queues any other work, run on the worker thread in turn.
    void post(std::function<void()> work);
    // Stops the check under way and lets no more begin, so that the program's
    // exit never waits for one; backups and restores go on. Safe from any thread.
    void stopChecks();
    // Set once stopChecks() was called: other checks run on the worker stop by it too.
    const std::atomic<bool>& checksStopped() const { return m_checksStopped; }
    // The database's side of the rotating checks, on the thread that made the worker.
    CheckRecorder& checks() { return *m_recorder; }

    // Where off-site copies get the repository's password; none set, they fail saying so.
    void setOffsitePasswordSource(OffsitePasswordSource source);

    bool isIdle() const;
    // Blocks the calling thread until nothing is running or waiting. Signals
    // already emitted are delivered once the caller's event loop runs again.
    void waitUntilIdle() const;

Q_SIGNALS:
    void backupStarted(int taskId);
    // At most a few times a second while a backup runs.
    void backupProgress(int taskId, qint64 files, qint64 bytes);
    // While a complete backup is sent off-site, before backupFinished.
    void offsiteProgress(int taskId, int percent);
    void backupFinished(const BackupResult& result);
    void restoreStarted(quint64 requestId);
    // At most a few times a second while a restore runs.
    void restoreProgress(quint64 requestId, qint64 files, qint64 bytes);
    void restoreFinished(const RestoreResult& result);
    // A rotating check that ran to its end; checks() keeps it in the log.
    void checkFinished(const VerifyLogRecord& check);
    // Emitted each time the last waiting item is done.
    void idle();

private:
    struct Backup
    {
        quint64 jobId = 0;
        BackupJob job;
        CheckHistory history;
    };
    struct Restore
    {
        quint64 requestId = 0;
        RestoreJob job;
    };
    using Item = std::variant<Backup, Restore, std::function<void()>>;

    void loop();
    void execute(const Backup& backup);
    void execute(const Restore& restore);
    void execute(const std::function<void()>& work);
    void checkSlice(const Backup& backup, const BackupResult& result);
    void sendOffsite(const BackupJob& job, BackupResult& result);

    // The newest backups each task's jobs made here: newer than what the run log
    // showed when a job waiting behind them was made. Worker thread only.
    struct Made
    {
        std::optional<MadeBackup> last;
        QString lastComplete;
    };
    QHash<int, Made> m_made;
    // Backups checked here since the history of their job was read, by cleaned path,
    // and those made anew (an invalid time: not checked yet); and whether each is
    // damaged now. Worker thread only.
    QHash<QString, QDateTime> m_checked;
    QHash<QString, bool> m_damaged;
    // Checks the recorder told of, not yet taken into the two above; under m_mutex.
    QHash<QString, VerifyLogRecord> m_noted;
    void takeNotedChecks();
    CheckRecorder* m_recorder;
    std::atomic<bool> m_checksStopped = false;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::deque<Item> m_queue;
    // Tickets of backups and restores alike.
    quint64 m_lastRequestId = 0;
    // Restores with a request id up to this one are cancelled.
    quint64 m_cancelUpTo = 0;
    std::atomic<bool> m_restoreCancelled = false;
    RestoreStop m_stopWhy = RestoreStop::Cancelled;
    // Restores cancelled one by one, and the one running now (0 for none).
    QHash<quint64, RestoreStop> m_cancelled;
    quint64 m_runningRestore = 0;
    bool m_busy = false;
    bool m_stopping = false;
    std::thread m_thread;
    OffsitePasswordSource m_offsitePassword; // guarded by m_mutex
};
