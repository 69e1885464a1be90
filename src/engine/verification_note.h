#pragma once

#include "store/verify_log.h"

#include <QString>

#include <optional>

// When a backup was last checked against its manifest and what was found, in a few words
// for the windows: "上次校验：2026-12-14 10:05，校验通过"; "尚未校验" for none.
QString VerificationNote(const std::optional<VerifyLogRecord>& last);
