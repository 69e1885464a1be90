#pragma once

#include <QString>
#include <QStringList>

// The texts that tell what a finished backup left out or stored while it changed,
// and what its retention pass left undone.
namespace BackupNotes {

// How many files a note names before it only counts the rest.
constexpr qsizetype ListedInReason = 20;

// "完成，但有 N 个文件未能备份".
QString partialHeadline(qsizetype skipped);

// The files left out, "“path”：reason" each, joined; past `limit` (negative for
// none) only their number follows.
QString skippedList(const QStringList& skipped, qsizetype limit);

// "N 个文件在备份时被改动，已保存最后读到的内容：" and the files; "" for none.
QString changedNote(const QStringList& changed, qsizetype limit);

// What the retention pass after a complete backup left undone: "保存周期无法识别，
// 未删除任何旧备份" when the period could not be read, or "N 个过期的旧备份未能删除："
// and the folders; "" when it did its work.
QString retentionNote(bool periodUnreadable, const QStringList& pruneFailures, qsizetype limit);

// The reason a backup that was made carries into the log and the task list: the
// headline and the files left out, then the retention note, then the files that
// kept changing; "" when every file was stored as it was read and retention did
// its work.
QString reason(const QStringList& skipped, const QStringList& changed,
               const QString& retention = {}, qsizetype limit = ListedInReason);

} // namespace BackupNotes
