/*
 * Formats the console lines for backups, overdue tasks and restores, and maps a backup result to
 * --run's exit status. ResultLine starts with time, outcome, task name and output path plus the
 * amounts, then appends a "。"-separated note for each condition the result carries. Where a note
 * lists items it passes -1, which the comment below ties to naming every file.
 */
#include "cli/result_text.h"

#include "engine/restore_report.h"

#include "engine/backup_notes.h"
#include "engine/overdue.h"
#include "engine/size_text.h"

#include <QFile>

namespace {

QString amountText(qint64 files, qint64 bytes, qint64 durationMs)
{
    // Milliseconds are shown as seconds with one decimal: 12345 ms gives "12.3".
    return QStringLiteral("（%1 个文件，%2，用时 %3 秒）")
        .arg(BackupNotes::groupedNumber(files), SizeText(bytes))
        .arg(static_cast<double>(durationMs) / 1000.0, 0, 'f', 1);
}

} // namespace

QString ResultLine(const BackupResult& result)
{
    const QString when = result.started.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // A failed backup gets only time, task and reason, with no amounts or notes.
    if (!result.success)
        return QStringLiteral("[%1] 备份失败：%2：%3").arg(when, result.taskName, result.reason);
    QString outcome = QStringLiteral("备份完成");
    // Skipped files decide the headline; the shrink headline is used only when nothing was
    // skipped, but the shrink note below is appended either way.
    if (!result.skipped.isEmpty())
        outcome = QStringLiteral("备份") + BackupNotes::partialHeadline(result.skipped.size());
    else if (result.shrunkFrom)
        outcome = QStringLiteral("备份完成，但文件数比上次少了一半以上");
    QString line =
        QStringLiteral("[%1] %2：%3 → %4").arg(when, outcome, result.taskName, result.outputPath) +
        amountText(result.files, result.bytes, result.durationMs);
    if (result.shrunkFrom)
        line += QStringLiteral("。") + BackupNotes::shrinkNote(*result.shrunkFrom, result.files);
    // A log line names every file, however many.
    if (!result.skipped.isEmpty())
        line += QStringLiteral("。未能备份：") + BackupNotes::skippedList(result.skipped, -1);
    if (result.retentionIncomplete())
        line += QStringLiteral("。") +
                BackupNotes::retentionNote(result.retentionSkipped, result.pruneFailures, -1);
    if (!result.changed.isEmpty())
        line += QStringLiteral("。") + BackupNotes::changedNote(result.changed, -1);
    if (result.specialFiles > 0)
        line += QStringLiteral("。") + BackupNotes::specialFilesNote(result.specialFiles);
    if (result.excludedByRule > 0)
        line += QStringLiteral("。") + BackupNotes::excludedNote(result.excludedByRule);
    if (result.attributesLost > 0)
        line +=
            QStringLiteral("。") + BackupNotes::attributesNote(result.attributesLost, result.zip);
    if (result.linkCopies)
        line += QStringLiteral("。") +
                BackupNotes::sharingNote(result.writtenBytes, result.sharedFiles,
                                         result.linkUnsupported, result.linkOtherDevice);
    if (result.offsite)
        line += QStringLiteral("。") + result.offsite->text;
    return line;
}

int RunExitCode(const BackupResult& result)
{
    if (!result.success)
        return 1;
    // Failure is checked first; a success that is partial or whose off-site copy failed gives 3,
    // e.g. a complete local backup with a failed off-site send.
    return result.partial() || result.offsiteFailed() ? 3 : 0;
}

QString OverdueLine(const OverdueTask& task, const QDateTime& now)
{
    return QStringLiteral("[%1] 任务“%2”%3")
        .arg(now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), task.taskName,
             Overdue::Text(task.days));
}

QString RestoreDoneLine(const RestoreJob& job, const TransferResult& result, qint64 durationMs)
{
    QString from = job.backupPath;
    // The chosen paths are bytes, decoded with QFile::decodeName, quoted and listed after the
    // backup's path.
    if (!job.only.isEmpty()) {
        QStringList paths;
        for (const QByteArray& path : job.only)
            paths.append(QStringLiteral("“%1”").arg(QFile::decodeName(path)));
        from += QStringLiteral(" 中的") + paths.join(QStringLiteral("、"));
    }
    return QStringLiteral("数据恢复完成！%1 → %2").arg(from, job.restoreFolder) +
           amountText(result.files, result.bytes, durationMs);
}

QString RestoreFailedLine(const TransferResult& result)
{
    // The reason itself comes from RestoreFailureText.
    return QStringLiteral("恢复失败：") + RestoreFailureText(result);
}
