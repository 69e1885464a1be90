#pragma once

#include <QByteArray>
#include <QMap>

#include <climits>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Trees whose names are bytes, not text, and whose paths may be longer than the system
// takes in one call: everything is reached from folder handles, one name at a time.
namespace ByteTree {

inline QByteArray readAll(int fd)
{
    QByteArray data;
    char buffer[65536];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        data.append(buffer, n);
    return data;
}

namespace Detail {
inline void walk(int fd, const QByteArray& prefix, QMap<QByteArray, QByteArray>& tree)
{
    DIR* const dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
    }
    const int folder = ::dirfd(dir);
    while (const dirent* item = ::readdir(dir)) {
        const QByteArray name(item->d_name);
        if (name == "." || name == "..")
            continue;
        const QByteArray path = prefix.isEmpty() ? name : prefix + '/' + name;
        struct stat st = {};
        if (::fstatat(folder, item->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            tree.insert(path, "<gone>");
        } else if (S_ISDIR(st.st_mode)) {
            tree.insert(path, "<dir>");
            const int child =
                ::openat(folder, item->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0)
                walk(child, path, tree);
        } else if (S_ISLNK(st.st_mode)) {
            QByteArray target(PATH_MAX, '\0');
            const ssize_t n = ::readlinkat(folder, item->d_name, target.data(), PATH_MAX);
            target.truncate(n < 0 ? 0 : n);
            tree.insert(path, "-> " + target);
        } else {
            const int file = ::openat(folder, item->d_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            tree.insert(path, file < 0 ? QByteArray("<unreadable>") : readAll(file));
            if (file >= 0)
                ::close(file);
        }
    }
    ::closedir(dir);
}

inline void empty(int fd)
{
    DIR* const dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
    }
    const int folder = ::dirfd(dir);
    while (const dirent* item = ::readdir(dir)) {
        const QByteArray name(item->d_name);
        if (name == "." || name == "..")
            continue;
        const int child =
            ::openat(folder, item->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child >= 0) {
            ::fchmod(child, 0700);
            empty(child);
            ::unlinkat(folder, item->d_name, AT_REMOVEDIR);
        } else {
            ::unlinkat(folder, item->d_name, 0);
        }
    }
    ::closedir(dir);
}
} // namespace Detail

// Every entry below root by relative path: a file's content, "<dir>" for a folder,
// "-> target" for a symbolic link.
inline QMap<QByteArray, QByteArray> snapshot(const QByteArray& root)
{
    QMap<QByteArray, QByteArray> tree;
    const int fd = ::open(root.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0)
        Detail::walk(fd, {}, tree);
    return tree;
}

// Makes root/relative as a file holding data, or as a link to linkTarget when that is not
// empty, with the folders on the way.
inline bool make(const QByteArray& root, const QByteArray& relative, const QByteArray& data,
                 const QByteArray& linkTarget = {})
{
    const QList<QByteArray> parts = relative.split('/');
    int folder = ::open(root.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (qsizetype i = 0; folder >= 0 && i + 1 < parts.size(); ++i) {
        ::mkdirat(folder, parts[i].constData(), 0755);
        const int next =
            ::openat(folder, parts[i].constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(folder);
        folder = next;
    }
    if (folder < 0)
        return false;
    bool ok = false;
    if (!linkTarget.isEmpty()) {
        ok = ::symlinkat(linkTarget.constData(), folder, parts.last().constData()) == 0;
    } else {
        const int file = ::openat(folder, parts.last().constData(),
                                  O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ok = file >= 0 && ::write(file, data.constData(), size_t(data.size())) == data.size();
        if (file >= 0)
            ::close(file);
    }
    ::close(folder);
    return ok;
}

// Empties root, whatever its entries are called: QTemporaryDir can't reach names that are
// not UTF-8.
inline void remove(const QByteArray& root)
{
    const int fd = ::open(root.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0)
        Detail::empty(fd);
}

} // namespace ByteTree
