#include "platform/source_walker.h"

#include "platform/partial_file.h"
#include "platform/posix_handles.h"
#include "platform/sys_error.h"
#include "platform/walk_path.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <vector>

namespace {

constexpr int FolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Running out of memory or descriptors is no fault of one entry: the walk stops.
bool isResourceError(int errnum)
{
    return errnum == ENOMEM || errnum == EMFILE || errnum == ENFILE || errnum == ENOBUFS;
}

// Appends "/name" to the path below the source for as long as one entry is handled.
class RelativePart
{
public:
    RelativePart(std::string& path, const char* name) : m_path(path), m_size(path.size())
    {
        if (!m_path.empty())
            m_path += '/';
        m_path += name;
    }
    RelativePart(const RelativePart&) = delete;
    RelativePart& operator=(const RelativePart&) = delete;
    ~RelativePart() { m_path.resize(m_size); }

private:
    std::string& m_path;
    std::size_t m_size;
};

SkippedItem::Kind kindOf(unsigned char type)
{
    switch (type) {
    case DT_REG:
        return SkippedItem::Kind::File;
    case DT_DIR:
        return SkippedItem::Kind::Folder;
    case DT_LNK:
        return SkippedItem::Kind::Link;
    default:
        return SkippedItem::Kind::Entry;
    }
}

QString kindText(SkippedItem::Kind kind)
{
    switch (kind) {
    case SkippedItem::Kind::File:
        return QStringLiteral("文件");
    case SkippedItem::Kind::Folder:
        return QStringLiteral("文件夹");
    case SkippedItem::Kind::Link:
        return QStringLiteral("符号链接");
    case SkippedItem::Kind::Entry:
        break;
    }
    return {};
}

struct Name
{
    std::string name;
    unsigned char type; // as readdir() tells, DT_UNKNOWN where it can't

    bool operator<(const Name& other) const { return name < other.name; }
};

// The names in an open folder, sorted so that every walk of one tree goes alike.
bool listNames(int fd, std::vector<Name>& names)
{
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return false;
    const DirStream dir(::fdopendir(copy));
    if (!dir) {
        const int err = errno;
        ::close(copy);
        errno = err;
        return false;
    }
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (!entry)
            break;
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.push_back({entry->d_name, entry->d_type});
    }
    if (errno != 0)
        return false;
    std::sort(names.begin(), names.end());
    return true;
}

} // namespace

SourceWalker::SourceWalker(WalkOptions options, WalkSink& sink)
    : m_options(std::move(options)), m_sink(sink)
{
    for (const QString& path : std::as_const(m_options.excluded)) {
        if (path.isEmpty())
            continue;
        const std::string native = NativePath(path);
        m_excludedPaths.insert(native);
        struct stat st;
        if (::stat(native.c_str(), &st) == 0)
            exclude(st.st_dev, st.st_ino);
    }
}

bool SourceWalker::walk(const QByteArray& source)
{
    m_path = source.toStdString();
    m_relative.clear();
    // A link given as the source stands for the folder or file it points to.
    struct stat st;
    if (source.isEmpty() || ::stat(m_path.c_str(), &st) != 0) {
        const int err = source.isEmpty() ? ENOENT : errno;
        if (err == ENOENT)
            return fail(QStringLiteral("源文件或文件夹“%1”不存在").arg(ShownPath(m_path)));
        return fail(
            QStringLiteral("无法读取“%1”：%2").arg(ShownPath(m_path), systemErrorText(err)));
    }
    const WalkItem item{AT_FDCWD, m_path.c_str(), m_path, m_relative, st, true};
    if (S_ISDIR(st.st_mode))
        return walkFolder(item);
    if (S_ISREG(st.st_mode))
        return walkFile(item);
    return fail(QStringLiteral("无法%1“%2”：它既不是文件也不是文件夹")
                    .arg(m_options.verb, ShownPath(m_path)));
}

bool SourceWalker::walkFolder(const WalkItem& item)
{
    const UniqueFd fd(
        ::openat(item.folder, item.name, item.top ? FolderFlags & ~O_NOFOLLOW : FolderFlags));
    struct stat st;
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0) {
        const int err = errno;
        if (!item.top && (err == ENOTDIR || err == ELOOP))
            return skip(item, SkippedItem::Kind::Folder, SkippedItem::Why::Replaced, 0);
        return skip(item, SkippedItem::Kind::Folder,
                    err == ENOENT ? SkippedItem::Why::Vanished : SkippedItem::Why::Unreadable, err);
    }
    if (!item.top && isExcluded(st))
        return true;
    const WalkItem opened{item.folder, item.name, item.path, item.relative, st, item.top};
    // Entered before it is listed: the copy may be made inside it.
    if (!m_sink.enterFolder(opened, fd.get()))
        return false;
    std::vector<Name> names;
    if (!listNames(fd.get(), names)) {
        if (!skip(item, SkippedItem::Kind::Folder, SkippedItem::Why::Unreadable, errno))
            return false;
        names.clear();
    }
    for (const Name& name : names) {
        if (!walkEntry(fd.get(), name.name.c_str(), name.type))
            return false;
    }
    return m_sink.leaveFolder(opened, fd.get());
}

