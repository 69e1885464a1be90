/*
 * Builds the one-line messages for a backup check. Line picks a wording from the report's verdict,
 * and damage and missing-manifest cases get their own helpers. A note is added when the check was
 * cancelled. DamagedRow gives the shorter form used for a task's row, taking only a path and a
 * count.
 */
#include "engine/verify_text.h"

#include "engine/backup_notes.h"
#include "platform/backup_verify.h"

namespace VerifyText {

namespace {

// Damaged items named on the line; the full list is the report's.
constexpr qsizetype kNamed = 3;

QString damagedLine(const VerifyReport& report)
{
    // The count is the length of the damaged list, formatted by BackupNotes::groupedNumber.
    QString line = QStringLiteral("校验失败：%1 中 %2 个文件已损坏")
                       .arg(report.backupPath, BackupNotes::groupedNumber(report.damaged.size()));
    // With no damaged names, the line stops after the count.
    if (report.damaged.isEmpty())
        return line;
    // Only the first kNamed names are listed. With five damaged files, three names are shown and
    // then "；等" is added.
    line += QStringLiteral("：") + report.damaged.mid(0, kNamed).join(QStringLiteral("；"));
    if (report.damaged.size() > kNamed)
        line += QStringLiteral("；等");
    return line;
}

QString noManifestLine(const VerifyReport& report)
{
    QString line = QStringLiteral("没有校验清单：") + report.backupPath;
    // With zero files read, the message says only that the manifest is missing.
    if (report.files == 0)
        return line;
    const QString count = BackupNotes::groupedNumber(report.files);
    // A path ending in ".zip" gets the wording about checking its CRCs. Any other path says the
    // files were read.
    if (report.backupPath.endsWith(QStringLiteral(".zip")))
        return line + QStringLiteral("，已按 ZIP 格式检查 %1 个文件的 CRC，均无误").arg(count);
    return line + QStringLiteral("，已读过 %1 个文件，均可读取").arg(count);
}

} // namespace

QString Line(const VerifyReport& report)
{
    QString line;
    switch (report.verdict) {
    case VerifyReport::Verdict::Intact:
        line = QStringLiteral("校验通过：") + report.backupPath;
        break;
    case VerifyReport::Verdict::Damaged:
        line = damagedLine(report);
        break;
    case VerifyReport::Verdict::NoManifest:
        line = noManifestLine(report);
        break;
    case VerifyReport::Verdict::Unreadable:
        // Returns at once, so an unreadable backup never gets the cancelled note.
        return QStringLiteral("无法校验：%1：%2").arg(report.backupPath, report.error);
    }
    if (report.cancelled)
        line += QStringLiteral("（校验被中断，只检查了一部分）");
    return line;
}

QString DamagedRow(const QString& backupPath, qint64 damagedFiles)
{
    return QStringLiteral("备份已损坏：%1 中 %2 个文件已损坏")
        .arg(backupPath, BackupNotes::groupedNumber(damagedFiles));
}

} // namespace VerifyText
