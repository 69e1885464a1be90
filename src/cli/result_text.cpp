#include "cli/result_text.h"

#include "engine/size_text.h"

namespace {

QString amountText(qint64 files, qint64 bytes, qint64 durationMs)
{
    return QStringLiteral("（%1 个文件，%2，用时 %3 秒）")
        .arg(files)
        .arg(SizeText(bytes))
        .arg(static_cast<double>(durationMs) / 1000.0, 0, 'f', 1);
}

} // namespace

QString ResultLine(const BackupResult& result)
{
    const QString when = result.started.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!result.success)
        return QStringLiteral("[%1] 备份失败：%2：%3").arg(when, result.taskName, result.reason);
    return QStringLiteral("[%1] 备份完成：%2 → %3").arg(when, result.taskName, result.outputPath) +
           amountText(result.files, result.bytes, result.durationMs);
}

QString RestoreDoneLine(const RestoreJob& job, const TransferResult& result, qint64 durationMs)
{
    return QStringLiteral("数据恢复完成！%1 → %2").arg(job.backupPath, job.restoreFolder) +
           amountText(result.files, result.bytes, durationMs);
}

QString RestoreFailedLine(const TransferResult& result)
{
    return QStringLiteral("恢复失败：") + result.error;
}
