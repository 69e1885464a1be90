/*
 * Writes extracted archive entries into a destination tree reached from a root descriptor, never
 * through a symbolic link except one at the top level, which followTopLink() resolves once.
 * baseOf() and openSlot() turn an entry's parts into a shared descriptor of the containing folder
 * plus the last name. They reuse the last folder opened and remember in m_made the folders made
 * here. Files are written through File into an unnamed O_TMPFILE or a locked named temporary, and
 * commit() sets their metadata and hands them to schedule() as Pending. Symlinks and hard links
 * are made under a temporary name that replace() then moves into place.
 */
#include "platform/extract_tree.h"

#include "platform/extract_tree_steps.h"
#include "platform/file_attributes.h"
#include "platform/open_files_limit.h"
#include "platform/partial_file.h"

#include "platform/archive_common.h"
#include "platform/real_path.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

namespace {

using ArchiveCommon::joinPath;
using Error = ExtractTree::Error;
using ExtractTreeSteps::makeTemporary;
using ExtractTreeSteps::replace;
using ExtractTreeSteps::systemError;

// Opens the folder name in parent, never through a symbolic link; makes it when missing
// and create is set, and then says so in made.
Error openFolder(int parent, const QByteArray& name, bool create, const QByteArray& path,
                 UniqueFd& folder, bool& made)
{
    made = false;
    // At most one creation attempt is made: after mkdirat the open is tried again, and an EEXIST
    // from a racing creator is tolerated.
    for (bool tried = false;; tried = true) {
        folder.reset(
            ::openat(parent, name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (folder.valid())
            return {};
        const int errnum = errno;
        if (errnum == ENOENT && create && !tried) {
            if (::mkdirat(parent, name.constData(), 0777) == 0)
                made = true;
            else if (errno != EEXIST)
                return systemError(errno, path, true);
            continue;
        }
        // Something that is no folder is in the way. Only a symbolic link there is reported as
        // Unsafe; anything else is reported as EEXIST.
        if (errnum == ENOTDIR || errnum == ELOOP) {
            struct stat st = {};
            if (::fstatat(parent, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(st.st_mode))
                return {Error::Unsafe, 0, path, true};
            return systemError(EEXIST, path, true);
        }
        return systemError(errnum, path, true);
    }
}

// An archived folder of the user's own that is read-only is opened up for its contents;
// its archived mode comes back after them. Others' folders stay as they are.
void makeWritable(int parent, const QByteArray& name, const struct stat& st)
{
    constexpr mode_t kNeeded = S_IWUSR | S_IXUSR;
    // For example, a folder of ours at 0555 becomes 0755, while one at 0700 or one owned by
    // another user is left alone. O_PATH would not do for this open, because fchmod needs a real
    // descriptor.
    if ((st.st_mode & kNeeded) == kNeeded || st.st_uid != ::geteuid())
        return;
    const UniqueFd folder(
        ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.valid())
        ::fchmod(folder.get(), (st.st_mode & 07777) | kNeeded);
}

QByteArray parentOf(const QByteArray& path)
{
    // "/a/b" gives "/a"; "/a" and a path without any slash both give "/".
    const qsizetype slash = path.lastIndexOf('/');
    return slash > 0 ? path.left(slash) : QByteArray("/");
}

bool readLink(const QByteArray& path, QByteArray& target)
{
    target.resize(PATH_MAX + 1);
    const ssize_t n = ::readlink(path.constData(), target.data(), size_t(target.size()));
    if (n < 0)
        return false;
    // readlink does not terminate the result, and a result that fills the whole buffer may have
    // been cut short.
    if (n >= target.size()) {
        errno = ENAMETOOLONG;
        return false;
    }
    target.truncate(n);
    return true;
}

} // namespace

ExtractTree::File::~File()
{
    discard();
}

void ExtractTree::File::discard()
{
    // A file without a name goes with its descriptor.
    m_fd.reset();
    if (!m_temporary.isEmpty() && m_folder)
        ::unlinkat(m_folder->get(), m_temporary.constData(), 0);
    m_temporary.clear();
}

bool ExtractTree::File::write(const char* data, size_t size, qint64 offset)
{
    while (size > 0) {
        const ssize_t n = ::pwrite(m_fd.get(), data, size, off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        // A pwrite that returns 0 for a nonzero size would loop forever, so it is treated as a
        // full disk.
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        data += n;
        size -= size_t(n);
        offset += n;
        // m_size is the highest offset written, so commit() knows whether ftruncate must still
        // reach the size. Writing bytes 0–99 and 200–249 gives 250: commit(300) then extends the
        // file to 300, while commit(250) leaves it as it is.
        m_size = std::max(m_size, offset);
    }
    return true;
}

ExtractTree::Error ExtractTree::File::commit(qint64 size, mode_t mode, const timespec times[2])
{
    // Only mode and times are set here; the other Metadata fields keep their defaults.
    Metadata metadata;
    metadata.mode = mode;
    metadata.times[0] = times[0];
    metadata.times[1] = times[1];
    return commit(size, metadata);
}

ExtractTree::Error ExtractTree::File::commit(qint64 size, const Metadata& metadata)
{
    const int fd = m_fd.get();
    struct stat st = {};
    if (::fstat(fd, &st) == 0)
        m_identity = {st.st_dev, st.st_ino};
    // Nothing in a folder this tree made is the user's: no need to look.
    struct stat old = {};
    const bool replaces =
        !m_fresh &&
        ::fstatat(m_folder->get(), m_name.constData(), &old, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(old.st_mode);
    // m_identity.second stays 0 when fstat failed, because st was zeroed. Each later step runs
    // only if the one before it succeeded.
    const bool written = m_identity.second != 0 &&
                         (size <= m_size || ::ftruncate(fd, off_t(size)) == 0) &&
                         m_tree->applyMetadata(fd, replaces ? &old : nullptr, metadata) &&
                         m_tree->keepSyncHandle(fd, st.st_dev);
    if (!written) {
        // Saved first, because the unlinkat in discard() may overwrite errno.
        const int errnum = errno;
        discard();
        return systemError(errnum, m_path);
    }
    // The file stays open until it has its name: a temporary keeps its lock, a file
    // without a name its only reference.
    Pending pending{{m_folder, m_name, m_path, m_fresh, false},
                    std::exchange(m_temporary, {}),
                    st.st_dev,
                    std::move(m_fd),
                    replaces};
    // m_temporary was emptied and m_fd moved out, so this File's discard() no longer removes what
    // the Pending now owns.
    return m_tree->schedule(std::move(pending), size);
}

bool ExtractTree::applyMetadata(int fd, const struct stat* old, const Metadata& metadata)
{
    // Only root can give a file to another user; anyone else owns it already.
    if (old) [[maybe_unused]]
        const int kept = ::fchown(fd, old->st_uid, old->st_gid);
    else if (metadata.owner) [[maybe_unused]]
        const int given = ::fchown(fd, metadata.owner->first, metadata.owner->second);
    // Set-user and set-group bits survive only when the file really belongs to metadata.owner now.
    // For example, 04755 asked for with owner (1000, 100), on a file still owned by 1001 after a
    // failed fchown, is applied as 0755.
    mode_t mode = metadata.mode & 07777;
    if ((mode & (S_ISUID | S_ISGID)) != 0) {
        struct stat now = {};
        const bool known = ::fstat(fd, &now) == 0 && metadata.owner;
        if (!known || now.st_uid != metadata.owner->first)
            mode &= ~mode_t(S_ISUID);
        if (!known || now.st_gid != metadata.owner->second)
            mode &= ~mode_t(S_ISGID);
    }
    if (::fchmod(fd, mode) != 0)
        return false;
    // A failed CopyAttributes is only counted in m_attributesLost; it does not fail the entry.
    if (metadata.attributesFrom >= 0 && !CopyAttributes(metadata.attributesFrom, fd))
        ++m_attributesLost;
    return ::futimens(fd, metadata.times) == 0;
}

// m_batchFiles is half of what OpenFilesToSpare grants for twice kBatchFiles: one share each for
// m_batch and m_sealed, whose Pending files hold descriptors open.
ExtractTree::ExtractTree(UniqueFd root, QByteArray rootPath, const LiveDatabase& live)
    : m_root(std::move(root)), m_rootPath(std::move(rootPath)), m_live(live),
      m_batchFiles(OpenFilesToSpare(2 * kBatchFiles) / 2)
{}

ExtractTree::~ExtractTree()
{
    // m_syncing is waited for first, so the batches are not cleaned up while it still runs.
    if (m_syncing.valid())
        m_syncing.wait();
    for (const Batch* batch : {&m_sealed, &m_batch}) {
        for (const Pending& pending : batch->files) {
            // A Pending that still has a temporary name never got its real name. Unnamed ones
            // vanish as their descriptors close.
            if (!pending.temporary.isEmpty())
                ::unlinkat(pending.slot.fd(), pending.temporary.constData(), 0);
        }
    }
}

ExtractTree::Error ExtractTree::followTopLink(const QByteArray& name)
{
    struct stat st = {};
    if (::fstatat(m_root.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISLNK(st.st_mode))
        return {};
    const QByteArray linkPath = joinPath(m_rootPath, name);
    // Follow the chain to the first path that is no link: it may not exist yet.
    QByteArray path = linkPath;
    // Each relative target is resolved against the folder of the link that holds it, and after 40
    // hops the chain counts as a loop. For example, /r/data pointing to ../store/d gives
    // /r/../store/d, the real name d, and the folder RealPath makes of /r/../store.
    for (int hops = 0; ::lstat(path.constData(), &st) == 0 && S_ISLNK(st.st_mode); ++hops) {
        QByteArray target;
        if (hops == 40)
            return systemError(ELOOP, linkPath);
        if (!readLink(path, target))
            return systemError(errno, linkPath);
        path = target.startsWith('/') ? target : joinPath(parentOf(path), target);
    }
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    QByteArray realName = path.mid(path.lastIndexOf('/') + 1);
    QByteArray folderPath;
    // A chain ending in "/", "." or ".." names no entry, so the whole path goes through RealPath,
    // which needs it to exist. A path of "/" still leaves an empty name and fails with EISDIR.
    if (realName.isEmpty() || realName == "." || realName == "..") {
        if (!RealPath(path, path))
            return systemError(errno, linkPath);
        realName = path.mid(path.lastIndexOf('/') + 1);
    }
    if (realName.isEmpty() || !RealPath(parentOf(path), folderPath))
        return systemError(realName.isEmpty() ? EISDIR : errno, linkPath);
    UniqueFd folder(::open(folderPath.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid())
        return systemError(errno, folderPath, true);
    // Later entries whose first part is `name` are redirected here by baseOf().
    m_top = Top{name, std::move(folder), folderPath, realName};
    return {};
}

bool ExtractTree::isRedirected(const Parts& parts) const
{
    return m_top && !parts.isEmpty() && parts.first() == m_top->name;
}

QByteArray ExtractTree::pathOf(const Parts& parts) const
{
    const Base base = baseOf(parts);
    QByteArray path = base.path;
    for (const QByteArray& name : base.names)
        path = joinPath(path, name);
    return path;
}

ExtractTree::Base ExtractTree::baseOf(const Parts& parts) const
{
    if (!isRedirected(parts))
        return {m_root.get(), m_rootPath, parts};
    // Only the first part changes: data/x becomes d/x below the top folder.
    Parts names = parts;
    names.first() = m_top->realName;
    return {m_top->folder.get(), m_top->folderPath, std::move(names)};
}

ExtractTree::Error ExtractTree::openSlot(const Parts& parts, bool create, Slot& slot) const
{
    const auto [base, basePath, names] = baseOf(parts);
    // parts must not be empty, because its last part is the entry's own name.
    const Parts folders = names.first(names.size() - 1);
    // An archive lists a folder's entries together: the last entry's folder is the
    // likely one.
    if (create && m_last.folder && m_last.base == base && m_last.names == folders) {
        slot.folder = m_last.folder;
        slot.path = m_last.path;
        // opened stays false when the cached folder is reused, so createFile() does not look there
        // for dead temporaries again.
        slot.opened = false;
    } else {
        if (const Error error = openFolders(base, basePath, folders, create, slot))
            return error;
        slot.opened = true;
        if (create)
            m_last = {base, folders, slot.path, slot.folder};
    }
    // fresh is set when m_made holds the containing folder's path; commit() then skips looking for
    // a file being replaced.
    slot.fresh = m_made.contains(slot.path);
    slot.name = names.last();
    slot.path = joinPath(slot.path, slot.name);
    // Renamed over, the database would meet a write-ahead log that is not its own.
    if (create && m_live.guards(slot.fd(), slot.name))
        return {Error::Live, 0, slot.path};
    return {};
}

// Opens the folder `names` leads to from base; slot.path becomes its path.
ExtractTree::Error ExtractTree::openFolders(int base, const QByteArray& basePath,
                                            const Parts& names, bool create, Slot& slot) const
{
    QByteArray path = basePath;
    // Opens a descriptor of its own for base, so the loop can replace `folder` without closing the
    // caller's.
    UniqueFd folder(::openat(base, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid())
        return systemError(errno, path, true);
    for (const QByteArray& name : names) {
        path = joinPath(path, name);
        if (create && m_live.guards(folder.get(), name))
            return {Error::Live, 0, path};
        UniqueFd next;
        bool made = false;
        if (const Error error = openFolder(folder.get(), name, create, path, next, made))
            return error;
        // Recorded so that files and folders below it count as fresh.
        if (made)
            m_made.insert(path);
        folder = std::move(next);
    }
    // Shared, so every File and Slot in this folder holds the same descriptor, and it closes with
    // the last of them.
    slot.folder = std::make_shared<const UniqueFd>(std::move(folder));
    slot.path = path;
    return {};
}

ExtractTree::Error ExtractTree::makeFolder(const Parts& parts)
{
    Slot slot;
    if (const Error error = openSlot(parts, true, slot))
        return error;
    if (const Error error = flushIfPending(slot.path))
        return error;
    const int folder = slot.fd();
    const char* const name = slot.name.constData();
    // Owner-only until its own mode is set, after its contents.
    for (bool replaced = false;; replaced = true) {
        // For example, a symbolic link named docs is unlinked in the first round, and the second
        // mkdirat makes a real folder. A regular file there, or a link found again after that,
        // ends in EEXIST.
        if (::mkdirat(folder, name, 0700) == 0) {
            m_made.insert(slot.path);
            return {};
        }
        if (errno != EEXIST)
            return systemError(errno, slot.path, true);
        struct stat st = {};
        if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return systemError(errno, slot.path, true);
        if (S_ISDIR(st.st_mode)) {
            // An existing folder is kept with its contents and only opened up for the owner.
            makeWritable(folder, slot.name, st);
            return {};
        }
        if (!S_ISLNK(st.st_mode) || replaced)
            return systemError(EEXIST, slot.path, true);
        // A link in the folder's place is replaced, never followed.
        if (::unlinkat(folder, name, 0) != 0)
            return systemError(errno, slot.path, true);
    }
}

ExtractTree::Error ExtractTree::setFolderAttributes(const Parts& parts, mode_t mode,
                                                    const timespec times[2])
{
    Metadata metadata;
    metadata.mode = mode;
    metadata.times[0] = times[0];
    metadata.times[1] = times[1];
    return setFolderAttributes(parts, metadata);
}

ExtractTree::Error ExtractTree::setFolderAttributes(const Parts& parts, const Metadata& metadata)
{
    Slot slot;
    if (const Error error = openSlot(parts, false, slot))
        return error;
    // O_RDONLY rather than O_PATH, because fchmod needs a real descriptor.
    const UniqueFd folder(::openat(slot.fd(), slot.name.constData(),
                                   O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // A folder keeps its owner: whoever made it or had it before.
    Metadata own = metadata;
    own.owner.reset();
    struct stat st = {};
    if (!folder.valid() || ::fstat(folder.get(), &st) != 0)
        return systemError(errno, slot.path, true);
    // With old set to the folder's own stat, applyMetadata's fchown changes nothing. Giving owner
    // the same ids makes its check keep any requested set-user and set-group bits.
    if ((metadata.mode & (S_ISUID | S_ISGID)) != 0)
        own.owner = std::pair{st.st_uid, st.st_gid};
    if (!applyMetadata(folder.get(), &st, own))
        return systemError(errno, slot.path, true);
    return {};
}

ExtractTree::Error ExtractTree::createFile(const Parts& parts, File& file)
{
    Slot slot;
    if (const Error error = openSlot(parts, true, slot))
        return error;
    // What a killed restore left in this folder goes before anything is added.
    struct stat folder = {};
    // Each folder is cleaned once, keyed by device and inode, and only when it was opened just now
    // and not made by this tree.
    if (slot.opened && !slot.fresh && ::fstat(slot.fd(), &folder) == 0 &&
        m_cleaned.insert({folder.st_dev, folder.st_ino}).second)
        RemoveDeadTemporaries(slot.fd());
    // Without a name, a file a killed restore leaves goes with it.
    QByteArray temporary;
    int fd = -1;
    if (!m_namedOnly) {
        fd = ::openat(slot.fd(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        // These four errors are reported as failures. Any other error is taken to mean O_TMPFILE
        // is unsupported, and from then on every file of this tree gets a named temporary.
        if (fd < 0 && errno != ENOSPC && errno != EDQUOT && errno != EACCES && errno != EROFS)
            m_namedOnly = true; // not on this file system
    }
    if (fd < 0 && m_namedOnly) {
        fd = makeTemporary(slot.name, temporary, [&](const char* name) {
            return ::openat(slot.fd(), name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            0600);
        });
        // Held until the temporary is renamed: one nobody holds is a dead one.
        if (fd >= 0)
            LockTemporary(fd);
    }
    if (fd < 0)
        return systemError(errno, slot.path);
    // Drops whatever this File held before, unlinking any leftover named temporary.
    file.discard();
    file.m_tree = this;
    file.m_fd.reset(fd);
    file.m_folder = std::move(slot.folder);
    file.m_name = slot.name;
    file.m_temporary = temporary;
    file.m_path = slot.path;
    file.m_fresh = slot.fresh;
    file.m_size = 0;
    file.m_identity = {};
    return {};
}

ExtractTree::Error ExtractTree::makeSymlink(const Parts& parts, const QByteArray& target,
                                            const timespec times[2])
{
    Slot slot;
    if (const Error error = openSlot(parts, true, slot))
        return error;
    if (const Error error = flushIfPending(slot.path))
        return error;
    // It may replace a folder: the next entry looks its folders up anew.
    m_last = {};
    const int folder = slot.fd();
    QByteArray temporary;
    // The link is made under a temporary name that replace() then moves to slot.name. Its times
    // are set on the link itself, not on its target.
    if (makeTemporary(slot.name, temporary, [&](const char* name) {
            return ::symlinkat(target.constData(), folder, name);
        }) < 0)
        return systemError(errno, slot.path);
    if (::utimensat(folder, temporary.constData(), times, AT_SYMLINK_NOFOLLOW) != 0 ||
        replace(folder, temporary, slot.name) != 0) {
        // Saved before the cleanup unlinkat can change errno.
        const int errnum = errno;
        ::unlinkat(folder, temporary.constData(), 0);
        return systemError(errnum, slot.path);
    }
    return {};
}

ExtractTree::Error ExtractTree::makeHardlink(const Parts& parts, const Parts& source)
{
    // The file linked to must be in its place.
    if (const Error error = flush())
        return error;
    Slot from;
    // The source is looked up without creating folders. linkat with no flags links to the source
    // entry itself, not to what a link there points to.
    if (const Error error = openSlot(source, false, from))
        return error;
    Slot slot;
    if (const Error error = openSlot(parts, true, slot))
        return error;
    m_last = {};
    const int folder = slot.fd();
    QByteArray temporary;
    if (makeTemporary(slot.name, temporary, [&](const char* name) {
            return ::linkat(from.fd(), from.name.constData(), folder, name, 0);
        }) < 0)
        return systemError(errno, slot.path);
    const int replaced = replace(folder, temporary, slot.name);
    // Taken before the unlinkat below can change errno.
    const int errnum = errno;
    // Also when both names were links to one file already: rename() then leaves both.
    ::unlinkat(folder, temporary.constData(), 0);
    return replaced == 0 ? Error() : systemError(errnum, slot.path);
}
