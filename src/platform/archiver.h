#pragma once

#include "platform/transfer_result.h"

#include <QString>

// ZIP backups and their restore, done in-process: packing with zlib, extracting with
// libarchive.
namespace Archiver {

// Packs a file or a folder into a new ZIP file at archivePath, which must not exist yet.
// Entry names start at the source's parent folder: folder "/a/Docs" gives "Docs/…", file
// "/a/report.doc" gives "report.doc"; names are stored byte for byte, flagged as UTF-8 when
// they are. Symbolic links below the source are stored as links; devices, pipes and sockets
// below it are left out, while such a source fails. A file that changes while it is read is
// read again, up to three times in all, and then named in `changed`; what vanishes or
// can't be read below the source is left out and named in `skipped`. Files are deflated on
// all cores; what does not shrink (compressed file types, or content that tests as noise)
// is stored, in large files piece by piece. The archive gives group and others no more
// access than the source does. On failure the incomplete archive is removed again.
TransferResult PackZip(const QString& source, const QString& archivePath,
                       const TransferOptions& options = {});

// Extracts a ZIP or RAR archive into destination (created when missing), replacing files
// that exist already; ZIPs are read through their central directory, whose names are
// written back byte for byte (names from DOS and Windows without the UTF-8 flag are
// decoded from GBK, else code page 437). A ZIP that holds what can't be restored at all
// (a compression method libarchive can't read, encryption, a pipe, device or socket) is
// refused before anything is written. Each file and link is written under a hidden
// temporary name beside its final one and renamed over the old one only when complete,
// checked and on disk: a failure leaves what was there. Entries that would end up outside
// destination (absolute paths, "..", or a path through a symbolic link), damaged entries
// and files with setuid or setgid bits are skipped and make the result a failure; the
// rest is still extracted. A failure of the destination or options.cancel stops the
// extraction; what is in place by then stays. `notRestored` names every file not restored,
// those never tried after a stop too. Owners are not restored; modes (less the special
// bits) and times are; long runs of zeros become holes.
// options.followTopLink: see TransferOptions.
TransferResult Extract(const QString& archivePath, const QString& destination,
                       const TransferOptions& options = {});

} // namespace Archiver
