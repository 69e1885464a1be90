#pragma once

#include "platform/result.h"

#include <QDateTime>
#include <QString>

// One finished restore as T_RestoreLog keeps it, beside the run log of backups.
struct RestoreLogRecord
{
    int taskId = 0;
    QString taskName;
    QDateTime started;
    QDateTime finished;
    bool success = false;
    // Why it failed and what it did not restore; "" when it succeeded.
    QString reason;
    QString backupPath;
    QString restoreFolder;
    qint64 files = 0;
    qint64 bytes = 0;
};

namespace ModDB {

// Appends a restore; only the newest RunLogLimit are kept.
Status AppendRestoreLog(const RestoreLogRecord& record);

} // namespace ModDB
