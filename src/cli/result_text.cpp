#include "cli/result_text.h"

#include <QLocale>

QString ResultLine(const BackupResult& result)
{
    const QString when = result.started.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!result.success)
        return QStringLiteral("[%1] 备份失败：%2：%3").arg(when, result.taskName, result.reason);
    return QStringLiteral("[%1] 备份完成：%2 → %3（%4 个文件，%5，用时 %6 秒）")
        .arg(when, result.taskName, result.outputPath)
        .arg(result.files)
        .arg(QLocale::c().formattedDataSize(result.bytes))
        .arg(static_cast<double>(result.durationMs) / 1000.0, 0, 'f', 1);
}
