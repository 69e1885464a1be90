#pragma once

#include "engine/backup_job.h"
#include "engine/restore_job.h"

// One line telling what a backup did, for the log on standard error and the tray.
QString ResultLine(const BackupResult& result);

// "数据恢复完成！" with what was restored where, and how much.
QString RestoreDoneLine(const RestoreJob& job, const TransferResult& result, qint64 durationMs);
// "恢复失败：" and the reason.
QString RestoreFailedLine(const TransferResult& result);
