/*
 * Turns a history entry into display texts. Size and Files fall back to the unknown text when
 * their value is empty. Outcome and SharedFiles read numbers back out of a run's reason. They
 * rebuild BackupNotes' own phrases with 7 as a marker and look for the words around it, so the
 * parsing follows whatever those phrases currently say.
 */
#include "engine/backup_history_text.h"

#include "engine/backup_notes.h"
#include "engine/size_text.h"

namespace BackupHistoryText {

namespace {

const QString Unknown = QStringLiteral("未知");

// The number `template` holds as "7", read where the same words stand in `text`.
std::optional<qint64> numberIn(const QString& text, const QString& pattern)
{
    // The pattern is split at its 7: for "共用 7 个未改动的文件" the text before is "共用 " and after is "
    // 个未改动的文件"; in "共用 1,234 个未改动的文件", the middle "1,234" loses its commas and gives 1234.
    const qsizetype seven = pattern.indexOf(u'7');
    const QString before = pattern.left(seven);
    const QString after = pattern.mid(seven + 1);
    const qsizetype start = text.indexOf(before);
    if (start < 0)
        return std::nullopt;
    const qsizetype from = start + before.size();
    const qsizetype end = text.indexOf(after, from);
    bool ok = false;
    // When the closing words are missing, ok stays false and there is no number.
    const qint64 number = end < 0 ? 0 : text.mid(from, end - from).remove(u',').toLongLong(&ok);
    return ok ? std::optional<qint64>(number) : std::nullopt;
}

} // namespace

QString Kind(const BackupHistoryEntry& entry)
{
    QString kind;
    switch (entry.kind) {
    case BackupHistoryEntry::Kind::Folder:
        kind = QStringLiteral("文件夹");
        break;
    case BackupHistoryEntry::Kind::File:
        kind = QStringLiteral("文件");
        break;
    case BackupHistoryEntry::Kind::Archive:
        kind = QStringLiteral("压缩");
        break;
    }
    return entry.oneADay ? kind + QStringLiteral("（每天一份）") : kind;
}

QString Made(const BackupHistoryEntry& entry)
{
    return entry.made.toString(entry.timeKnown ? QStringLiteral("yyyy-MM-dd HH:mm:ss")
                                               : QStringLiteral("yyyy-MM-dd"));
}

QString Size(const BackupHistoryEntry& entry)
{
    return entry.bytes ? SizeText(*entry.bytes) : Unknown;
}

QString Files(const BackupHistoryEntry& entry)
{
    return entry.files ? QStringLiteral("%1 个文件").arg(BackupNotes::groupedNumber(*entry.files))
                       : Unknown;
}

std::optional<qint64> SharedFiles(const QString& reason)
{
    // The sharing note's second half: "共用 7 个未改动的文件".
    const QString note = BackupNotes::sharingNote(0, 7, false);
    // The pattern is the part after the note's last full-width comma, from a note built with 7
    // shared files.
    return numberIn(reason, note.mid(note.lastIndexOf(u'，') + 1));
}

QString Outcome(const BackupHistoryEntry& entry)
{
    switch (entry.outcome) {
    case BackupHistoryEntry::Outcome::Unknown:
        break;
    case BackupHistoryEntry::Outcome::Complete:
        if (const std::optional<qint64> shared = SharedFiles(entry.reason))
            return QStringLiteral("完整，共用 %1 个文件").arg(BackupNotes::groupedNumber(*shared));
        return QStringLiteral("完整");
    case BackupHistoryEntry::Outcome::Partial: {
        // "完成，但有 N 个文件未能备份" reads "N 个文件未能备份" after "不完整".
        QString reason = entry.reason;
        const QString headline = BackupNotes::partialHeadline(7);
        if (const std::optional<qint64> skipped = numberIn(reason, headline)) {
            const QString written = BackupNotes::partialHeadline(*skipped);
            const QString shorter =
                written.mid(written.indexOf(BackupNotes::groupedNumber(*skipped)));
            reason.replace(written, shorter);
        }
        // A partial run with no reason shows the bare label.
        return reason.isEmpty() ? QStringLiteral("不完整") : QStringLiteral("不完整：") + reason;
    }
    }
    // Reached for Outcome::Unknown and for any value the switch does not handle.
    return Unknown;
}

} // namespace BackupHistoryText
