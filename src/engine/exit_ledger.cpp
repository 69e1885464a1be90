#include "engine/exit_ledger.h"

#include "engine/backup_service.h"
#include "engine/task_texts.h"
#include "engine/task_time.h"
#include "store/exit_marker.h"

#include <QCoreApplication>

namespace {

bool backsUpOnExit(const clsTask& task)
{
    return task.Task_CanRun() && task.Task_TimeType() == TaskText::startExit() &&
           TaskTime::ParseStartExit(task.Task_Time()).onExit;
}

} // namespace

ExitLedger::ExitLedger(BackupService& service, QObject* parent)
    : QObject(parent), m_service(service)
{
    // Queued, on this thread; a start is always posted before its result.
    connect(&service.worker(), &BackupWorker::backupStarted, this, &ExitLedger::onStarted,
            Qt::QueuedConnection);
    connect(&service, &BackupService::backupFinished, this, &ExitLedger::onFinished);
}

Result<int> ExitLedger::open()
{
    const Result<ModDB::ExitBackupsOwed> last = ModDB::ReadExitBackupsOwed();
    if (!last.ok())
        return Result<int>::failed(last.error);
    // The exit tasks as they are now: the last session may have added one.
    if (last.value.owed) {
        TaskArray& tasks = m_service.Tasks();
        for (int i = 0; i < tasks.size(); ++i) {
            clsTask& task = tasks.at(i);
            if (backsUpOnExit(task) && !last.value.made.contains(task.Task_Id()))
                m_catchingUp.insert(task.Run());
        }
    }
    return {static_cast<int>(m_catchingUp.size()), ModDB::OweExitBackups().error};
}

void ExitLedger::exitBegun()
{
    // What happened before the sequence began must not count as part of it.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    m_service.flushResults();
    m_exiting = true;
}

Status ExitLedger::settle()
{
    return ModDB::ClearExitBackupsOwed();
}

void ExitLedger::onStarted(int taskId)
{
    if (m_exiting)
        m_startedInExit.insert(taskId);
}

void ExitLedger::onFinished(const BackupResult& result)
{
    // The backup's start waits here when its result was taken in out of turn (the
    // service's results flushed alone).
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    // A failed exit backup was tried and told, so it counts as made. Should the
    // mark not be stored, the backup is made again at the next start: the safe side.
    if (m_startedInExit.remove(result.taskId))
        ModDB::MarkExitBackupMade(result.taskId);
    if (m_catchingUp.remove(result.jobId) && m_catchingUp.isEmpty())
        Q_EMIT missedBackupsMade();
}
