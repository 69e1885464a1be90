#pragma once

#include "engine/backup_job.h"
#include "store/verify_log.h"

#include <QDateTime>
#include <QHash>
#include <QSet>

#include <optional>

// Which warnings the desktop shows, so that a task failing every minute tells
// the user without flooding the desktop.
class DesktopNotices
{
public:
    // A failed or partial run is told when it starts a series of failures of its
    // task, then at most once a day while the series lasts; a complete backup
    // ends the series (and is never told).
    bool tellResult(const BackupResult& result, const QDateTime& now);
    // The overdue tasks are summed up at most once a day.
    bool tellOverdue(const QDateTime& now);
    // A backup found damaged is told once, not at each later check that finds it so;
    // found intact again, its next damage is told anew.
    bool tellCheck(const VerifyLogRecord& check);

private:
    QHash<int, qint64> m_failureToldAt;
    QSet<QString> m_damageTold;
    std::optional<qint64> m_overdueToldAt;
};