bool SourceWalker::walkEntry(int folder, const char* name, unsigned char type)
{
    const PathPart pathPart(m_path, name);
    const RelativePart relativePart(m_relative, name);
    if (m_excludedPaths.contains(m_path))
        return true;
    if (m_options.listed)
        m_options.listed(ShownPath(m_path));

    struct stat st = {};
    if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        const int err = errno;
        const WalkItem item{folder, name, m_path, m_relative, st, false};
        return skip(item, kindOf(type),
                    err == ENOENT ? SkippedItem::Why::Vanished : SkippedItem::Why::Unreadable, err);
    }
    if (isExcluded(st))
        return true;
    if (!m_options.rules.isEmpty() &&
        m_options.rules.matches(QByteArray::fromStdString(m_relative), S_ISDIR(st.st_mode))) {
        ++m_excludedByRule;
        return true;
    }
    // A restore's temporary, live or left by a killed one, is never anyone's data.
    if (S_ISREG(st.st_mode) && IsPartialName(name))
        return true;
    const WalkItem item{folder, name, m_path, m_relative, st, false};
    if (m_relative.size() > m_options.longestPath)
        return skip(item, SkippedItem::Kind::Entry, SkippedItem::Why::Unreadable, ENAMETOOLONG);
    if (S_ISDIR(st.st_mode))
        return walkFolder(item);
    if (S_ISREG(st.st_mode))
        return walkFile(item);
    if (S_ISLNK(st.st_mode))
        return walkSymlink(item);
    // Pipes, sockets and devices hold no document, and reading a pipe would hang.
    ++m_specialFiles;
    return true;
}

bool SourceWalker::walkFile(const WalkItem& item)
{
    const LiveDatabase::Role role = m_options.live
                                        ? m_options.live->roleOf(item.folder, item.name, &item.st)
                                        : LiveDatabase::Role::Other;
    if (role == LiveDatabase::Role::Other)
        return m_sink.file(item);
    if (role == LiveDatabase::Role::Companion) {
        return !item.top || fail(QStringLiteral("不能单独%1正在使用的设置数据库的附属文件“%2”")
                                     .arg(m_options.verb, ShownPath(item.path)));
    }
    const DatabaseSnapshot snapshot(*m_options.live, m_options.snapshotFolder);
    if (!snapshot.ok())
        return skip(item, SkippedItem::Kind::File, SkippedItem::Why::NoSnapshot, 0,
                    snapshot.error());
    const WalkItem copy{item.folder,
                        item.name,
                        item.path,
                        item.relative,
                        item.st,
                        item.top,
                        snapshot.path().constData()};
    return m_sink.file(copy);
}

bool SourceWalker::walkSymlink(const WalkItem& item)
{
    std::vector<char> target(static_cast<std::size_t>(std::max<off_t>(item.st.st_size, 255)) + 1);
    for (;;) {
        const ssize_t n = ::readlinkat(item.folder, item.name, target.data(), target.size());
        if (n < 0) {
            const int err = errno;
            if (err == EINVAL)
                return skip(item, SkippedItem::Kind::Link, SkippedItem::Why::Replaced, 0);
            return skip(item, SkippedItem::Kind::Link,
                        err == ENOENT ? SkippedItem::Why::Vanished : SkippedItem::Why::Unreadable,
                        err);
        }
        if (static_cast<std::size_t>(n) < target.size())
            return m_sink.symlink(item, QByteArray(target.data(), n));
        target.resize(target.size() * 2);
    }
}

bool SourceWalker::isExcluded(const struct stat& st) const
{
    return !m_excludedNodes.empty() && m_excludedNodes.contains({st.st_dev, st.st_ino});
}

bool SourceWalker::skip(const WalkItem& item, SkippedItem::Kind kind, SkippedItem::Why why,
                        int errnum, const QString& detail)
{
    SkippedItem skipped;
    skipped.path = QByteArray::fromStdString(item.path);
    skipped.kind = kind;
    skipped.why = why;
    skipped.errnum = errnum;
    skipped.detail = detail;
    if (item.top || isResourceError(errnum) || !m_options.onError || !m_options.onError(skipped))
        return fail(failureText(skipped));
    m_skipped.append(skipped);
    return true;
}

bool SourceWalker::fail(const QString& error)
{
    if (m_error.isEmpty())
        m_error = error;
    return false;
}

QString SourceWalker::failureText(const SkippedItem& item)
{
    const QString path = QFile::decodeName(item.path);
    switch (item.why) {
    case SkippedItem::Why::Vanished:
        return QStringLiteral("无法读取%1“%2”：%3")
            .arg(kindText(item.kind), path, systemErrorText(ENOENT));
    case SkippedItem::Why::Replaced:
        return QStringLiteral("无法读取%1“%2”：它在读取时被替换").arg(kindText(item.kind), path);
    case SkippedItem::Why::NoSnapshot:
        return QStringLiteral("无法读取文件“%1”：%2").arg(path, item.detail);
    case SkippedItem::Why::Unreadable:
        break;
    }
    return QStringLiteral("无法读取%1“%2”：%3")
        .arg(kindText(item.kind), path, systemErrorText(item.errnum));
}
