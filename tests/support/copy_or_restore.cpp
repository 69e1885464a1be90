/*
 * Sends one call to either the backup's shell copy or the restore writer. For a restore, it first
 * makes the destination's parent folder and passes that folder and the final name separately.
 */
#include "copy_or_restore.h"

#include "platform/shell_copy.h"
#include "platform/tree_restore.h"

#include <QDir>
#include <QFileInfo>

TransferResult CopyOrRestore(const QString& source, const QString& destination, bool restore,
                             const TransferOptions& options, const CopyHooks& hooks)
{
    if (!restore)
        return ShellCopy(source, destination, options, hooks);
    const QFileInfo place(destination);
    QDir().mkpath(place.absolutePath());
    return RestoreTree(source, place.absolutePath(), place.fileName(), options, hooks);
}
