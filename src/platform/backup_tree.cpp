/*
 * Lists one backup's contents a folder at a time for browsing, seen below the same top a restore
 * uses. open() records the path and sets the kind. For a copy folder or a file copy it only stats
 * the backup and leaves reading to children(). For an archive it reads the whole listing once,
 * strips the top folder and fills m_archive. That map goes from each folder's '/'-joined path to
 * its child nodes, including folders the listing only implies. children() answers from that map,
 * from one stat of the file copy, or by walking the copy folder name by name and reading it with
 * readdir. Every list comes back sorted by before().
 */
#include "platform/backup_tree.h"

#include "platform/archive_common.h"
#include "platform/archive_listing.h"
#include "platform/posix_handles.h"

#include <QFile>

#include <algorithm>
#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

using ArchiveCommon::displayPath;
using ArchiveCommon::pathError;
using Parts = RestoreSelection::Parts;

// O_NOFOLLOW and O_DIRECTORY make each step fail on a link (ELOOP) or a non-folder (ENOTDIR);
// children() turns both into the not-a-folder message.
constexpr int FolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Sort order: folders before everything else, then names compared byte by byte within each group.
bool before(const BackupNode& a, const BackupNode& b)
{
    if (a.folder != b.folder)
        return a.folder;
    return a.name < b.name;
}

// `st` comes from a non-following stat, so a link is marked as one and carries its own size.
// Folders get size 0, and mtime keeps only whole seconds.
BackupNode nodeOf(const QByteArray& name, const struct stat& st)
{
    BackupNode node;
    node.name = name;
    node.folder = S_ISDIR(st.st_mode);
    node.link = S_ISLNK(st.st_mode);
    node.size = node.folder ? 0 : quint64(std::max<off_t>(st.st_size, 0));
    node.mtime = qint64(st.st_mtim.tv_sec);
    return node;
}

QString notFolder(const QString& backup, const Parts& parts)
{
    return QStringLiteral("备份“%1”中的“%2”不是文件夹").arg(backup, RestoreSelection::shown(parts));
}

QString missing(const QString& backup, const Parts& parts)
{
    return QStringLiteral("备份“%1”中没有“%2”").arg(backup, RestoreSelection::shown(parts));
}

} // namespace

Result<BackupTree> BackupTree::open(const QString& backup, bool archive, const QByteArray& fileName)
{
    BackupTree tree;
    tree.m_path = backup;
    tree.m_fileName = fileName;
    const QByteArray path = QFile::encodeName(backup);
    if (!archive) {
        // The backup itself may be reached through a link, as a restore takes it; nothing
        // below it is.
        struct stat st;
        // stat follows a link, so a backup that is a link to a folder is read as Kind::Folder.
        if (::stat(path.constData(), &st) != 0)
            return Result<BackupTree>::failed(
                pathError(QStringLiteral("无法读取备份“%1”：%2"), path, errno));
        tree.m_kind = S_ISDIR(st.st_mode) ? Kind::Folder : Kind::File;
        return {std::move(tree), {}};
    }
    tree.m_kind = Kind::Archive;
    const Result<QList<ArchiveListing::Entry>> listed = ArchiveListing::Read(backup);
    if (!listed.ok())
        return Result<BackupTree>::failed(listed.error);
    const QByteArray top = ArchiveListing::TopFolder(listed.value);
    // skip is the length of "top/", which mid(skip) drops. With top "home", skip is 5 and
    // "home/a/b" becomes key "a/b"; a shorter path is the top folder itself.
    const qsizetype skip = top.isEmpty() ? 0 : top.size() + 1;

    // Where each path's node is: the folder it lies in and its place there.
    struct Place
    {
        QByteArray folder;
        qsizetype index = 0;
    };
    // Maps each key to its folder's key and its index there, so a repeated path updates its node
    // instead of adding a second one. The indices hold because lists are only appended to until
    // the final sort.
    QHash<QByteArray, Place> placed;
    placed.reserve(listed.value.size() + 1);
    tree.m_archive.reserve(listed.value.size() / 8 + 1);
    // The top list always exists, so listing the top succeeds even when the archive holds nothing
    // below it.
    tree.m_archive.insert(QByteArray(), {});
    // Adds the node at `key` (its path below the top) unless it is there; returns it.
    const auto add = [&](const QByteArray& key, bool folder) -> BackupNode& {
        // A folder's own list first: making it may move the others.
        if (folder && !tree.m_archive.contains(key))
            tree.m_archive.insert(key, {});
        const auto it = placed.constFind(key);
        if (it != placed.cend()) {
            // The node is found again by folder and index rather than through a kept reference,
            // because inserting into m_archive may move the lists.
            BackupNode& node = tree.m_archive[it->folder][it->index];
            // A path seen once as a folder stays one: a file entry "a" after "a/b" keeps folder
            // set.
            node.folder = node.folder || folder;
            return node;
        }
        const qsizetype slash = key.lastIndexOf('/');
        // A key without a slash lies directly in the top, whose key is "".
        const QByteArray folderKey = slash < 0 ? QByteArray() : key.left(slash);
        QList<BackupNode>& siblings = tree.m_archive[folderKey];
        BackupNode node;
        node.name = slash < 0 ? key : key.mid(slash + 1);
        node.folder = folder;
        siblings.append(std::move(node));
        placed.insert(key, {folderKey, siblings.size() - 1});
        // The returned reference holds only until the next insert into m_archive, so the loop
        // below uses it straight away.
        return siblings.last();
    };
    QByteArray lastFolder;
    for (const ArchiveListing::Entry& entry : listed.value) {
        if (entry.path.size() < skip)
            continue; // the top folder itself
        const QByteArray key = entry.path.mid(skip);
        // The folders it lies in, even where the archive has no entry of its own; entries
        // mostly come folder by folder, and the last one's are there already.
        const qsizetype last = key.lastIndexOf('/');
        // Ancestors are added only when the parent differs from the last one handled. Key "a/b/c"
        // adds "a" and "a/b" as folders, and a following "a/b/d" skips this loop.
        if (last >= 0 && QByteArrayView(key).first(last) != QByteArrayView(lastFolder)) {
            for (qsizetype slash = key.indexOf('/'); slash >= 0;
                 slash = key.indexOf('/', slash + 1))
                add(key.left(slash), true);
            lastFolder = key.left(last);
        }
        BackupNode& node = add(key, entry.folder);
        // A later entry of the same name is the one a restore leaves.
        node.size = node.folder ? 0 : entry.size;
        node.mtime = entry.mtime;
    }
    // Sorted only after every insert; the indices in `placed` go stale here but are no longer
    // used.
    for (QList<BackupNode>& nodes : tree.m_archive)
        std::sort(nodes.begin(), nodes.end(), before);
    return {std::move(tree), {}};
}

