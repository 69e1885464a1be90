#pragma once

#include "engine/backup_history.h"

#include <QString>

// The words for a backup in the history: its kind, when it was made, its size and the
// result of its run.
namespace BackupHistoryText {

// "文件夹", "文件" or "压缩", and "（每天一份）" for a day's one copy.
QString Kind(const BackupHistoryEntry& entry);
// "2024-03-05 14:07:09", or the date alone when the time is not known.
QString Made(const BackupHistoryEntry& entry);
// "12.3 MB", "1,234 个文件", or "未知".
QString Size(const BackupHistoryEntry& entry);
QString Files(const BackupHistoryEntry& entry);
// "完整", "完整，共用 N 个文件", "不完整：N 个文件未能备份：…" or "未知".
QString Outcome(const BackupHistoryEntry& entry);

// How many unchanged files the copy shares with the one before, as its run's reason says.
std::optional<qint64> SharedFiles(const QString& reason);

} // namespace BackupHistoryText
