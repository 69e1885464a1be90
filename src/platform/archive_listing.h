#pragma once

#include "platform/result.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// The entries of a ZIP or RAR backup as a restore would write them, read without
// extracting anything: a ZIP from its central directory alone, a RAR header by header.
namespace ArchiveListing {

struct Entry
{
    // The path it is restored to, byte for byte ("Docs/子/b.txt"), without a final "/".
    QByteArray path;
    bool folder = false;
    quint64 size = 0;
    std::optional<qint64> mtime; // seconds since the epoch, when the archive tells
};

// Every entry, in the archive's order; entries that could never be restored (absolute
// paths, "..") are left out. Fails when the file can't be read or is no archive.
Result<QList<Entry>> Read(const QString& archivePath);

// The one folder every entry lies in, as a folder task's archive has ("Docs"), or
// nothing for an archive with several top entries or a single file.
QByteArray TopFolder(const QList<Entry>& entries);

} // namespace ArchiveListing
