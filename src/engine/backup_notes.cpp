#include "engine/backup_notes.h"

namespace BackupNotes {

namespace {

QString joined(const QStringList& items, qsizetype limit, const QString& separator)
{
    if (limit < 0 || items.size() <= limit)
        return items.join(separator);
    return items.first(limit).join(separator) + separator +
           QStringLiteral("另有 %1 个未列出").arg(items.size() - limit);
}

} // namespace

QString partialHeadline(qsizetype skipped)
{
    return QStringLiteral("完成，但有 %1 个文件未能备份").arg(skipped);
}

QString skippedList(const QStringList& skipped, qsizetype limit)
{
    return joined(skipped, limit, QStringLiteral("；"));
}

QString changedNote(const QStringList& changed, qsizetype limit)
{
    if (changed.isEmpty())
        return {};
    QStringList quoted;
    quoted.reserve(changed.size());
    for (const QString& path : changed)
        quoted.append(QStringLiteral("“%1”").arg(path));
    return QStringLiteral("%1 个文件在备份时被改动，已保存最后读到的内容：%2")
        .arg(changed.size())
        .arg(joined(quoted, limit, QStringLiteral("、")));
}

QString reason(const QStringList& skipped, const QStringList& changed, qsizetype limit)
{
    QStringList parts;
    if (!skipped.isEmpty())
        parts.append(partialHeadline(skipped.size()) + QStringLiteral("：") +
                     skippedList(skipped, limit));
    if (!changed.isEmpty())
        parts.append(changedNote(changed, limit));
    return parts.join(QStringLiteral("。"));
}

} // namespace BackupNotes
