#pragma once

#include "engine/backup_job.h"
#include "engine/backup_service.h"
#include "engine/restore_job.h"

// One line telling what a backup did, with every file it left out or found
// changing, every old backup it could not delete and what it shared with the
// previous copy, for --run and the log of --headless.
QString ResultLine(const BackupResult& result);
// The exit status of --run: 0 complete, 1 failed, 3 partial (2 is a wrong command line).
int RunExitCode(const BackupResult& result);

// "[time] 任务“name”已 N 天没有完整备份", for the log of --headless.
QString OverdueLine(const OverdueTask& task, const QDateTime& now);

// "数据恢复完成！" with what was restored (the paths chosen in the backup) where, and how
// much.
QString RestoreDoneLine(const RestoreJob& job, const TransferResult& result, qint64 durationMs);
// "恢复失败：" and the reason.
QString RestoreFailedLine(const TransferResult& result);
