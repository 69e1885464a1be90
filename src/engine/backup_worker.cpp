/*
 * Runs backups, restores and posted work one at a time on its own std::thread. The work comes from
 * a mutex-guarded queue filled by run(), restore() and post() on the database's thread. Before
 * each backup starts, it is updated with what the worker has learned since the job was queued: its
 * own recent backups and checks recorded elsewhere. A complete backup may then be sent offsite and
 * followed by a slice of rotating checks, whose results reach the CheckRecorder as queued calls.
 * Restores are cancelled singly or all together through a flag that the running restore is given,
 * and the destructor drains the queue before joining the thread.
 */
#include "engine/backup_worker.h"

#include "engine/task_folder_owner.h"
#include "platform/posix_handles.h"
#include "store/database.h"

#include <QCoreApplication>
#include <QDir>
#include <QThread>

#include <algorithm>

namespace {
// The interval in milliseconds given to each ProgressThrottle below.
constexpr qint64 ProgressIntervalMs = 250;
}

BackupWorker::BackupWorker(QObject* parent) : QObject(parent), m_recorder(new CheckRecorder(this))
{
    // Checks made elsewhere (--verify, 校验全部备份) count for the next job as this
    // worker's own do; the recorder tells them on its thread.
    connect(m_recorder, &CheckRecorder::checked, this, [this](const VerifyLogRecord& check) {
        const std::lock_guard lock(m_mutex);
        // The worker thread swaps m_noted out in takeNotedChecks(), hence the lock.
        m_noted.insert(check.backupPath, check);
    });
    // Lets queued connections carry these results across threads.
    qRegisterMetaType<BackupResult>();
    qRegisterMetaType<RestoreResult>();
    // checkFinished is emitted on the worker thread, and the queued connection makes the recorder
    // record the check on its own thread.
    connect(this, &BackupWorker::checkFinished, m_recorder, &CheckRecorder::record,
            Qt::QueuedConnection);
    connect(this, &BackupWorker::backupFinished, m_recorder, &CheckRecorder::forgetMade,
            Qt::QueuedConnection);
    // Started last, once the fields and connections it uses are set up.
    m_thread = std::thread([this] { loop(); });
}

BackupWorker::~BackupWorker()
{
    // Stops running checks and uploads early; backups still queued will still run.
    stopChecks();
    {
        const std::lock_guard lock(m_mutex);
        // loop() returns only once the queue is empty, so every item already queued still runs.
        m_stopping = true;
    }
    m_changed.notify_all();
    m_thread.join();
    // What the last checks found goes into the log before the recorder goes.
    if (m_recorder->thread() == QThread::currentThread())
        QCoreApplication::sendPostedEvents(m_recorder, QEvent::MetaCall);
}

quint64 BackupWorker::run(const BackupJob& job)
{
    BackupJob stamped = job;
    if (stamped.settingsDatabase.isEmpty())
        stamped.settingsDatabase = ModDB::DatabasePath();
    // Read here, on the database's thread; the worker never opens it.
    CheckHistory history = m_recorder->historyOf(job.taskId);
    quint64 jobId = 0;
    {
        const std::lock_guard lock(m_mutex);
        // Allows one waiting backup per task. If task 3 is queued as job 7, asking again returns 7
        // without queueing another. A backup already running has left the queue, so a new request
        // queues behind it.
        const auto waiting = std::find_if(m_queue.begin(), m_queue.end(), [&job](const Item& item) {
            const auto* backup = std::get_if<Backup>(&item);
            return backup && backup->job.taskId == job.taskId;
        });
        if (waiting != m_queue.end())
            return std::get<Backup>(*waiting).jobId;
        // Backups and restores share this counter, so no two requests get the same id.
        jobId = ++m_lastRequestId;
        m_queue.emplace_back(Backup{jobId, std::move(stamped), std::move(history)});
    }
    m_changed.notify_all();
    return jobId;
}

quint64 BackupWorker::restore(const RestoreJob& job)
{
    RestoreJob stamped = job;
    if (stamped.settingsDatabase.isEmpty())
        stamped.settingsDatabase = ModDB::DatabasePath();
    quint64 requestId = 0;
    {
        const std::lock_guard lock(m_mutex);
        requestId = ++m_lastRequestId;
        // Restores are not merged; each request queues its own.
        m_queue.emplace_back(Restore{requestId, std::move(stamped)});
    }
    m_changed.notify_all();
    return requestId;
}

void BackupWorker::cancelRestores(RestoreStop why)
{
    if (why == RestoreStop::Exiting)
        stopChecks();
    const std::lock_guard lock(m_mutex);
    // Every request issued so far counts as cancelled. The flag stops the one running, and waiting
    // restores compare their id with m_cancelUpTo when they start.
    m_cancelUpTo = m_lastRequestId;
    m_stopWhy = why;
    m_restoreCancelled = true;
}

