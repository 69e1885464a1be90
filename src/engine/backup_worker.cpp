#include "engine/backup_worker.h"

#include <QElapsedTimer>

#include <algorithm>

namespace {
constexpr qint64 ProgressIntervalMs = 250;
}

BackupWorker::BackupWorker(QObject* parent) : QObject(parent)
{
    qRegisterMetaType<BackupResult>();
    m_thread = std::thread([this] { loop(); });
}

BackupWorker::~BackupWorker()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_queue.clear();
    }
    m_changed.notify_all();
    m_thread.join();
}

void BackupWorker::run(const BackupJob& job)
{
    {
        const std::lock_guard lock(m_mutex);
        const bool waiting = std::any_of(m_queue.begin(), m_queue.end(), [&job](const Item& item) {
            return item.backup && item.backup->taskId == job.taskId;
        });
        if (waiting)
            return;
        m_queue.push_back(Item{job, {}});
    }
    m_changed.notify_all();
}

void BackupWorker::post(std::function<void()> work)
{
    {
        const std::lock_guard lock(m_mutex);
        m_queue.push_back(Item{std::nullopt, std::move(work)});
    }
    m_changed.notify_all();
}

bool BackupWorker::isIdle() const
{
    const std::lock_guard lock(m_mutex);
    return !m_busy && m_queue.empty();
}

void BackupWorker::waitUntilIdle() const
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_busy && m_queue.empty(); });
}

void BackupWorker::loop()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
        if (m_stopping)
            return;
        Item item = std::move(m_queue.front());
        m_queue.pop_front();
        m_busy = true;
        lock.unlock();

        if (item.backup)
            execute(*item.backup);
        else if (item.work)
            item.work();

        lock.lock();
        m_busy = false;
        const bool nowIdle = m_queue.empty();
        m_changed.notify_all();
        if (nowIdle) {
            lock.unlock();
            Q_EMIT idle();
            lock.lock();
        }
    }
}

void BackupWorker::execute(const BackupJob& job)
{
    Q_EMIT backupStarted(job.taskId);
    QElapsedTimer sinceReport;
    sinceReport.start();
    const BackupResult result = job.execute([&](qint64 files, qint64 bytes) {
        if (sinceReport.elapsed() < ProgressIntervalMs)
            return;
        sinceReport.restart();
        Q_EMIT backupProgress(job.taskId, files, bytes);
    });
    Q_EMIT backupFinished(result);
}
