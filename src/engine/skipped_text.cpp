/*
 * Turns each entry a backup left out into one line: its decoded path, then a reason picked by why
 * it was skipped.
 */
#include "engine/skipped_text.h"

#include "platform/sys_error.h"

#include <QFile>

QString SkippedText(const SkippedItem& item)
{
    QString reason;
    switch (item.why) {
    case SkippedItem::Why::Vanished:
        reason = QStringLiteral("已在备份过程中被删除");
        break;
    case SkippedItem::Why::Replaced:
        reason = QStringLiteral("已在备份过程中被替换");
        break;
    case SkippedItem::Why::NoSnapshot:
        // NoSnapshot carries its own reason text, while Unreadable's comes from its stored error
        // number.
        reason = item.detail;
        break;
    case SkippedItem::Why::Unreadable:
        reason = systemErrorText(item.errnum);
        break;
    }
    // The path is decoded with the local file-name encoding only here, for display.
    return QStringLiteral("“%1”：%2").arg(QFile::decodeName(item.path), reason);
}

QStringList SkippedTexts(const SkippedItems& items)
{
    QStringList texts;
    texts.reserve(items.size());
    for (const SkippedItem& item : items)
        texts.append(SkippedText(item));
    return texts;
}
