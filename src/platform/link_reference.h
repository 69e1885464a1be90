#pragma once

#include "platform/live_database.h"
#include "platform/posix_handles.h"

#include <QString>

#include <functional>

#include <sys/stat.h>

// Makes a hard link as linkat() does: 0, or -1 with errno set.
using LinkFunction =
    std::function<int(int fromFolder, const char* from, int toFolder, const char* to)>;

// An earlier copy of the folder being copied, walked alongside the source, from which
// unchanged files are hard-linked instead of written again.
class LinkReference
{
public:
    // `root` "" shares nothing; `link` empty is linkat() itself. The live database is
    // never linked, wherever it lies.
    LinkReference(const QString& root, LinkFunction link, const LiveDatabase& live);

    // The reference's top folder, invalid when there is none.
    UniqueFd openRoot() const;
    // The folder `name` in the reference folder `parent`; invalid when either is missing,
    // is no real folder, or sharing has stopped.
    UniqueFd openFolder(int parent, const char* name) const;

    // Links the file `name` of the reference folder `parent` as `name` into `folder` when
    // it is a regular file whose type, size, modification time, mode, owner and group
    // equal `source`'s (an lstat). False when it is not, or the link could not be made:
    // the file is then to be copied.
    bool linkUnchanged(int parent, const char* name, const struct stat& source, int folder);

    // Files linked, and their size.
    qint64 files() const { return m_files; }
    qint64 bytes() const { return m_bytes; }
    // The destination refused a link as a file system without hard links does.
    bool unsupported() const { return m_unsupported; }
    // The earlier copy lies on another file system than the new one: no link can
    // reach it, though the save path may hold links well.
    bool otherDevice() const { return m_otherDevice; }

private:
    QString m_root;
    LinkFunction m_link;
    const LiveDatabase& m_live;
    bool m_active;
    bool m_unsupported = false;
    bool m_otherDevice = false;
    struct timespec m_madeAt = {};
    qint64 m_files = 0;
    qint64 m_bytes = 0;
};
