/*
 * Turns the last check record of a backup, if there is one, into a single line that gives the
 * check time to the minute and then the finding.
 */
#include "engine/verification_note.h"

QString VerificationNote(const std::optional<VerifyLogRecord>& last)
{
    if (!last)
        return QStringLiteral("尚未校验");
    QString found;
    // A verdict outside these four cases leaves found empty, so the line ends right after the
    // comma.
    switch (last->verdict) {
    case VerifyLogRecord::Verdict::Intact:
        found = QStringLiteral("校验通过");
        break;
    case VerifyLogRecord::Verdict::Damaged:
        found = QStringLiteral("备份已损坏（%1 个文件）").arg(last->damagedFiles);
        break;
    case VerifyLogRecord::Verdict::NoManifest:
        found = QStringLiteral("没有校验清单，已按其格式检查，未发现问题");
        break;
    case VerifyLogRecord::Verdict::Unreadable:
        found = QStringLiteral("无法读取");
        break;
    }
    return QStringLiteral("上次校验：%1，%2")
        .arg(last->verified.toString(QStringLiteral("yyyy-MM-dd HH:mm")), found);
}
