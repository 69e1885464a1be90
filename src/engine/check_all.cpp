/*
 * Gathers every task's backup paths on the calling thread, then hands the worker one verification
 * item per backup and one closing item after them. Each item's report comes back to this thread
 * through DeliveryTo, where onChecked logs it through the worker's CheckRecorder, counts damage
 * and emits progress. The worker runs items in the order posted, so the closing item's onDone
 * follows every delivered report and builds the summary. Each round gets a fresh shared cancel
 * flag; setting the previous one makes that round's unstarted items return at once.
 */
#include "engine/check_all.h"

#include "engine/backup_worker.h"
#include "engine/check_recorder.h"
#include "engine/delivery.h"
#include "engine/rotating_checks.h"
#include "engine/task_backups.h"
#include "engine/task_restore.h"
#include "engine/verify_text.h"
#include "platform/backup_verify.h"
#include "store/task_store.h"

#include <QCoreApplication>
#include <QPointer>

namespace {

// The damaged backups a summary names; the rest are counted.
constexpr qsizetype kNamedDamage = 10;

} // namespace

CheckAllBackups::CheckAllBackups(BackupWorker& worker, const Clock& clock, QObject* parent)
    : QObject(parent), m_worker(worker), m_clock(clock)
{}

CheckAllBackups::~CheckAllBackups()
{
    // Items not begun return without checking. A verification already running goes on, but its
    // result is dropped, because DeliveryTo finds this object gone.
    if (m_cancel)
        m_cancel->store(true);
}

QString CheckAllBackups::start(std::optional<int> onlyTask)
{
    if (m_running)
        return QStringLiteral("正在校验全部备份，请等它结束");
    const Result<QList<TaskRecord>> tasks = ModDB::ReadAllTasks();
    if (!tasks.ok())
        return QStringLiteral("无法读取任务列表：") + tasks.error;
    QList<QPair<int, QString>> backups;
    // Only tasks with at least one backup enter m_total, so a task with none gets no progress or
    // taskDone signal.
    m_total.clear();
    m_done.clear();
    for (const TaskRecord& task : tasks.value) {
        if (onlyTask && task.Task_Id != *onlyTask)
            continue;
        const QStringList paths = TaskBackups(RestoreTask::of(task));
        for (const QString& path : paths)
            backups.append({task.Task_Id, path});
        if (!paths.isEmpty())
            m_total.insert(task.Task_Id, int(paths.size()));
    }
    if (backups.isEmpty())
        return onlyTask ? QStringLiteral("该任务还没有备份可以校验")
                        : QStringLiteral("还没有任何备份可以校验");

    m_running = true;
    m_checked = 0;
    m_noManifest = 0;
    m_damage.clear();
    // Leftover items of an earlier round, if any, skip their check.
    if (m_cancel)
        m_cancel->store(true);
    m_cancel = std::make_shared<std::atomic<bool>>(false);
    for (auto it = m_total.cbegin(); it != m_total.cend(); ++it)
        Q_EMIT progress(it.key(), 0, it.value());

    // The results come back to this thread, and only while this object is there.
    const auto back = DeliveryTo(this);
    const std::atomic<bool>& exiting = m_worker.checksStopped();
    // One item a backup, so that backups and restores handed in meanwhile wait for one
    // check at most.
    for (const auto& [taskId, path] : std::as_const(backups)) {
        // A round cancelled here, or a stopChecks() call, skips the check. Exiting also interrupts
        // a verification under way, and a cancelled report is never delivered, so it counts as
        // unchecked.
        m_worker.post([taskId, path, cancel = m_cancel, &exiting, back] {
            if (cancel->load() || exiting.load())
                return;
            VerifyOptions options;
            options.cancel = &exiting;
            const VerifyReport report = VerifyBackup(path, options);
            if (!report.cancelled)
                back([taskId, report](CheckAllBackups& all) { all.onChecked(taskId, report); });
        });
    }
    // Closes the round. For example, 12 backups posted and stopChecks() hit after 5 reports gives
    // onDone(12 - 5), that is 7 unchecked.
    m_worker.post([total = backups.size(), cancel = m_cancel, back] {
        back([total, cancel](CheckAllBackups& all) {
            // A closing item left from a replaced round no longer matches m_cancel and is ignored.
            if (cancel == all.m_cancel)
                all.onDone(total - all.m_checked);
        });
    });
    return {};
}

void CheckAllBackups::onChecked(int taskId, const VerifyReport& report)
{
    ++m_checked;
    const int done = ++m_done[taskId];
    // Logged as a rotating check's result, so it reaches the verification log and the recorder's
    // checked signal.
    m_worker.checks().record(RotatingChecks::ToLogRecord(taskId, report, m_clock.now()));
    // Unreadable backups count as damaged in the summary; NoManifest ones are counted apart.
    if (report.verdict == VerifyReport::Verdict::Damaged ||
        report.verdict == VerifyReport::Verdict::Unreadable)
        m_damage.append(VerifyText::Line(report));
    else if (report.verdict == VerifyReport::Verdict::NoManifest)
        ++m_noManifest;
    Q_EMIT progress(taskId, done, m_total.value(taskId));
    if (done == m_total.value(taskId))
        Q_EMIT taskDone(taskId);
}

void CheckAllBackups::onDone(qsizetype unchecked)
{
    m_running = false;
    // Tasks whose backups were not all checked are done too, as far as they got.
    for (auto it = m_total.cbegin(); it != m_total.cend(); ++it) {
        // Tasks that reached their total already had taskDone from onChecked.
        if (m_done.value(it.key()) < it.value())
            Q_EMIT taskDone(it.key());
    }
    QString summary = QStringLiteral("已校验 %1 个备份").arg(m_checked);
    if (m_damage.isEmpty()) {
        summary += QStringLiteral("，未发现损坏");
    } else {
        // With 13 damaged backups, the first 10 lines are named and an ellipsis line follows.
        summary += QStringLiteral("，其中 %1 个已损坏：\n").arg(m_damage.size()) +
                   m_damage.first(std::min(m_damage.size(), kNamedDamage)).join(u'\n');
        if (m_damage.size() > kNamedDamage)
            summary += QStringLiteral("\n……");
    }
    if (m_noManifest > 0)
        summary +=
            QStringLiteral("\n%1 个较早的备份没有校验清单，已按其格式检查").arg(m_noManifest);
    if (unchecked > 0)
        summary += QStringLiteral("\n校验已中断，还有 %1 个备份未校验").arg(unchecked);
    Q_EMIT finished(summary + QStringLiteral("。"), !m_damage.isEmpty());
}
