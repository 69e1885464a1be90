/*
 * Looks through a list of backups for entries whose names contain a text, comparing ASCII letters
 * without regard to case. Each backup is searched by its kind. Copy folders are walked with
 * descriptors opened relative to their parent folder, never following links. Archives are listed
 * through BackupTree. Single-file backups are matched on their own name. The matches from one
 * backup are sorted by path and handed to the callback in one call, while every backup or folder
 * that could not be read becomes a text in the returned list. The cancel flag is checked before
 * each backup and before each folder is opened.
 */
#include "engine/backup_search.h"

#include "platform/archive_common.h"
#include "platform/backup_tree.h"
#include "platform/posix_handles.h"
#include "platform/sys_error.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace BackupSearch {

namespace {

using Parts = RestoreSelection::Parts;

constexpr int FolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool isAscii(QByteArrayView bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return uchar(c) < 0x80; });
}

char foldAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// Whether a name holds the text, as the search compares them.
class Matcher
{
public:
    explicit Matcher(const QString& text)
        : m_text(text), m_bytes(text.toUtf8()), m_asciiText(isAscii(m_bytes))
    {
        // The text is lower-cased only in its ASCII letters, as every name will be; `m_text` keeps
        // the original for the Unicode comparison.
        std::transform(m_bytes.begin(), m_bytes.end(), m_bytes.begin(), foldAscii);
    }

    bool matches(QByteArrayView name)
    {
        // Plain ASCII on both sides, the common case, needs no decoding.
        const bool ascii = isAscii(name);
        // Bytes are compared directly when both sides are ASCII, or when the name is not valid
        // UTF-8 and so cannot be decoded. Otherwise the name is decoded and Qt compares it without
        // case.
        if ((ascii && m_asciiText) || (!ascii && !name.isValidUtf8())) {
            // The member buffer is reused for every name, so its storage is not made again for
            // each name.
            m_folded.resize(name.size());
            std::transform(name.begin(), name.end(), m_folded.begin(), foldAscii);
            return m_folded.contains(m_bytes);
        }
        return QString::fromUtf8(name).contains(m_text, Qt::CaseInsensitive);
    }

private:
    QString m_text;
    QByteArray m_bytes; // the text in UTF-8, its ASCII letters in lower case
    bool m_asciiText = false;
    QByteArray m_folded;
};

// What every match in one backup shares.
FoundVersion versionOf(const BackupHistoryEntry& backup)
{
    FoundVersion version;
    version.backup = backup.path;
    version.archive = backup.kind == BackupHistoryEntry::Kind::Archive;
    version.made = backup.made;
    version.timeKnown = backup.timeKnown;
    return version;
}

void fill(FoundVersion& version, const struct stat& st)
{
    version.folder = S_ISDIR(st.st_mode);
    version.link = S_ISLNK(st.st_mode);
    // Folders count as size 0, and a negative st_size is clamped to 0; the time is kept in whole
    // seconds.
    version.size = version.folder ? 0 : quint64(std::max<off_t>(st.st_size, 0));
    version.mtime = qint64(st.st_mtim.tv_sec);
}

QString unreadable(const BackupHistoryEntry& backup, const QString& why)
{
    return QStringLiteral("已跳过备份“%1”：%2").arg(backup.path, why);
}

// A folder still to read, beside the open folder it lies in.
struct Pending
{
    std::shared_ptr<UniqueFd> parent;
    Parts parts;
};

