#include "platform/destination_folder.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr int FolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

UniqueFd failed(int err)
{
    errno = err;
    return {};
}

UniqueFd openExistingFolder(int parent, const char* name)
{
    UniqueFd fd(::openat(parent, name, FolderFlags));
    if (!fd.valid()) {
        const int err = errno;
        struct stat st;
        if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return {};
        if (S_ISLNK(st.st_mode)) {
            // Never write through a link in the destination: put a real folder there.
            if (::unlinkat(parent, name, 0) != 0 || ::mkdirat(parent, name, 0700) != 0)
                return {};
        } else if (S_ISDIR(st.st_mode) && err == EACCES) {
            // Left unlistable by an earlier copy of a locked folder.
            ::fchmodat(parent, name, (st.st_mode & 07777) | S_IRWXU, 0);
        } else {
            return failed(S_ISDIR(st.st_mode) ? err : EEXIST);
        }
        fd.reset(::openat(parent, name, FolderFlags));
    }
    struct stat st;
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0)
        return failed(errno);
    MakeFolderWritable(fd.get(), st);
    return fd;
}

} // namespace

UniqueFd OpenDestinationFolder(int parent, const char* name)
{
    if (::mkdirat(parent, name, 0700) != 0)
        return errno == EEXIST ? openExistingFolder(parent, name) : UniqueFd{};
    return UniqueFd(::openat(parent, name, FolderFlags));
}

void MakeFolderWritable(int fd, const struct stat& st)
{
    if ((st.st_mode & S_IRWXU) != S_IRWXU)
        ::fchmod(fd, (st.st_mode & 07777) | S_IRWXU);
}

namespace {

// Readable too: the checksum of a copy is taken from the file as written.
constexpr int CreateFlags = O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC;

DestinationFile fileFailed(int err)
{
    DestinationFile file;
    file.error = err;
    return file;
}

DestinationFile created(int parent, const char* name)
{
    DestinationFile file;
    file.fd.reset(::openat(parent, name, CreateFlags, 0600));
    if (!file.fd.valid())
        file.error = errno;
    return file;
}

} // namespace

DestinationFile OpenDestinationFile(int parent, const char* name, const struct stat& source)
{
    DestinationFile file = created(parent, name);
    if (file.error != EEXIST)
        return file;

    // Something is there already. O_NONBLOCK keeps a fifo from blocking the open.
    UniqueFd fd(::openat(parent, name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.valid()) {
        struct stat st;
        if (::fstat(fd.get(), &st) != 0)
            return fileFailed(errno);
        if (!S_ISREG(st.st_mode))
            return fileFailed(EEXIST);
        if (st.st_dev == source.st_dev && st.st_ino == source.st_ino) {
            file.isSource = true;
            return file;
        }
        if (::ftruncate(fd.get(), 0) != 0)
            return fileFailed(errno);
        file.fd = std::move(fd);
        file.error = 0;
        return file;
    }

    // A link (never written through), a read-only file or a running program:
    // replace the entry instead of writing into it.
    const int err = errno;
    if (err != ELOOP && err != EACCES && err != ETXTBSY)
        return fileFailed(err == ENXIO ? EEXIST : err);
    if (::unlinkat(parent, name, 0) != 0)
        return fileFailed(errno);
    return created(parent, name);
}
