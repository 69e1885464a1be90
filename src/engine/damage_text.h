#pragma once

#include "store/verify_log.h"

#include <QString>

// What a task's row and --list say of a backup whose last check found it damaged:
// "备份已损坏：<backup> 中 N 个文件已损坏", or the check's own line when the backup
// could not be read at all.
QString DamageText(const VerifyLogRecord& check);
