#pragma once

#include "platform/link_reference.h"
#include "platform/transfer_result.h"

#include <QString>

#include <functional>

// Points inside a copy at which tests change the source, as busy programs do.
struct CopyHooks
{
    // An entry of a folder has been listed and is about to be opened.
    std::function<void(const QString& path)> listed;
    // A piece of a file's data has been written to the copy.
    std::function<void(const QString& path)> copiedPart;
    // Makes the hard links of a copy that shares files; empty for linkat() itself.
    LinkFunction link;
};

// Copies a file to the path `destination`, or the contents of a folder into the
// folder `destination`; missing folders are created and existing files are
// replaced. Symbolic links are copied as links, holes of sparse files as holes;
// modification times and permission bits are kept. Fifos, sockets and devices are
// left out, as are the paths in `options.excluded` and the destination itself when
// it lies inside the source. A file that changes while it is read is read again,
// and named in `changed` when it never stands still. Inside a folder, an entry
// that vanishes or can't be read is left out and named in `skipped`; any other
// failure stops the copy. With `options.replaceAtomically` nothing is left out:
// every file and link is written under a hidden temporary name beside its final
// one, synced, and renamed over the old entry only when complete, and a file that
// never stands still fails the copy. With `options.linkFrom`, a folder's unchanged
// files are hard-linked from that earlier copy; where links can't be made they are
// copied.
TransferResult ShellCopy(const QString& source, const QString& destination,
                         const TransferOptions& options = {}, const CopyHooks& hooks = {});
