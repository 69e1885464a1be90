#include "platform/destination_folder.h"

#include <cerrno>
#include <fcntl.h>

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
