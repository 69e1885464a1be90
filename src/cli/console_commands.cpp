#include "cli/console_commands.h"

#include "cli/restore_command.h"
#include "cli/result_text.h"
#include "engine/backup_service.h"
#include "engine/clock.h"
#include "engine/overdue.h"
#include "engine/task_time.h"
#include "store/run_log.h"
#include "store/task_store.h"

#include <QEventLoop>
#include <QTextStream>

#include <utility>

namespace {

// The lines a stream gathered, without the end of the last one.
QStringList linesOf(const QString& text)
{
    QStringList lines = text.split(u'\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace

RunTaskCommand::RunTaskCommand(BackupService& service, int taskId, QObject* parent)
    : ConsoleCommand(parent), m_service(service), m_taskId(taskId)
{}

void RunTaskCommand::start()
{
    // The run log is written just before its result is told, on this thread.
    connect(&m_service, &BackupService::logFailed, this,
            [this](const QString& error) { m_logError = error; });
    connect(&m_service, &BackupService::backupFinished, this, &RunTaskCommand::onFinished);
    m_ticket = m_service.runNow(m_taskId);
    if (!m_ticket) {
        disconnect(&m_service, nullptr, this, nullptr);
        Q_EMIT err(QStringLiteral("找不到编号为 %1 的备份任务。").arg(m_taskId));
        Q_EMIT finished(1);
    }
}

void RunTaskCommand::onFinished(const BackupResult& result)
{
    const QString logError = std::exchange(m_logError, QString());
    if (!m_ticket || result.jobId != *m_ticket)
        return;
    disconnect(&m_service, nullptr, this, nullptr);
    if (!logError.isEmpty())
        Q_EMIT err(QStringLiteral("无法写入备份记录：%1").arg(logError));
    const int code = RunExitCode(result);
    // Anything short of a complete backup goes where it is seen.
    if (code == 0)
        Q_EMIT out(ResultLine(result));
    else
        Q_EMIT err(ResultLine(result));
    Q_EMIT finished(code);
}

void ListCommand::start()
{
    QString outText;
    QString errText;
    int code = 0;
    {
        QTextStream out(&outText);
        QTextStream err(&errText);
        code = ListTasks(out, err, m_clock.now());
    }
    // Every complaint comes before the first task.
    for (const QString& line : linesOf(errText))
        Q_EMIT err(line);
    for (const QString& line : linesOf(outText))
        Q_EMIT out(line);
    Q_EMIT finished(code);
}

std::unique_ptr<ConsoleCommand> MakeCommand(const ConsoleRequest& request, BackupService& service)
{
    switch (request.command) {
    case ConsoleRequest::Command::Run:
        return std::make_unique<RunTaskCommand>(service, request.taskId);
    case ConsoleRequest::Command::Restore:
        return std::make_unique<RestoreCommand>(service.worker(), request);
    case ConsoleRequest::Command::List:
        break;
    }
    return std::make_unique<ListCommand>(service.clock());
}

int RunAlone(const ConsoleRequest& request)
{
    QTextStream out(stdout);
    QTextStream err(stderr);
    SystemClock clock;
    BackupService service(clock);
    if (request.command == ConsoleRequest::Command::Run) {
        if (const Status loaded = service.reloadTasks(); !loaded.ok()) {
            err << loaded.error << Qt::endl;
            return 1;
        }
    }
    const std::unique_ptr<ConsoleCommand> command = MakeCommand(request, service);
    QEventLoop loop;
    std::optional<int> code;
    QObject::connect(command.get(), &ConsoleCommand::out, &loop,
                     [&out](const QString& line) { out << line << Qt::endl; });
    QObject::connect(command.get(), &ConsoleCommand::err, &loop,
                     [&err](const QString& line) { err << line << Qt::endl; });
    QObject::connect(command.get(), &ConsoleCommand::finished, &loop, [&](int exitCode) {
        code = exitCode;
        loop.quit();
    });
    command->start();
    if (!code)
        loop.exec();
    return code.value_or(1);
}

int ListTasks(QTextStream& out, QTextStream& err, const QDateTime& now)
{
    const Result<QList<TaskRecord>> tasks = ModDB::ReadAllTasks();
    if (!tasks.ok()) {
        err << tasks.error << Qt::endl;
        return 1;
    }
    const Result<QHash<int, RunLogRecord>> last = ModDB::LastRunResults();
    if (!last.ok())
        err << QStringLiteral("无法读取备份记录：%1").arg(last.error) << Qt::endl;
    const Result<QHash<int, QDateTime>> complete = ModDB::LastCompleteBackupTimes();
    const Result<QHash<int, QDateTime>> enabled = ModDB::TasksEnabledSince();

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
        if (const std::optional<int> days = Overdue::Days(
                task.Task_TimeType, task.Task_Time, task.Task_CanRun,
                complete.value.value(task.Task_Id), enabled.value.value(task.Task_Id), now))
            lastRun += QStringLiteral("，") + Overdue::Text(*days);
        out << task.Task_Id << u'\t' << task.Task_Name << u'\t'
            << (task.Task_CanRun ? QStringLiteral("已启用") : QStringLiteral("未启用")) << u'\t'
            << task.Task_TimeType << u' '
            << TaskTime::DisplayText(task.Task_TimeType, task.Task_Time) << u'\t'
            << task.Task_Target << QStringLiteral(" → ") << task.Task_SavePath << u'\t' << lastRun
            << Qt::endl;
    }
    return 0;
}
