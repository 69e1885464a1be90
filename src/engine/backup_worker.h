#pragma once

#include "engine/backup_runner.h"

#include <QObject>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

// The one thread that does the copying, packing and restoring. Work runs one
// item at a time in the order it was handed in; results and progress come back
// as queued signals. It never sees a clsTask or the database.
class BackupWorker final : public QObject, public BackupRunner
{
    Q_OBJECT

public:
    explicit BackupWorker(QObject* parent = nullptr);
    // Finishes the item in progress; items still waiting are dropped.
    ~BackupWorker() override;

    // Queues a backup, unless a backup of the same task is already waiting:
    // that one will make the copy anyway.
    void run(const BackupJob& job) override;
    // Queues other work (a restore), run on the worker thread in turn.
    void post(std::function<void()> work);

    bool isIdle() const;
    // Blocks the calling thread until nothing is running or waiting. Signals
    // already emitted are delivered once the caller's event loop runs again.
    void waitUntilIdle() const;

Q_SIGNALS:
    void backupStarted(int taskId);
    // At most a few times a second while a backup runs.
    void backupProgress(int taskId, qint64 files, qint64 bytes);
    void backupFinished(const BackupResult& result);
    // Emitted each time the last waiting item is done.
    void idle();

private:
    struct Item
    {
        std::optional<BackupJob> backup;
        std::function<void()> work;
    };

    void loop();
    void execute(const BackupJob& job);

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::deque<Item> m_queue;
    bool m_busy = false;
    bool m_stopping = false;
    std::thread m_thread;
};
