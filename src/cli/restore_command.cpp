#include "cli/restore_command.h"

#include "cli/result_text.h"
#include "engine/backup_worker.h"
#include "engine/restore_job.h"
#include "engine/restore_search.h"
#include "store/task_store.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTextStream>

namespace {

// Typed paths are relative to where the command was given; "" stays "" so the
// job can say what is missing.
QString absolutePath(const QString& typed)
{
    return typed.isEmpty() ? typed : QDir::cleanPath(QDir::current().absoluteFilePath(typed));
}

// The same restore the window would start for the task with its defaults.
RestoreJob jobFor(const TaskRecord& task, const RestoreRequest& request)
{
    RestoreJob job;
    job.targetType = task.Task_TargetType;
    job.target = task.Task_Target;
    job.compressed = task.Task_CanRAR;
    job.savePath = task.Task_SavePath;
    job.taskName = task.Task_Name;
    job.restoreFolder =
        request.to ? absolutePath(*request.to)
                   : RestoreSearch::DefaultRestorePath(task.Task_TargetType, task.Task_Target);
    job.backupPath = request.from
                         ? absolutePath(*request.from)
                         : RestoreSearch::DefaultBackupPath(
                               task.Task_SavePath, task.Task_Name, task.Task_TargetType,
                               RestoreSearch::BackupExtension(job.compressed, task.Task_TargetType,
                                                              task.Task_Target));
    return job;
}

} // namespace

int RestoreTask(const RestoreRequest& request)
{
    QTextStream err(stderr);
    const Result<TaskRecord> task = ModDB::ReadTask(request.taskId);
    if (!task.ok()) {
        err << task.error << Qt::endl;
        return 1;
    }
    const RestoreJob job = jobFor(task.value, request);
    // Nobody chose this backup, so say which one it is before it replaces anything.
    if (!request.from)
        err << QStringLiteral("正在恢复备份：%1").arg(job.backupPath) << Qt::endl;

    BackupWorker worker;
    RestoreResult outcome;
    QEventLoop loop;
    QObject::connect(
        &worker, &BackupWorker::restoreFinished, &loop,
        [&](const RestoreResult& result) {
            outcome = result;
            loop.quit();
        },
        Qt::QueuedConnection);
    QElapsedTimer elapsed;
    elapsed.start();
    worker.restore(job);
    loop.exec();

    if (!outcome.ok()) {
        err << RestoreFailedLine(outcome.transfer) << Qt::endl;
        return 1;
    }
    QTextStream(stdout) << RestoreDoneLine(job, outcome.transfer, elapsed.elapsed()) << Qt::endl;
    return 0;
}
