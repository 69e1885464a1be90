#include "platform/delete_folder.h"

#include "platform/posix_handles.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr int OpenFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool removeFolder(int parentFd, const char* name);

UniqueFd openFolder(int parentFd, const char* name)
{
    UniqueFd fd(::openat(parentFd, name, OpenFolderFlags));
    if (!fd.valid() && errno == EACCES) {
        // A folder we may not list: give it back to its owner, then try again.
        struct stat st;
        if (::fstatat(parentFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
            ::fchmodat(parentFd, name, (st.st_mode & 07777) | S_IRWXU, 0) == 0) {
            fd.reset(::openat(parentFd, name, OpenFolderFlags));
        }
    }
    return fd;
}

bool removeEntry(int parentFd, const char* name, unsigned char type)
{
    if (type == DT_DIR) {
        return removeFolder(parentFd, name);
    }
    if (::unlinkat(parentFd, name, 0) == 0 || errno == ENOENT) {
        return true;
    }
    // Without a type from readdir we only learn here that it was a folder.
    if (type == DT_UNKNOWN && (errno == EISDIR || errno == EPERM)) {
        return removeFolder(parentFd, name);
    }
    return false;
}

// Deletes everything inside the folder open as `fd`.
bool emptyFolder(UniqueFd fd)
{
    // Even root needs write and search permission here to unlink entries.
    struct stat st;
    if (::fstat(fd.get(), &st) == 0 && (st.st_mode & (S_IWUSR | S_IXUSR)) != (S_IWUSR | S_IXUSR)) {
        ::fchmod(fd.get(), (st.st_mode & 07777) | S_IRWXU);
    }
    const DirStream dir(::fdopendir(fd.get()));
    if (!dir) {
        return false;
    }
    fd.release(); // the stream owns it now
    const int dirFd = ::dirfd(dir.get());
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (!entry) {
            return errno == 0;
        }
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
            continue;
        }
        if (!removeEntry(dirFd, name, entry->d_type)) {
            return false;
        }
    }
}

bool removeFolder(int parentFd, const char* name)
{
    // Entries added while we work would make rmdir fail; a few rounds catch them.
    for (int round = 0; round < 3; ++round) {
        UniqueFd fd = openFolder(parentFd, name);
        if (!fd.valid()) {
            return errno == ENOENT;
        }
        if (!emptyFolder(std::move(fd))) {
            return false;
        }
        if (::unlinkat(parentFd, name, AT_REMOVEDIR) == 0 || errno == ENOENT) {
            return true;
        }
        if (errno != ENOTEMPTY && errno != EEXIST) {
            return false;
        }
    }
    return false;
}

} // namespace

bool DeleteFolderTree(const QString& path)
{
    QByteArray native = QFile::encodeName(path);
    // "dir/" would make lstat look through a link named dir.
    while (native.size() > 1 && native.endsWith('/')) {
        native.chop(1);
    }
    if (native.isEmpty() || native == "/") {
        return false;
    }
    struct stat st;
    if (::lstat(native.constData(), &st) != 0) {
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        return ::unlink(native.constData()) == 0;
    }
    return removeFolder(AT_FDCWD, native.constData());
}

Status DeleteFolder(const QString& path)
{
    if (DeleteFolderTree(path)) {
        return {};
    }
    return Status::failed(QStringLiteral("无效的文件夹名称:") + path);
}
