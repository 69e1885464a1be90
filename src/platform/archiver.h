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
// that exist already. Entries that would end up outside destination (absolute paths, "..",
// or a path through a symbolic link) are skipped and make the result a failure.
TransferResult Extract(const QString& archivePath, const QString& destination,
                       const TransferOptions& options = {});

} // namespace Archiver
