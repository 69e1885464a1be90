/*
 * Builds the --list text. ListTasks reads the tasks, their last run results, last complete backup
 * times, enabled-since times and damaged-backup records, then writes one tab-separated line per
 * task to `out`, which may be followed by tab-indented exclusion and off-site lines.
 * ListCommand::start runs it into two strings at the clock's time and re-emits them as line
 * signals, errors first, then finished with ListTasks's status.
 */
#include "cli/list_command.h"

#include "engine/clock.h"
#include "engine/damage_text.h"
#include "engine/offsite_send.h"
#include "engine/overdue.h"
#include "engine/task_time.h"
#include "platform/exclude_rules.h"
#include "store/app_settings_store.h"
#include "store/run_log.h"
#include "store/task_store.h"
#include "store/verify_log.h"

#include <QTextStream>

namespace {

// The lines a stream gathered, without the end of the last one.
QStringList linesOf(const QString& text)
{
    // Every line ends with Qt::endl, so the split leaves an empty last element, which is dropped:
    // "a\nb\n" gives ["a","b",""], kept as two lines; empty text gives [""], kept as none.
    QStringList lines = text.split(u'\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace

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

int ListTasks(QTextStream& out, QTextStream& err, const QDateTime& now)
{
    const Result<QList<TaskRecord>> tasks = ModDB::ReadAllTasks();
    // Without the task list there is nothing to print: only the read error, and status 1.
    if (!tasks.ok()) {
        err << tasks.error << Qt::endl;
        return 1;
    }
    // A failed read of the run results is only reported on `err`; the listing still goes on, and
    // the status stays 0.
    const Result<QHash<int, RunLogRecord>> last = ModDB::LastRunResults();
    if (!last.ok())
        err << QStringLiteral("无法读取备份记录：%1").arg(last.error) << Qt::endl;
    const Result<QHash<int, QDateTime>> complete = ModDB::LastCompleteBackupTimes();
    const Result<QHash<int, QDateTime>> enabled = ModDB::TasksEnabledSince();
    const Result<QList<VerifyLogRecord>> damaged = ModDB::DamagedBackups();
    if (!damaged.ok())
        err << QStringLiteral("无法读取校验记录：%1").arg(damaged.error) << Qt::endl;
    // Each task's backup found damaged last, and how many are.
    QHash<int, VerifyLogRecord> damage;
    const QString repository = OffsiteSend::Shown(ModDB::ReadOffsiteRepository().value);
    QHash<int, int> damagedCount;
    // The first record met for a task is the one kept, so the order DamagedBackups returns decides
    // which is described; every record adds to the count.
    for (const VerifyLogRecord& check : damaged.value) {
        if (!damage.contains(check.taskId))
            damage.insert(check.taskId, check);
        ++damagedCount[check.taskId];
    }

    for (const TaskRecord& task : tasks.value) {
        QString lastRun = QStringLiteral("尚未备份");
        // A task with no run record keeps the never-backed-up text; otherwise failure, partial or
        // off-site failure, plain success and success with a reason each get their own wording.
        if (const auto found = last.value.constFind(task.Task_Id); found != last.value.cend()) {
            const QString when = found->started.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
            if (!found->success)
                lastRun = QStringLiteral("上次 %1 失败：%2").arg(when, found->reason);
            else if (found->partial || found->offsiteFailed)
                lastRun = QStringLiteral("上次 %1 %2").arg(when, found->reason);
            else if (found->reason.isEmpty())
                lastRun = QStringLiteral("上次 %1 成功").arg(when);
            else
                lastRun = QStringLiteral("上次 %1 成功：%2").arg(when, found->reason);
        }
        // Times missing for a task reach Overdue::Days as default QDateTime values; the suffix is
        // added only when it returns a number of days.
        if (const std::optional<int> days = Overdue::Days(
                task.Task_TimeType, task.Task_Time, task.Task_CanRun,
                complete.value.value(task.Task_Id), enabled.value.value(task.Task_Id), now))
            lastRun += QStringLiteral("，") + Overdue::Text(*days);
        if (const auto found = damage.constFind(task.Task_Id); found != damage.cend()) {
            lastRun += QStringLiteral("，") + DamageText(*found);
            // Three damaged records for a task: the first is described, then a note that 2 more
            // are damaged.
            if (const int more = damagedCount.value(task.Task_Id) - 1; more > 0)
                lastRun += QStringLiteral("（另有 %1 个备份已损坏）").arg(more);
        }
        // Columns: id, name, enabled or not, time type with its display text, target → save path,
        // then the last-run summary.
        out << task.Task_Id << u'\t' << task.Task_Name << u'\t'
            << (task.Task_CanRun ? QStringLiteral("已启用") : QStringLiteral("未启用")) << u'\t'
            << task.Task_TimeType << u' '
            << TaskTime::DisplayText(task.Task_TimeType, task.Task_Time) << u'\t'
            << task.Task_Target << QStringLiteral(" → ") << task.Task_SavePath << u'\t' << lastRun
            << Qt::endl;
        // A line of its own after the task's, starting with a tab: scripts that read
        // the task lines by their first column pass it by.
        if (const QStringList rules = ExcludeRules::parse(task.Task_Exclude).rules();
            !rules.isEmpty())
            out << QStringLiteral("\t排除：") << rules.join(QStringLiteral("；")) << Qt::endl;
        // The repository is shown as OffsiteSend::Shown gives it; when that is empty a not-set
        // note stands in its place.
        if (task.Task_Offsite)
            out << QStringLiteral("\t异地备份：")
                << (repository.isEmpty() ? QStringLiteral("未设置异地仓库") : repository)
                << Qt::endl;
    }
    // The status stays 0 even when run or check records could not be read.
    return 0;
}
