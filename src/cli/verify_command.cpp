/*
 * VerifyCommand picks the backups to check from the request (one named inside the task folder, all
 * of them, or the newest), then posts one job to the worker that verifies them in turn. Each
 * report and, at the end, the count left unchecked return to this object through DeliveryTo.
 * onChecked prints each report, logs finished checks and notes faults and interruptions; onDone
 * turns those into the exit status. A shared atomic flag, set by interrupt or the destructor, ends
 * the loop and is also handed to each check through VerifyOptions.
 */
#include "cli/verify_command.h"

#include "engine/backup_worker.h"
#include "engine/check_recorder.h"
#include "engine/clock.h"
#include "engine/delivery.h"
#include "engine/rotating_checks.h"
#include "engine/task_backups.h"
#include "engine/task_folder_owner.h"
#include "engine/task_restore.h"
#include "engine/verify_text.h"
#include "platform/backup_verify.h"
#include "store/run_log.h"
#include "store/task_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>

VerifyCommand::VerifyCommand(BackupWorker& worker, const Clock& clock,
                             const ConsoleRequest& request, QObject* parent)
    : ConsoleCommand(parent), m_worker(worker), m_clock(clock), m_request(request)
{}

VerifyCommand::~VerifyCommand()
{
    // The flag is shared with the posted job, so it outlives this object; setting it makes the job
    // skip the remaining backups.
    m_cancel->store(true);
}

QStringList VerifyCommand::backups()
{
    const Result<TaskRecord> record = ModDB::ReadTask(m_request.taskId);
    if (!record.ok()) {
        Q_EMIT err(record.error);
        return {};
    }
    const RestoreTask task = RestoreTask::of(record.value);
    const QString noBackup = QStringLiteral("任务“%1”还没有备份").arg(task.name);
    if (m_request.from) {
        // Both paths are cleaned before comparing, and the '/' after the folder keeps a sibling
        // out: with folder "/b/Docs", "/b/Docs2/x" is refused, and so is the folder itself.
        const QString backup = QDir::cleanPath(*m_request.from);
        const QString taskFolder = QDir::cleanPath(TaskFolder(task.savePath, task.name));
        if (!backup.startsWith(taskFolder + u'/')) {
            Q_EMIT err(QStringLiteral("“%1”不是任务“%2”的备份：不在其备份文件夹“%3”中")
                           .arg(backup, task.name, taskFolder));
            return {};
        }
        return {backup};
    }
    if (m_request.all) {
        const QStringList all = TaskBackups(task);
        if (all.isEmpty())
            Q_EMIT err(noBackup);
        return all;
    }
    // An unreadable log leaves the times on disk to tell which backup came last.
    const Result<QList<MadeBackup>> made = ModDB::BackupsMade(task.id);
    // When the log cannot be read an empty list is passed.
    const QString newest = NewestTaskBackup(task, made.ok() ? made.value : QList<MadeBackup>());
    if (newest.isEmpty()) {
        Q_EMIT err(noBackup);
        return {};
    }
    return {newest};
}

void VerifyCommand::start()
{
    const QStringList paths = backups();
    if (paths.isEmpty()) {
        Q_EMIT finished(1);
        return;
    }
    // The reports come back to this thread, and only while the command is there to
    // take them; a command gone meanwhile has set the flag that stops the rest.
    const auto toCommand = DeliveryTo(this);
    // The job runs on the worker's thread and captures copies of the paths, the flag and the
    // delivery, never this object itself.
    m_worker.post([paths, cancel = m_cancel, toCommand] {
        VerifyOptions options;
        options.cancel = cancel.get();
        qsizetype done = 0;
        for (const QString& path : paths) {
            // Checked before each backup, so a stop asked for during one check skips all that
            // follow.
            if (cancel->load())
                break;
            const VerifyReport report = VerifyBackup(path, options);
            toCommand([report](VerifyCommand& command) { command.onChecked(report); });
            ++done;
            if (report.cancelled)
                break;
        }
        // Backups never started: with five paths, a flag found set before the third gives 3; a
        // third report that comes back cancelled has been counted as done, giving 2.
        toCommand([unchecked = paths.size() - done](VerifyCommand& command) {
            command.onDone(unchecked);
        });
    });
}

void VerifyCommand::interrupt()
{
    m_cancel->store(true);
}

void VerifyCommand::onChecked(const VerifyReport& report)
{
    Q_EMIT out(VerifyText::Line(report));
    // An interrupted check found out nothing about the backup.
    if (!report.cancelled)
        m_worker.checks().record(
            RotatingChecks::ToLogRecord(m_request.taskId, report, m_clock.now()));
    // A backup with no manifest counts as intact for the exit status.
    const bool intact = report.verdict == VerifyReport::Verdict::Intact ||
                        report.verdict == VerifyReport::Verdict::NoManifest;
    m_faultFound = m_faultFound || !intact;
    m_stoppedEarly = m_stoppedEarly || report.cancelled;
}

void VerifyCommand::onDone(qsizetype unchecked)
{
    // Any interruption gives 1 whatever was found; otherwise 1 only when a check found a fault.
    if (unchecked > 0 || m_stoppedEarly) {
        Q_EMIT err(unchecked > 0
                       ? QStringLiteral("校验已中断，还有 %1 个备份未校验。").arg(unchecked)
                       : QStringLiteral("校验已中断。"));
        Q_EMIT finished(1);
        return;
    }
    Q_EMIT finished(m_faultFound ? 1 : 0);
}
