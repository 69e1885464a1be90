/*
 * Each tell method decides whether a desktop notice is due and updates the state behind that
 * decision. That state is the time of each task's last failure notice, the time of the last
 * overdue summary, and the set of backup paths already told as damaged.
 */
#include "engine/desktop_notices.h"

namespace {

constexpr qint64 Day = 24 * 60 * 60;

// Told never, a day ago or more, or "in the future" after the clock went back.
bool dueAgain(const std::optional<qint64>& toldAt, qint64 now)
{
    // Told at 1000: now 87399 is not due, 87400 is due, and 500 (clock set back) is due too.
    return !toldAt || now - *toldAt >= Day || now < *toldAt;
}

} // namespace

bool DesktopNotices::tellResult(const BackupResult& result, const QDateTime& now)
{
    // A complete run clears the task's entry, so its next failure is told at once.
    if (result.success && !result.partial()) {
        m_failureToldAt.remove(result.taskId);
        return false;
    }
    const qint64 seconds = now.toSecsSinceEpoch();
    const auto told = m_failureToldAt.constFind(result.taskId);
    if (!dueAgain(told == m_failureToldAt.cend() ? std::nullopt : std::optional<qint64>(*told),
                  seconds))
        return false;
    // Stored only when told, so the day is counted from the last notice, not from the last
    // failure.
    m_failureToldAt.insert(result.taskId, seconds);
    return true;
}

bool DesktopNotices::tellOverdue(const QDateTime& now)
{
    const qint64 seconds = now.toSecsSinceEpoch();
    if (!dueAgain(m_overdueToldAt, seconds))
        return false;
    m_overdueToldAt = seconds;
    return true;
}

bool DesktopNotices::tellCheck(const VerifyLogRecord& check)
{
    // An intact check removes the path, so damage found later is told again.
    if (!check.damaged()) {
        m_damageTold.remove(check.backupPath);
        return false;
    }
    if (m_damageTold.contains(check.backupPath))
        return false;
    m_damageTold.insert(check.backupPath);
    return true;
}
