#pragma once

#include "platform/result.h"

#include <QByteArray>
#include <QHash>
#include <QString>

// The checksum manifest beside each backup in its dated folder, ".<backup name>.b2sum":
// lines as coreutils' b2sum writes them, paths relative to the dated folder, so that
// `cd <dated folder> && b2sum -c .<backup name>.b2sum` checks the backup.
namespace BackupManifest {

// The manifest of the backup (a file, or a folder copy) at `backupPath`.
QString PathFor(const QString& backupPath);
// Whether a name in a dated folder is that of a manifest.
bool IsManifestName(const QString& name);

struct Contents
{
    // By path relative to the dated folder, as native bytes: the 64-byte digest.
    QHash<QByteArray, QByteArray> digests;
    // Lines that are no b2sum line: a damaged manifest.
    qint64 badLines = 0;
};
// The manifest's lines; an error text when it can't be read (ENOENT among them:
// `missing` then says so).
Result<Contents> Read(const QString& manifestPath, bool* missing = nullptr);

// The digests of the files of the backup at `backupPath`, by path below its top, as
// its manifest has them; none when it has none.
QHash<QByteArray, QByteArray> DigestsBelow(const QString& backupPath);

// The BLAKE2b-512 digest of a whole file, or why it could not be read.
Result<QByteArray> FileDigest(const QString& path);

} // namespace BackupManifest