void BackupWorker::cancelRestore(quint64 requestId, RestoreStop why)
{
    const std::lock_guard lock(m_mutex);
    // The running restore polls the flag it was given, so setting it stops that restore.
    if (requestId == m_runningRestore) {
        m_stopWhy = why;
        m_restoreCancelled = true;
        return;
    }
    // Remembered only for a restore still waiting: one that is done is done.
    const bool waiting = std::any_of(m_queue.begin(), m_queue.end(), [requestId](const Item& item) {
        const auto* restore = std::get_if<Restore>(&item);
        return restore && restore->requestId == requestId;
    });
    // Ids that are unknown or already finished are ignored.
    if (waiting)
        m_cancelled.insert(requestId, why);
}

void BackupWorker::post(std::function<void()> work)
{
    {
        const std::lock_guard lock(m_mutex);
        m_queue.emplace_back(std::move(work));
    }
    m_changed.notify_all();
}

void BackupWorker::stopChecks()
{
    // Nothing in this file sets it back, so once set, every later check slice and upload sees it.
    m_checksStopped = true;
}

bool BackupWorker::isIdle() const
{
    const std::lock_guard lock(m_mutex);
    return !m_busy && m_queue.empty();
}

void BackupWorker::waitUntilIdle() const
{
    std::unique_lock lock(m_mutex);
    // loop() notifies after each item, so this returns only once nothing is queued or running.
    m_changed.wait(lock, [this] { return !m_busy && m_queue.empty(); });
}

void BackupWorker::loop()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
        // Even when stopping: a backup handed in is a backup the user counts on.
        if (m_queue.empty())
            return;
        Item item = std::move(m_queue.front());
        m_queue.pop_front();
        // Covers the time between taking an item and finishing it, so waitUntilIdle() does not
        // return while work runs.
        m_busy = true;
        // Unlocked during the work, so other threads can queue and cancel meanwhile.
        lock.unlock();

        std::visit([this](const auto& work) { execute(work); }, item);

        lock.lock();
        m_busy = false;
        const bool nowIdle = m_queue.empty();
        m_changed.notify_all();
        if (nowIdle) {
            lock.unlock();
            // Emitted without the lock, so a directly connected slot can call back into the
            // worker, for example isIdle(), without deadlocking on m_mutex.
            Q_EMIT idle();
            lock.lock();
        }
    }
}

void BackupWorker::execute(const Backup& backup)
{
    BackupJob job = backup.job;
    // What this worker made since the job was queued replaces what SettingsRunner read from the
    // run log, because record() may not have logged it yet.
    if (const auto made = m_made.constFind(job.taskId); made != m_made.cend()) {
        job.lastMade = made->last;
        if (!made->lastComplete.isEmpty())
            job.lastComplete = made->lastComplete;
    }
    takeNotedChecks();
    // What the checks found since the job was handed in.
    for (auto known = m_damaged.cbegin(); known != m_damaged.cend(); ++known) {
        job.damagedBackups.removeAll(known.key());
        if (known.value())
            job.damagedBackups.append(known.key());
    }
    Q_EMIT backupStarted(job.taskId);
    ProgressThrottle<qint64, qint64> throttle(
        [this, &job](qint64 files, qint64 bytes) {
            Q_EMIT backupProgress(job.taskId, files, bytes);
        },
        ProgressIntervalMs);
    BackupResult result =
        job.execute([&throttle](qint64 files, qint64 bytes) { throttle.update(files, bytes); });
    result.jobId = backup.jobId;
    if (result.success) {
        Made& made = m_made[job.taskId];
        made.last = MadeBackup{0, result.outputPath, result.partial(), result.files};
        if (!result.partial())
            made.lastComplete = result.outputPath;
        // A day's copy made anew under the name of one checked before.
        m_checked.insert(QDir::cleanPath(result.outputPath), QDateTime());
        m_damaged.insert(QDir::cleanPath(result.outputPath), false);
    }
    // Runs before backupFinished, so the result carries the offsite outcome.
    if (result.success && !result.partial() && job.offsite && !job.offsiteRepository.isEmpty())
        sendOffsite(job, result);
    Q_EMIT backupFinished(result);
    // Only a complete, successful backup is followed by a check slice.
    if (result.success && !result.partial())
        checkSlice(backup, result);
}

void BackupWorker::setOffsitePasswordSource(OffsitePasswordSource source)
{
    const std::lock_guard lock(m_mutex);
    m_offsitePassword = std::move(source);
}

