#pragma once

#include "platform/transfer_result.h"

#include <QString>

// What a failed or stopped restore says: its first reason, then what it did and
// what it could not ("已恢复 N 个文件，M 个未能恢复：…", the first 20 named).
QString RestoreFailureText(const TransferResult& result);
