/*
 * Lists a task's backups for the console. start reads the task, its recorded backups and, for an
 * off-site task, the repository on the calling thread. It then hands the slow work to a pool
 * thread. That thread measures each local backup and lists the off-site snapshots, sending every
 * line and finally the exit status through the callback from DeliveryTo. A shared cancel flag, set
 * by interrupt or the destructor, stops the work between backups.
 */
#include "cli/backups_command.h"

#include "engine/backup_history.h"
#include "engine/backup_history_text.h"
#include "engine/delivery.h"
#include "engine/task_restore.h"
#include "platform/offsite_snapshots.h"
#include "store/app_settings_store.h"
#include "store/run_log.h"
#include "store/task_store.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

BackupsCommand::BackupsCommand(const ConsoleRequest& request, QObject* parent)
    : ConsoleCommand(parent), m_taskId(request.taskId)
{}

BackupsCommand::~BackupsCommand()
{
    // The flag is shared with the pool thread, so setting it here still reaches the work after
    // this object is gone.
    m_cancel->store(true);
}

QString BackupsCommand::Line(const BackupHistoryEntry& entry)
{
    return QStringList{entry.path,
                       BackupHistoryText::Kind(entry),
                       BackupHistoryText::Made(entry),
                       BackupHistoryText::Size(entry),
                       BackupHistoryText::Files(entry),
                       BackupHistoryText::Outcome(entry)}
        .join(u'\t');
}

QString BackupsCommand::SnapshotLine(const Restic::Snapshot& snapshot)
{
    // Only the first 8 characters of the snapshot id are shown; size and file count are not known
    // for a snapshot, hence 未知.
    return QStringList{QStringLiteral("异地快照 ") + snapshot.id.left(8),
                       QStringLiteral("异地"),
                       snapshot.time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                       QStringLiteral("未知"),
                       QStringLiteral("未知"),
                       QStringLiteral("计算机：") + snapshot.host}
        .join(u'\t');
}

void BackupsCommand::start()
{
    // The database is read here, on the thread that owns it.
    const Result<TaskRecord> record = ModDB::ReadTask(m_taskId);
    if (!record.ok()) {
        Q_EMIT err(record.error);
        Q_EMIT finished(1);
        return;
    }
    const RestoreTask task = RestoreTask::of(record.value);
    const Result<QList<MadeBackup>> made = ModDB::BackupsMade(task.id);
    // A failure to read the made backups is only reported; the listing still goes on.
    if (!made.ok())
        Q_EMIT err(QStringLiteral("无法读取备份记录：%1").arg(made.error));

    // The off-site snapshots of the task, of every computer, when a repository is set.
    const Result<QString> repository = ModDB::ReadOffsiteRepository();
    // A task not set to off-site, or an empty repository, leaves offsite empty, which skips the
    // snapshot step.
    const QString offsite = record.value.Task_Offsite ? repository.value : QString();

    const auto toCommand = DeliveryTo(this);
    // Everything the thread needs is captured by value, so the work reads no member of the
    // command.
    QThreadPool::globalInstance()->start([task, made = made.value, offsite, cancel = m_cancel,
                                          toCommand] {
        QList<BackupHistoryEntry> entries = BackupHistory::Of(task, made);
        // With no backups and no off-site repository the user is told so, yet finished still
        // reports 0.
        if (entries.isEmpty() && offsite.isEmpty())
            toCommand([name = task.name](BackupsCommand& command) {
                Q_EMIT command.err(QStringLiteral("任务“%1”还没有备份").arg(name));
            });
        for (BackupHistoryEntry& entry : entries) {
            if (cancel->load())
                break;
            BackupHistory::Measure(entry);
            toCommand([line = Line(entry)](BackupsCommand& command) { Q_EMIT command.out(line); });
        }
        bool offsiteFailed = false;
        if (!offsite.isEmpty() && !cancel->load()) {
            const Result<QList<Restic::Snapshot>> snapshots =
                OffsiteSnapshots(offsite, task.id, cancel.get());
            offsiteFailed = !snapshots.ok();
            if (!snapshots.ok())
                toCommand([error = snapshots.error](BackupsCommand& command) {
                    Q_EMIT command.err(QStringLiteral("无法列出异地快照：") + error);
                });
            // Snapshots are walked from the end of the list, so their lines come out in reverse of
            // the order returned.
            for (auto it = snapshots.value.crbegin(); it != snapshots.value.crend(); ++it)
                toCommand([line = SnapshotLine(*it)](BackupsCommand& command) {
                    Q_EMIT command.out(line);
                });
        }
        // The status is 1 when stopped or when listing snapshots failed. cancel is read again
        // here, so a stop after the last backup still counts as stopped.
        toCommand([stopped = cancel->load(), offsiteFailed](BackupsCommand& command) {
            Q_EMIT command.finished(stopped || offsiteFailed ? 1 : 0);
        });
    });
}

void BackupsCommand::interrupt()
{
    m_cancel->store(true);
}
