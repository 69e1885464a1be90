#pragma once

#include "platform/restore_selection.h"
#include "platform/result.h"

#include <QString>

#include <atomic>

// 另存为: one file of a backup written to a name the user chose, outside the restore's
// places. Written under a temporary name beside `destination`, checked (an archive
// entry's CRC and size, a copy's size and every read), synced, then renamed over
// `destination`; on any failure nothing is left behind and an existing file there is
// untouched. `path` is below the backup's top as BackupTree gives it; folders and
// links are refused.
Status SaveVersionAs(const QString& backup, bool archive, const RestoreSelection::Parts& path,
                     const QString& destination, const std::atomic<bool>* cancel = nullptr);