Result<QList<BackupNode>> BackupTree::children(const RestoreSelection::Parts& folder) const
{
    using Nodes = Result<QList<BackupNode>>;
    switch (m_kind) {
    case Kind::Archive: {
        // Empty parts join to "", the top, which open() always makes.
        const QByteArray key = folder.join('/');
        const auto it = m_archive.constFind(key);
        if (it != m_archive.cend())
            return {*it, {}};
        // With no list for the key, the parent's list tells the two failures apart: a node of that
        // name there means it exists but is not a folder.
        const auto parent = m_archive.constFind(folder.mid(0, folder.size() - 1).join('/'));
        const bool file =
            parent != m_archive.cend() &&
            std::any_of(parent->cbegin(), parent->cend(),
                        [&](const BackupNode& node) { return node.name == folder.last(); });
        return Nodes::failed(file ? notFolder(m_path, folder) : missing(m_path, folder));
    }
    case Kind::File: {
        // A file copy has only the top level, holding its one node.
        if (!folder.isEmpty())
            return Nodes::failed(missing(m_path, folder));
        const QByteArray path = QFile::encodeName(m_path);
        struct stat st;
        // stat follows links; the node is then forced to a plain file under fileName, whatever the
        // backup points to.
        if (::stat(path.constData(), &st) != 0)
            return Nodes::failed(pathError(QStringLiteral("无法读取备份“%1”：%2"), path, errno));
        BackupNode node = nodeOf(m_fileName, st);
        node.folder = false;
        node.link = false;
        return {{node}, {}};
    }
    case Kind::Folder:
        break;
    }

    const QByteArray backup = QFile::encodeName(m_path);
    QByteArray path = backup;
    UniqueFd current(::open(backup.constData(), FolderFlags & ~O_NOFOLLOW));
    if (!current.valid())
        return Nodes::failed(pathError(QStringLiteral("无法读取备份“%1”：%2"), backup, errno));
    // One name at a time: a link inside the copy is never gone through.
    for (qsizetype i = 0; i < folder.size(); ++i) {
        path = ArchiveCommon::joinPath(path, folder[i]);
        UniqueFd next(::openat(current.get(), folder[i].constData(), FolderFlags));
        if (!next.valid()) {
            const int error = errno;
            // ENOENT names the path up to and including the failing step; ENOTDIR or ELOOP mean
            // that step is a file or a link.
            if (error == ENOENT)
                return Nodes::failed(missing(m_path, folder.mid(0, i + 1)));
            if (error == ENOTDIR || error == ELOOP)
                return Nodes::failed(notFolder(m_path, folder.mid(0, i + 1)));
            return Nodes::failed(pathError(QStringLiteral("无法打开文件夹“%1”：%2"), path, error));
        }
        current = std::move(next);
    }
    // The descriptor is handed to fdopendir; if that fails nothing owns it, so it is closed here.
    const int fd = current.release();
    const DirStream dir(::fdopendir(fd));
    if (!dir) {
        const int error = errno;
        ::close(fd);
        return Nodes::failed(pathError(QStringLiteral("无法读取文件夹“%1”：%2"), path, error));
    }
    QList<BackupNode> nodes;
    for (;;) {
        // errno is cleared because readdir returns null both at the end and on error; only an
        // error sets errno.
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (!entry) {
            if (errno != 0)
                return Nodes::failed(
                    pathError(QStringLiteral("无法读取文件夹“%1”：%2"), path, errno));
            break;
        }
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        struct stat st;
        // Stats through the open folder without following, so links show as links with their own
        // size.
        if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // Gone since it was listed.
            if (errno == ENOENT)
                continue;
            return Nodes::failed(pathError(QStringLiteral("无法读取“%1”：%2"),
                                           ArchiveCommon::joinPath(path, name), errno));
        }
        nodes.append(nodeOf(name, st));
    }
    std::sort(nodes.begin(), nodes.end(), before);
    return {nodes, {}};
}
