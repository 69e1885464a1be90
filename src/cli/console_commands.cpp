#include "cli/console_commands.h"

#include "cli/result_text.h"
#include "engine/backup_service.h"
#include "engine/clock.h"
#include "engine/task_time.h"
#include "store/run_log.h"
#include "store/task_store.h"

#include <QEventLoop>
#include <QTextStream>

int RunTaskOnce(int taskId)
{
    QTextStream err(stderr);
    SystemClock clock;
    BackupService service(clock);
    if (const Status loaded = service.reloadTasks(); !loaded.ok()) {
        err << loaded.error << Qt::endl;
        return 1;
    }
    BackupResult outcome;
    QEventLoop loop;
    QObject::connect(
        &service, &BackupService::backupFinished, &loop,
        [&](const BackupResult& result) {
            outcome = result;
            loop.quit();
        },
        Qt::QueuedConnection);
    QObject::connect(
        &service, &BackupService::logFailed, &loop,
        [&err](const QString& error) {
            err << QStringLiteral("无法写入备份记录：%1").arg(error) << Qt::endl;
        },
        Qt::QueuedConnection);
    if (!service.runNow(taskId)) {
        err << QStringLiteral("找不到编号为 %1 的备份任务。").arg(taskId) << Qt::endl;
        return 1;
    }
    loop.exec();

    const int code = RunExitCode(outcome);
    // Anything short of a complete backup goes where it is seen.
    if (code == 0)
        QTextStream(stdout) << ResultLine(outcome) << Qt::endl;
    else
        err << ResultLine(outcome) << Qt::endl;
    return code;
}

int ListTasks()
{
    QTextStream out(stdout);
    QTextStream err(stderr);
    const Result<QList<TaskRecord>> tasks = ModDB::ReadAllTasks();
    if (!tasks.ok()) {
        err << tasks.error << Qt::endl;
        return 1;
    }
    const Result<QHash<int, RunLogRecord>> last = ModDB::LastRunResults();
    if (!last.ok())
        err << QStringLiteral("无法读取备份记录：%1").arg(last.error) << Qt::endl;

    for (const TaskRecord& task : tasks.value) {
        QString lastRun = QStringLiteral("尚未备份");
        if (const auto found = last.value.constFind(task.Task_Id); found != last.value.cend()) {
            const QString when = found->started.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
            if (!found->success)
                lastRun = QStringLiteral("上次 %1 失败：%2").arg(when, found->reason);
            else if (found->partial)
                lastRun = QStringLiteral("上次 %1 %2").arg(when, found->reason);
            else if (found->reason.isEmpty())
                lastRun = QStringLiteral("上次 %1 成功").arg(when);
            else
                lastRun = QStringLiteral("上次 %1 成功：%2").arg(when, found->reason);
        }
        out << task.Task_Id << u'\t' << task.Task_Name << u'\t'
            << (task.Task_CanRun ? QStringLiteral("已启用") : QStringLiteral("未启用")) << u'\t'
            << task.Task_TimeType << u' '
            << TaskTime::DisplayText(task.Task_TimeType, task.Task_Time) << u'\t'
            << task.Task_Target << QStringLiteral(" → ") << task.Task_SavePath << u'\t' << lastRun
            << Qt::endl;
    }
    return 0;
}
