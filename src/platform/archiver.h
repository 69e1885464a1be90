#pragma once

#include "platform/transfer_result.h"

#include <QString>

// ZIP backups and their restore, done in-process: packing with zlib, extracting with
// libarchive.
namespace Archiver {

// Packs a file or a folder into a new ZIP file at archivePath, which must not exist yet.
// Entry names start at the source's parent folder: folder "/a/Docs" gives "Docs/…", file
// "/a/report.doc" gives "report.doc". Symbolic links below the source are stored as links.
// Files are deflated on all cores; what does not shrink (compressed file types, or content
// that tests as noise) is stored, in large files piece by piece. On failure the incomplete
// archive is removed again.
TransferResult PackZip(const QString& source, const QString& archivePath,
                       const TransferOptions& options = {});

// Extracts a ZIP or RAR archive into destination (created when missing), replacing files
// that exist already; ZIPs are read through their central directory. Each file and link is
// written under a hidden temporary name beside its final one and renamed over the old one
// only when complete, checked and on disk: a failure leaves what was there. The extraction
// as a whole is not undone; each file is replaced or kept as one. Entries that would end up
// outside destination (absolute paths, "..", or a path through a symbolic link), damaged or
// encrypted entries, methods libarchive can't read, devices, FIFOs, sockets and files with
// setuid or setgid bits are skipped and make the result a failure; the rest is still
// extracted. Owners are not restored; modes (less the special bits) and times are.
// options.followTopLink: see TransferOptions.
TransferResult Extract(const QString& archivePath, const QString& destination,
                       const TransferOptions& options = {});

} // namespace Archiver
