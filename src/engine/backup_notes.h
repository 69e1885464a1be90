#pragma once

#include <QString>
#include <QStringList>

// The texts that tell what a finished backup left out or stored while it changed,
// and what its retention pass left undone.
namespace BackupNotes {

// How many files a note names before it only counts the rest.
constexpr qsizetype ListedInReason = 20;

// A count as every backup text writes it: 9870 as "9,870".
QString groupedNumber(qint64 number);

// "完成，但有 N 个文件未能备份".
QString partialHeadline(qsizetype skipped);

// The files left out, "“path”：reason" each, joined; past `limit` (negative for
// none) only their number follows.
QString skippedList(const QStringList& skipped, qsizetype limit);

// "N 个文件在备份时被改动，已保存最后读到的内容：" and the files; "" for none.
QString changedNote(const QStringList& changed, qsizetype limit);

// Why the retention pass was left out after a complete backup.
QString periodUnreadableNote(); // "保存周期无法识别，未删除任何旧备份"
QString clockSuspectNote();     // "系统时间可能不正确，未删除任何旧备份"

// What the retention pass after a complete backup left undone: why it was left
// out (`skippedBecause`), or "N 个过期的旧备份未能删除：" and the folders; "" when
// it did its work.
QString retentionNote(const QString& skippedBecause, const QStringList& pruneFailures,
                      qsizetype limit);

// A source with far fewer files than the last backup (a drive or share half there):
// "文件数比上次少了一半以上（上次 N 个，这次 M 个）…".
QString shrinkNote(qint64 before, qint64 now);

// "N 个特殊文件未备份（管道、套接字或设备）".
QString specialFilesNote(qint64 count);

// "已按排除规则跳过 N 项": what the task's exclusion rules left out, a folder
// with all it holds counting once. A note: the backup is complete.
QString excludedNote(qint64 count);

// Extended attributes or access control lists a backup could not keep: a zip has
// no room for them, and some file systems (FAT, some network shares) refuse them.
QString attributesNote(qint64 count, bool zip);

// What a copy that shares unchanged files with the previous one wrote: "新写入 12.3 MB，
// 共用 9,870 个未改动的文件", and "此位置不支持共用，已完整复制" when the save path
// could not hold the links, or "上一份备份在另一个文件系统上，无法共用，已完整复制"
// when only the previous copy was out of reach.
QString sharingNote(qint64 writtenBytes, qint64 sharedFiles, bool unsupported,
                    bool otherDevice = false);

// The reason a backup that was made carries into the log and the task list: the
// shrink note, the headline and the files left out, then the retention note, then
// the files that kept changing, then the sharing note; "" when every file was
// stored as it was read, retention did its work and nothing was shared.
QString reason(const QStringList& skipped, const QStringList& changed,
               const QString& retention = {}, const QString& sharing = {},
               qsizetype limit = ListedInReason, const QString& shrink = {});

} // namespace BackupNotes
