#pragma once

#include "platform/transfer_result.h"

#include <QString>

// Restores a folder copy or a file copy from a backup: `backup` becomes `name` in the
// folder `into` ("" for the folder itself, when the backup is of "/"). Written through
// the extraction's writer, so a copy restore follows the same rules as a zip's: every
// file under a temporary name, renamed over the old one when complete and on disk;
// nothing written through a symbolic link; the live settings database never replaced.
// Nothing is left out: anything that can't be read or written fails the restore.
// options.only: just those paths of a copy folder go back, each to its place below `name`,
// a link as a link; they must be there (SelectionInBackup).
TransferResult RestoreTree(const QString& backup, const QString& into, const QString& name,
                           const TransferOptions& options, const CopyHooks& hooks = {});
