/*
 * Turns a restore's result into one message: the error alone when nothing was left unrestored and
 * the restore was not stopped, otherwise the error followed by the count of restored files and,
 * when some failed, their count and up to Named of their names.
 */
#include "engine/restore_report.h"

#include "engine/backup_notes.h"

#include <QFile>
#include <QStringList>

namespace {

// Caps the named files: with 25 not restored, 20 are named and the other 5 are only counted.
constexpr qsizetype Named = 20;

} // namespace

QString RestoreFailureText(const TransferResult& result)
{
    if (result.notRestored.isEmpty() && !result.cancelled)
        return result.error;
    // A stop on request is no failure: it says so in one sentence.
    QString text = result.error + (result.cancelled ? QStringLiteral("，") : QStringLiteral("。")) +
                   QStringLiteral("已恢复 %1 个文件").arg(BackupNotes::groupedNumber(result.files));
    if (result.notRestored.isEmpty())
        return text;
    QStringList names;
    for (qsizetype i = 0; i < result.notRestored.size() && i < Named; ++i)
        names.append(QStringLiteral("“%1”").arg(QFile::decodeName(result.notRestored.at(i))));
    text += QStringLiteral("，%1 个未能恢复：")
                .arg(BackupNotes::groupedNumber(result.notRestored.size())) +
            names.join(QStringLiteral("；"));
    if (result.notRestored.size() > Named)
        text += QStringLiteral("；另有 %1 个未列出")
                    .arg(BackupNotes::groupedNumber(result.notRestored.size() - Named));
    return text;
}
