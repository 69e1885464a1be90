#include "app/task_statuses.h"

#include "engine/backup_notes.h"
#include "engine/damage_text.h"
#include "engine/overdue.h"
#include "engine/size_text.h"

#include <QStringList>

#include <algorithm>

namespace {

const QString Green = QStringLiteral("rgb(0,128,0)");
// A backup that had to leave files out: made, but not complete.
const QString Amber = QStringLiteral("rgb(204,122,0)");
const QString Red = QStringLiteral("rgb(192,0,0)");
const QString Grey = QStringLiteral("rgb(128,128,128)");

} // namespace

void TaskStatuses::readLastResults()
{
    if (m_lastResultsRead)
        return;
    if (const Result<QHash<int, RunLogRecord>> last = ModDB::LastRunResults(); last.ok()) {
        m_lastResults = last.value;
        m_lastResultsRead = true;
    }
}

void TaskStatuses::readDamage()
{
    const Result<QList<VerifyLogRecord>> damaged = ModDB::DamagedBackups();
    if (!damaged.ok())
        return;
    m_damaged.clear();
    for (const VerifyLogRecord& check : damaged.value)
        m_damaged[check.taskId].append(check);
}

RowStatus TaskStatuses::of(int taskId, std::optional<int> overdueDays) const
{
    const auto running = m_running.constFind(taskId);
    if (running != m_running.cend())
        return *running;
    RowStatus status = withDamage(taskId, lastResult(taskId));
    // Said after the last result, in red: a task failing unseen for weeks.
    if (overdueDays) {
        const QString overdue = Overdue::Text(*overdueDays);
        const QString tip = status.tip.isEmpty() ? status.text : status.tip;
        status.tip = tip.isEmpty() ? overdue : tip + u'。' + overdue;
        status.text = status.text.isEmpty() ? overdue : status.text + u'，' + overdue;
        status.colour = Red;
    }
    return status;
}

void TaskStatuses::finished(const BackupResult& result)
{
    m_running.remove(result.taskId);
    m_lastResults.insert(result.taskId, ToRunLogRecord(result));
    // A day's copy made anew is no longer the one found damaged.
    if (result.success)
        readDamage();
}

void TaskStatuses::checked(const VerifyLogRecord& check)
{
    readDamage();
    if (!check.damaged())
        return;
    QList<VerifyLogRecord>& damaged = m_damaged[check.taskId];
    if (std::none_of(damaged.cbegin(), damaged.cend(), [&check](const VerifyLogRecord& known) {
            return known.backupPath == check.backupPath;
        }))
        damaged.prepend(check);
}

std::optional<qint64> TaskStatuses::lastBytes(int taskId) const
{
    const auto last = m_lastResults.constFind(taskId);
    if (last != m_lastResults.cend() && last->success && last->bytes > 0)
        return last->bytes;
    return std::nullopt;
}

RowStatus TaskStatuses::lastResult(int taskId) const
{
    const auto found = m_lastResults.constFind(taskId);
    if (found == m_lastResults.cend())
        return {{}, Grey, {}};
    if (!found->success)
        return {QStringLiteral("上次备份失败：%1").arg(found->reason), Red, {}};
    const QString when = found->started.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    // Complete here, but not off-site: amber, and red when the repository is damaged.
    if (found->partial || found->offsiteFailed) {
        // The row is narrow: what went wrong first, the time in the tip.
        return {QStringLiteral("上次备份：") + found->reason, Amber,
                QStringLiteral("上次备份：%1 %2").arg(when, found->reason)};
    }
    if (found->reason.contains(QStringLiteral("异地仓库已损坏")))
        return {QStringLiteral("上次备份：%1 成功，但异地仓库已损坏").arg(when), Red,
                QStringLiteral("上次备份：%1 %2").arg(when, found->reason)};
    const QString done = QStringLiteral("上次备份：%1 成功").arg(when);
    QString tip = done + QStringLiteral("（%1 个文件，%2）")
                             .arg(BackupNotes::groupedNumber(found->files), SizeText(found->bytes));
    if (!found->reason.isEmpty())
        tip += QStringLiteral("。") + found->reason;
    // Old backups left behind take room the user expects back, so that is said in
    // the row itself (first in the reason; the time moves to the tip to make
    // room). The backup is complete: still green.
    return {found->retentionIncomplete ? QStringLiteral("上次备份成功，") + found->reason : done,
            Green, tip};
}

RowStatus TaskStatuses::withDamage(int taskId, const RowStatus& status) const
{
    const auto found = m_damaged.constFind(taskId);
    if (found == m_damaged.cend() || found->isEmpty())
        return status;
    QStringList damage;
    for (const VerifyLogRecord& check : *found)
        damage << DamageText(check);
    const QString said = status.tip.isEmpty() ? status.text : status.tip;
    const QString tip = said.isEmpty() ? damage.join(u'\n') : damage.join(u'\n') + u'\n' + said;
    // A run that failed after the damage was found is the news; the damage stays in the tip.
    const auto last = m_lastResults.constFind(taskId);
    if (last != m_lastResults.cend() && (!last->success || last->partial) &&
        last->finished >= found->first().verified)
        return {status.text, status.colour, tip};
    return {damage.first(), Red, tip};
}
