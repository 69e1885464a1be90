#include "platform/link_reference.h"

#include "platform/walk_path.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int FolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool sameTime(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// What rsync --link-dest compares, and the modification time to the nanosecond: any
// edit, in the source or inside the earlier copy, moves that time.
bool unchanged(const struct stat& source, const struct stat& earlier)
{
    return S_ISREG(earlier.st_mode) && earlier.st_mode == source.st_mode &&
           earlier.st_size == source.st_size && sameTime(earlier.st_mtim, source.st_mtim) &&
           earlier.st_uid == source.st_uid && earlier.st_gid == source.st_gid;
}

bool later(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec > b.tv_nsec);
}

// The destination can't hold a link to that file at all: no hard links there (FAT,
// many network shares), or the earlier copy lies on another device (EXDEV).
bool refusesLinks(int err)
{
    return err == EXDEV || err == EPERM || err == ENOTSUP || err == EOPNOTSUPP;
}

} // namespace

LinkReference::LinkReference(const QString& root, LinkFunction link, const LiveDatabase& live)
    : m_root(root), m_link(std::move(link)), m_live(live), m_active(!root.isEmpty())
{
    // The earlier copy was published (renamed into place) at its status-change time.
    struct stat made;
    if (m_active && ::stat(NativePath(m_root).c_str(), &made) == 0)
        m_madeAt = made.st_ctim;
    else
        m_active = false;
    if (!m_link)
        m_link = [](int fromFolder, const char* from, int toFolder, const char* to) {
            return ::linkat(fromFolder, from, toFolder, to, 0);
        };
}

UniqueFd LinkReference::openRoot() const
{
    if (!m_active)
        return {};
    return UniqueFd(::open(NativePath(m_root).c_str(), FolderFlags));
}

UniqueFd LinkReference::openFolder(int parent, const char* name) const
{
    if (!m_active || parent < 0)
        return {};
    return UniqueFd(::openat(parent, name, FolderFlags));
}

bool LinkReference::linkUnchanged(int parent, const char* name, const struct stat& source,
                                  int folder)
{
    if (!m_active || parent < 0 || !S_ISREG(source.st_mode))
        return false;
    struct stat earlier;
    if (::fstatat(parent, name, &earlier, AT_SYMLINK_NOFOLLOW) != 0 || !unchanged(source, earlier))
        return false;
    // Size and times alike, but changed since the earlier copy was made (an edit that
    // put the modification time back, as `touch -r` does): copied afresh.
    if (later(source.st_ctim, m_madeAt))
        return false;
    // The source itself (a backup made by hand with links) would tie the copy to the
    // live file; the database must stay a snapshot.
    if ((earlier.st_dev == source.st_dev && earlier.st_ino == source.st_ino) ||
        m_live.roleOf(parent, name, &earlier) != LiveDatabase::Role::Other)
        return false;
    if (m_link(parent, name, folder, name) != 0) {
        if (refusesLinks(errno)) {
            (errno == EXDEV ? m_otherDevice : m_unsupported) = true;
            // Every further file would be refused the same way.
            m_active = false;
        } else if (errno == EMLINK) {
            // That file has as many links as its file system allows; others may not.
            m_unsupported = true;
        }
        return false;
    }
    ++m_files;
    m_bytes += source.st_size;
    return true;
}
