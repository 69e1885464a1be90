#pragma once

#include "platform/transfer_result.h"

#include <QString>

// Copies a file to the path `destination`, or the contents of a folder into the
// folder `destination`; missing folders are created and existing files are
// replaced. Symbolic links are copied as links, holes of sparse files as holes;
// modification times and permission bits are kept. Fifos, sockets and devices are
// left out, as are the paths in `options.excluded` and the destination itself when
// it lies inside the source. A file that changes while it is read is read again,
// and named in `changed` when it never stands still. Inside a folder, an entry
// that vanishes or can't be read is left out and named in `skipped`; any other
// failure stops the copy. With `options.linkFrom`, a folder's unchanged
// files are hard-linked from that earlier copy; where links can't be made they are
// copied.
TransferResult ShellCopy(const QString& source, const QString& destination,
                         const TransferOptions& options = {}, const CopyHooks& hooks = {});
