#pragma once

#include <QString>

struct VerifyReport;

// How the check of a backup is told, on one line.
namespace VerifyText {

// "校验通过：<backup>", "校验失败：<backup> 中 N 个文件已损坏：<the first few>；等",
// "没有校验清单：<backup>，…" or "无法校验：<backup>：<why>"; a check stopped early
// says so at the end.
QString Line(const VerifyReport& report);

// For a task's row: "备份已损坏：<backup> 中 N 个文件已损坏".
QString DamagedRow(const QString& backupPath, qint64 damagedFiles);

} // namespace VerifyText
