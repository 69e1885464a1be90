#pragma once

#include "platform/transfer_result.h"

#include <QString>

// Copies a file to the path `destination`, or the contents of a folder into the
// folder `destination`; missing folders are created and existing files are
// replaced. Symbolic links are copied as links; modification times and
// permission bits are kept. Fifos, sockets and devices are left out, as are the
// paths in `options.excluded` and the destination itself when it lies inside the
// source. Stops at the first failure. With `options.replaceAtomically` every file
// and link is written under a hidden temporary name beside its final one, synced,
// and renamed over the old entry only when complete.
TransferResult ShellCopy(const QString& source, const QString& destination,
                         const TransferOptions& options = {});
