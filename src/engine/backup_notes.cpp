/*
 * Builds the texts that describe a finished backup: counts grouped in threes, file lists cut off
 * at a limit with the rest only counted, and notes on retention, shrinkage, special files,
 * exclusions, attributes and shared files. Every count goes through groupedNumber, so all of them
 * look alike. reason() gathers the notes that are not empty into one line in a fixed order and
 * joins them with a full stop, so a note that is absent leaves no stray separator.
 */
#include "engine/backup_notes.h"

#include "engine/size_text.h"

namespace BackupNotes {

namespace {

// Either gives the whole list or gives the first `limit` items followed by a tail that counts the
// remaining ones. For example, 25 items with a limit of 20 list 20 and count 5. A negative limit,
// or a list that fits, is joined in full.
QString joined(const QStringList& items, qsizetype limit, const QString& separator)
{
    if (limit < 0 || items.size() <= limit)
        return items.join(separator);
    return items.first(limit).join(separator) + separator +
           QStringLiteral("另有 %1 个未列出").arg(groupedNumber(items.size() - limit));
}

QStringList quotedAll(const QStringList& paths)
{
    QStringList quoted;
    quoted.reserve(paths.size());
    // Each path is wrapped in curly quotes, so a name that holds the separator still reads as one
    // item.
    for (const QString& path : paths)
        quoted.append(QStringLiteral("“%1”").arg(path));
    return quoted;
}

} // namespace

QString groupedNumber(qint64 number)
{
    // The sign comes off the text: the lowest qint64 has no positive counterpart.
    QString digits = QString::number(number).remove(u'-');
    // Commas go in from the right, so the positions still to be filled are not moved by earlier
    // inserts. For example, "1234567" has 7 digits: a comma goes at 4, giving "1234,567", then at
    // 1, giving "1,234,567", and the loop stops at -2. At three digits or fewer the loop never
    // runs.
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3)
        digits.insert(at, u',');
    // The sign is put back in front of the grouped digits, so -1234 becomes "-1,234".
    return number < 0 ? u'-' + digits : digits;
}

QString partialHeadline(qsizetype skipped)
{
    return QStringLiteral("完成，但有 %1 个文件未能备份").arg(groupedNumber(skipped));
}

QString skippedList(const QStringList& skipped, qsizetype limit)
{
    return joined(skipped, limit, QStringLiteral("；"));
}

QString changedNote(const QStringList& changed, qsizetype limit)
{
    if (changed.isEmpty())
        return {};
    return QStringLiteral("%1 个文件在备份时被改动，已保存最后读到的内容：%2")
        .arg(groupedNumber(changed.size()))
        .arg(joined(quotedAll(changed), limit, QStringLiteral("、")));
}

QString periodUnreadableNote()
{
    return QStringLiteral("保存周期无法识别，未删除任何旧备份");
}

QString clockSuspectNote()
{
    return QStringLiteral("系统时间可能不正确，未删除任何旧备份");
}

QString retentionNote(const QString& skippedBecause, const QStringList& pruneFailures,
                      qsizetype limit)
{
    // A reason for leaving retention out takes the place of any failure list, so only one of the
    // two is ever shown.
    if (!skippedBecause.isEmpty())
        return skippedBecause;
    if (pruneFailures.isEmpty())
        return {};
    return QStringLiteral("%1 个过期的旧备份未能删除：%2")
        .arg(groupedNumber(pruneFailures.size()))
        .arg(joined(quotedAll(pruneFailures), limit, QStringLiteral("、")));
}

QString shrinkNote(qint64 before, qint64 now)
{
    return QStringLiteral("文件数比上次少了一半以上（上次 %1 个，这次 %2 个），未删除任何旧备份；"
                          "如果要备份的文件夹在移动硬盘或网络位置上，请检查它是否已完整连接")
        .arg(groupedNumber(before), groupedNumber(now));
}

QString specialFilesNote(qint64 count)
{
    return QStringLiteral("%1 个特殊文件未备份（管道、套接字或设备）").arg(groupedNumber(count));
}

QString excludedNote(qint64 count)
{
    return QStringLiteral("已按排除规则跳过 %1 项").arg(groupedNumber(count));
}

QString attributesNote(qint64 count, bool zip)
{
    return zip ? QStringLiteral("%1 项的扩展属性或访问控制列表未存入压缩文件，只保存了权限")
                     .arg(groupedNumber(count))
               : QStringLiteral("%1 项的扩展属性或访问控制列表未能保留（备份位置不支持）")
                     .arg(groupedNumber(count));
}

QString sharingNote(qint64 writtenBytes, qint64 sharedFiles, bool unsupported, bool otherDevice)
{
    QString note = QStringLiteral("新写入 %1，共用 %2 个未改动的文件")
                       .arg(SizeText(writtenBytes), groupedNumber(sharedFiles));
    // `unsupported` is checked first, so at most one suffix is added even when both flags are set.
    if (unsupported)
        note += QStringLiteral("。此位置不支持共用，已完整复制");
    else if (otherDevice)
        note += QStringLiteral("。上一份备份在另一个文件系统上，无法共用，已完整复制");
    return note;
}

QString reason(const QStringList& skipped, const QStringList& changed, const QString& retention,
               const QString& sharing, qsizetype limit, const QString& shrink)
{
    QStringList parts;
    if (!shrink.isEmpty())
        parts.append(shrink);
    // The headline and the list are joined by a full-width colon. `limit` applies to the left-out
    // files and to the changed files separately, so up to twice that many names can appear.
    if (!skipped.isEmpty())
        parts.append(partialHeadline(skipped.size()) + QStringLiteral("：") +
                     skippedList(skipped, limit));
    if (!retention.isEmpty())
        parts.append(retention);
    if (!changed.isEmpty())
        parts.append(changedNote(changed, limit));
    if (!sharing.isEmpty())
        parts.append(sharing);
    return parts.join(QStringLiteral("。"));
}

} // namespace BackupNotes