// Walks a copy folder, reading each folder's names once; only the names that match are
// looked at further, and links are never followed. Folders that can't be read are named
// in `skipped`. False when cancelled.
bool searchFolder(const BackupHistoryEntry& backup, Matcher& matcher, QList<FoundVersion>& found,
                  QStringList& skipped, const std::atomic<bool>& cancel)
{
    const QByteArray root = QFile::encodeName(backup.path);
    const auto top =
        std::make_shared<UniqueFd>(::open(root.constData(), FolderFlags & ~O_NOFOLLOW));
    if (!top->valid()) {
        skipped.append(unreadable(
            backup, ArchiveCommon::pathError(QStringLiteral("无法读取“%1”：%2"), root, errno)));
        // A backup that cannot be opened is noted and passed over, which is not a cancellation, so
        // the search goes on.
        return true;
    }
    std::vector<Pending> pending;
    // Each pending folder holds its parent's descriptor through a shared_ptr, and is opened by
    // name relative to it. The parent's descriptor closes once the last of its subfolders has been
    // opened.
    pending.push_back({top, {}});
    while (!pending.empty()) {
        if (cancel.load(std::memory_order_relaxed))
            return false;
        Pending folder = std::move(pending.back());
        pending.pop_back();
        int fd = -1;
        if (folder.parts.isEmpty()) {
            // The root has no name under its parent, so "." of the top descriptor is opened to get
            // a fresh one for fdopendir to own.
            fd = ::openat(folder.parent->get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        } else {
            fd = ::openat(folder.parent->get(), folder.parts.last().constData(), FolderFlags);
        }
        // errno is saved before the reset below, which may close a descriptor and overwrite it.
        const int openError = errno;
        folder.parent.reset();
        DirStream dir(fd < 0 ? nullptr : ::fdopendir(fd));
        if (!dir) {
            const int error = fd < 0 ? openError : errno;
            if (fd >= 0)
                ::close(fd);
            // Replaced by something else since it was listed: not a folder of this copy.
            if (error == ENOENT || error == ENOTDIR || error == ELOOP)
                continue;
            skipped.append(QStringLiteral("备份“%1”中的“%2”无法读取，已跳过：%3")
                               .arg(backup.path, RestoreSelection::shown(folder.parts),
                                    systemErrorText(error)));
            continue;
        }
        // A duplicate of the folder's descriptor outlives the stream, which closes at the end of
        // this pass, so its subfolders can still be opened relative to it. If the dup fails, no
        // subfolders are queued.
        const auto self = std::make_shared<UniqueFd>(::dup(::dirfd(dir.get())));
        std::vector<Pending> inside;
        for (;;) {
            // errno is cleared so that a null from readdir can tell the end of the folder from an
            // error.
            errno = 0;
            const dirent* entry = ::readdir(dir.get());
            if (!entry) {
                if (errno != 0)
                    skipped.append(QStringLiteral("备份“%1”中的“%2”未能读完：%3")
                                       .arg(backup.path, RestoreSelection::shown(folder.parts),
                                            systemErrorText(errno)));
                break;
            }
            const char* const name = entry->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
                continue;
            const QByteArrayView nameView(name);
            const bool match = matcher.matches(nameView);
            unsigned char type = entry->d_type;
            struct stat st;
            bool statted = false;
            // Only matches and entries of unknown type are stat'ed; the usual entry, one that does
            // not match and has a known type, costs no system call. AT_SYMLINK_NOFOLLOW makes a
            // link to a folder count as not a folder, so it is never entered.
            if (match || type == DT_UNKNOWN) {
                if (::fstatat(::dirfd(dir.get()), name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                    continue; // gone since it was listed
                statted = true;
                type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
            }
            if (type == DT_DIR && self->valid())
                inside.push_back({self, folder.parts + Parts{QByteArray(name)}});
            if (match && statted) {
                FoundVersion version = versionOf(backup);
                version.path = folder.parts + Parts{QByteArray(name)};
                fill(version, st);
                found.append(std::move(version));
            }
        }
        // In reverse, so that the first comes off the stack first.
        std::move(inside.rbegin(), inside.rend(), std::back_inserter(pending));
    }
    return true;
}

void searchArchive(const BackupHistoryEntry& backup, Matcher& matcher, QList<FoundVersion>& found,
                   QStringList& skipped)
{
    const Result<BackupTree> tree = BackupTree::open(backup.path, true, {});
    if (!tree.ok()) {
        skipped.append(unreadable(backup, tree.error));
        return;
    }
    // The walk starts from the empty path, the archive's root, and takes folders from the end of
    // the list, which makes it depth-first.
    QList<Parts> folders = {{}};
    while (!folders.isEmpty()) {
        const Parts folder = folders.takeLast();
        const Result<QList<BackupNode>> nodes = tree.value.children(folder);
        for (const BackupNode& node : nodes.value) {
            const Parts parts = folder + Parts{node.name};
            // As with copy folders, a folder is descended into whatever its name is.
            if (node.folder)
                folders.append(parts);
            if (!matcher.matches(node.name))
                continue;
            FoundVersion version = versionOf(backup);
            version.path = parts;
            version.folder = node.folder;
            version.size = node.size;
            version.mtime = node.mtime;
            found.append(std::move(version));
        }
    }
}

void searchFile(const BackupHistoryEntry& backup, const QByteArray& fileName, Matcher& matcher,
                QList<FoundVersion>& found, QStringList& skipped)
{
    // With no name given, the name of the backup's own file is matched, for example "a.txt" for a
    // backup at ".../a.txt".
    const QByteArray name =
        fileName.isEmpty() ? QFile::encodeName(QFileInfo(backup.path).fileName()) : fileName;
    if (!matcher.matches(name))
        return;
    const QByteArray path = QFile::encodeName(backup.path);
    struct stat st;
    if (::stat(path.constData(), &st) != 0) {
        skipped.append(unreadable(
            backup, ArchiveCommon::pathError(QStringLiteral("无法读取“%1”：%2"), path, errno)));
        return;
    }
    FoundVersion version = versionOf(backup);
    version.path = {name};
    fill(version, st);
    // stat follows links, so the entry is always reported as a plain file.
    version.folder = false;
    version.link = false;
    found.append(std::move(version));
}

} // namespace

QStringList Run(const QList<BackupHistoryEntry>& backups, const QString& text,
                const std::function<void(const QList<FoundVersion>&)>& found,
                const std::atomic<bool>& cancel)
{
    // An empty name means that file backups are matched by their own file names.
    return Run(backups, text, QByteArray(), found, cancel);
}

QStringList Run(const QList<BackupHistoryEntry>& backups, const QString& text,
                const QByteArray& fileName,
                const std::function<void(const QList<FoundVersion>&)>& found,
                const std::atomic<bool>& cancel)
{
    QStringList skipped;
    // Every name holds nothing: no search.
    if (text.isEmpty())
        return skipped;
    Matcher matcher(text);
    for (const BackupHistoryEntry& backup : backups) {
        if (cancel.load(std::memory_order_relaxed))
            break;
        QList<FoundVersion> matches;
        switch (backup.kind) {
        case BackupHistoryEntry::Kind::Folder:
            // False means cancelled. The problems gathered so far are returned, and the matches
            // from the backup that was interrupted are not reported.
            if (!searchFolder(backup, matcher, matches, skipped, cancel))
                return skipped;
            break;
        case BackupHistoryEntry::Kind::Archive:
            searchArchive(backup, matcher, matches, skipped);
            break;
        case BackupHistoryEntry::Kind::File:
            searchFile(backup, fileName, matcher, matches, skipped);
            break;
        }
        if (matches.isEmpty())
            continue;
        // Matches are ordered by their path parts, compared item by item, so the results of a
        // backup come out in the same order each time.
        std::sort(matches.begin(), matches.end(),
                  [](const FoundVersion& a, const FoundVersion& b) { return a.path < b.path; });
        // Called once for each backup that has at least one match.
        found(matches);
    }
    return skipped;
}

} // namespace BackupSearch