void BackupWorker::sendOffsite(const BackupJob& job, BackupResult& result)
{
    OffsitePasswordSource password;
    {
        const std::lock_guard lock(m_mutex);
        // Copied under the lock, so a new source set meanwhile does not affect this upload.
        password = m_offsitePassword;
    }
    if (!password)
        password = [](const QString&) {
            return Result<std::optional<QByteArray>>::failed(QStringLiteral("没有可用的密码来源"));
        };
    OffsiteSend send;
    send.repository = job.offsiteRepository;
    send.state = job.offsiteState;
    send.path = result.outputPath;
    send.taskId = job.taskId;
    send.taskName = job.name;
    send.made = result.started;
    send.saveDays = job.saveDays;
    send.now = job.clock ? job.clock->now() : QDateTime::currentDateTime();
    // The program's exit does not wait for an upload: the next run sends its backup.
    send.cancel = &m_checksStopped;
    const int taskId = job.taskId;
    result.offsite = send.execute(
        password, [this, taskId](int percent) { Q_EMIT offsiteProgress(taskId, percent); });
}

void BackupWorker::takeNotedChecks()
{
    QHash<QString, VerifyLogRecord> noted;
    {
        const std::lock_guard lock(m_mutex);
        // Swapped under the lock, then applied outside it.
        noted.swap(m_noted);
    }
    for (const VerifyLogRecord& check : std::as_const(noted)) {
        m_checked.insert(check.backupPath, check.verified);
        m_damaged.insert(check.backupPath, check.damaged());
    }
}

void BackupWorker::checkSlice(const Backup& backup, const BackupResult& result)
{
    takeNotedChecks();
    const BackupJob& job = backup.job;
    CheckHistory history = backup.history;
    // Checks this worker has seen override the history read when the job was queued.
    for (auto checked = m_checked.cbegin(); checked != m_checked.cend(); ++checked)
        history.lastVerified.insert(checked.key(), checked.value());
    SliceRun run;
    run.taskId = job.taskId;
    run.taskFolder = TaskFolder(job.savePath, job.name);
    run.madePath = result.outputPath;
    // The slice's budget is the size of the backup just made.
    run.budget = result.bytes;
    run.clock = job.clock;
    run.cancel = &m_checksStopped;
    RotatingChecks::RunSlice(run, history, [this](const VerifyLogRecord& check) {
        m_checked.insert(check.backupPath, check.verified);
        m_damaged.insert(check.backupPath, check.damaged());
        // The maps are updated here on the worker thread; the recorder logs the check on its own
        // thread.
        Q_EMIT checkFinished(check);
    });
}

void BackupWorker::execute(const Restore& restore)
{
    Q_EMIT restoreStarted(restore.requestId);
    ProgressThrottle<qint64, qint64> throttle(
        [this, &restore](qint64 files, qint64 bytes) {
            Q_EMIT restoreProgress(restore.requestId, files, bytes);
        },
        ProgressIntervalMs);
    {
        const std::lock_guard lock(m_mutex);
        m_runningRestore = restore.requestId;
        // A single cancel's reason applies; after a cancel-all, m_stopWhy holds the reason given
        // then.
        if (const auto one = m_cancelled.constFind(restore.requestId); one != m_cancelled.cend())
            m_stopWhy = *one;
        // Decided as the restore starts: cancelled if covered by a cancel-all or cancelled while
        // it waited.
        m_restoreCancelled =
            restore.requestId <= m_cancelUpTo || m_cancelled.contains(restore.requestId);
    }
    RestoreJob job = restore.job;
    job.cancel = &m_restoreCancelled;
    RestoreResult result;
    result.requestId = restore.requestId;
    // Carries the job without the cancel pointer added above.
    result.job = restore.job;
    result.started = QDateTime::currentDateTime();
    result.transfer =
        job.execute([&throttle](qint64 files, qint64 bytes) { throttle.update(files, bytes); });
    result.finished = QDateTime::currentDateTime();
    {
        const std::lock_guard lock(m_mutex);
        // After this, cancelRestore with this id finds it neither running nor waiting and does
        // nothing.
        m_runningRestore = 0;
        m_cancelled.remove(restore.requestId);
    }
    if (result.transfer.cancelled) {
        const std::lock_guard lock(m_mutex);
        result.stop = m_stopWhy;
        // An interrupted restore keeps its transfer error, if any; other stop reasons report a
        // cancelled restore.
        if (m_stopWhy != RestoreStop::Interrupted)
            result.transfer.error = QStringLiteral("恢复已取消");
    }
    Q_EMIT restoreFinished(result);
}

void BackupWorker::execute(const std::function<void()>& work)
{
    // An empty function is skipped.
    if (work)
        work();
}
