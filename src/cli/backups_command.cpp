#include "cli/backups_command.h"

#include "engine/backup_history.h"
#include "engine/backup_history_text.h"
#include "engine/delivery.h"
#include "engine/task_restore.h"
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
    if (!made.ok())
        Q_EMIT err(QStringLiteral("无法读取备份记录：%1").arg(made.error));

    const auto toCommand = DeliveryTo(this);
    QThreadPool::globalInstance()->start([task, made = made.value, cancel = m_cancel, toCommand] {
        QList<BackupHistoryEntry> entries = BackupHistory::Of(task, made);
        if (entries.isEmpty())
            toCommand([name = task.name](BackupsCommand& command) {
                Q_EMIT command.err(QStringLiteral("任务“%1”还没有备份").arg(name));
            });
        for (BackupHistoryEntry& entry : entries) {
            if (cancel->load())
                break;
            BackupHistory::Measure(entry);
            toCommand([line = Line(entry)](BackupsCommand& command) { Q_EMIT command.out(line); });
        }
        toCommand([stopped = cancel->load()](BackupsCommand& command) {
            Q_EMIT command.finished(stopped ? 1 : 0);
        });
    });
}

void BackupsCommand::interrupt()
{
    m_cancel->store(true);
}
