#pragma once

#include "platform/transfer_result.h"

#include <QString>

// The two writers of a folder tree from one call: a backup's copy of `source` to
// `destination`, or with `restore` the restore writer putting it there.
TransferResult CopyOrRestore(const QString& source, const QString& destination, bool restore,
                             const TransferOptions& options = {}, const CopyHooks& hooks = {});
