#include "platform/zip_pack.h"

#include "platform/archive_common.h"
#include "platform/archiver.h"
#include "platform/posix_handles.h"
#include "platform/sys_error.h"
#include "platform/zip_output.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <memory>
#include <set>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using ArchiveCommon::displayPath;
using ArchiveCommon::joinPath;
using ArchiveCommon::pathError;

// Files up to this size are compressed as one job; larger ones in pieces of this size, so
// both cores work on one big file too.
constexpr qsizetype kChunkSize = 1024 * 1024;
// What a piece passes on to the next as dictionary: all that deflate can refer back to.
constexpr qsizetype kHistorySize = 32 * 1024;
// A file that keeps changing is read this often; the last read is what is stored.
constexpr int kMaxReads = 3;
constexpr qsizetype kMaxNameSize = 0xFFFF;

// Below the source nothing is followed: a link is stored as a link.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// O_NONBLOCK: should a pipe have taken the file's place meanwhile, don't hang on it.
constexpr int kFileFlags = O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;

QByteArray absolutePath(const QString& path)
{
    return QFile::encodeName(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
}

// Reads up to size bytes, fewer only at the end of the file; -1 with errno on error.
qsizetype readFully(int fd, char* buffer, qsizetype size)
{
    qsizetype done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, buffer + done, size_t(size - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

bool isAscii(const QByteArray& bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return uchar(c) < 0x80; });
}

// libarchive brings the name and link target of an entry flagged as UTF-8 to NFC. A link
// whose target is not already NFC UTF-8 is therefore stored without the flag, so that its
// target comes back byte for byte.
bool targetKeepsUtf8Flag(const QByteArray& target)
{
    if (isAscii(target))
        return true;
    if (!QByteArrayView(target).isValidUtf8())
        return false;
    const QString text = QString::fromUtf8(target);
    return text.normalized(QString::NormalizationForm_C) == text;
}

// A file is taken as unchanged by a read while its size and times stay.
bool sameVersion(const struct stat& a, const struct stat& b)
{
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
           a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Running out of memory or descriptors is no fault of one file: the pack stops.
bool isResourceError(int errnum)
{
    return errnum == ENOMEM || errnum == EMFILE || errnum == ENFILE;
}

ZipEntry entryFor(const QByteArray& name, const struct stat& st)
{
    ZipEntry entry;
    entry.name = name;
    // A file is stored without setuid and setgid: restored by whoever restores it,
    // it could only keep them for the wrong owner (and the restore refuses them).
    entry.mode = S_ISREG(st.st_mode) ? st.st_mode & ~mode_t(S_ISUID | S_ISGID) : st.st_mode;
    entry.mtime = st.st_mtime;
    return entry;
}

// Where an entry is opened from: a name in an open folder, or for the source itself its
// path, where a link is followed.
struct Place
{
    int folder = AT_FDCWD;
    const char* name = nullptr;
    QByteArray path;
    bool top = false;
};

class ZipPacker
{
public:
    ZipPacker(const QByteArray& archivePath, const TransferOptions& options,
              const ZipPack::ReadHook& afterRead)
        : m_archivePath(archivePath), m_options(options), m_afterRead(afterRead),
          m_progress(options.progress)
    {
        m_progress.startInterval();
    }

    TransferResult run(const QByteArray& source);

private:
    enum class Read
    {
        Whole,   // stored, and the file did not change meanwhile
        Changed, // stored, but the file changed meanwhile
        Skipped,
        Failed, // the pack must stop
    };

    bool writeArchive(int fd, const QByteArray& source, const struct stat& sourceStat);
    bool addPath(const Place& place, const QByteArray& name, const struct stat& st);
    bool addFolder(const Place& place, const QByteArray& name);
    bool addFile(const Place& place, const QByteArray& name);
    bool addLive(const Place& place, const QByteArray& name, LiveDatabase::Role role);
    Read readFile(const Place& place, const QByteArray& name);
    bool addSymlink(const Place& place, const QByteArray& name, const struct stat& st);
    bool isExcluded(const QByteArray& path, const struct stat& st) const;
    bool submit(std::unique_ptr<ZipJob> job);

    // Below the source, what can't be read is left out and listed; the source itself
    // failing fails the pack.
    bool skip(const Place& place, int errnum, const QString& format);
    bool skipReplaced(const Place& place);
    Read unreadable(const Place& place, int errnum, bool begun);
    bool fail(const QString& message);
    bool failErrno(const QString& format, const QByteArray& path, int errnum);
    bool failNotFileOrFolder(const QByteArray& path);
    bool failWrite(int errnum);

    const QByteArray m_archivePath;
    const TransferOptions& m_options;
    const ZipPack::ReadHook& m_afterRead;
    ProgressThrottle<qint64, qint64> m_progress;
    QSet<QByteArray> m_excludedPaths;
    // Excluded folders by identity too, so another spelling of their path is caught.
    std::set<std::pair<dev_t, ino_t>> m_excludedNodes;
    std::unique_ptr<ZipOutput> m_output;
    TransferResult m_result;
    // Every file and folder stored is readable by group and others.
    bool m_allPublic = true;
};

TransferResult ZipPacker::run(const QByteArray& source)
{
    // A link given as the source stands for the folder or file it points to.
    struct stat sourceStat = {};
    if (source.isEmpty() || ::stat(source.constData(), &sourceStat) != 0) {
        failErrno(QStringLiteral("无法读取“%1”：%2"), source, source.isEmpty() ? ENOENT : errno);
        return m_result;
    }
    if (!S_ISDIR(sourceStat.st_mode) && !S_ISREG(sourceStat.st_mode)) {
        failNotFileOrFolder(source);
        return m_result;
    }
    // The archive lets no more group members or others in than the source does
    // (and the umask allows), and none at all unless every entry lets them read it.
    // Private while written: the entries are not all known yet.
    const mode_t shared = 0600 | (sourceStat.st_mode & 0066);
    UniqueFd file(
        ::open(m_archivePath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, shared));
    struct stat created = {};
    if (file.valid() && ::fstat(file.get(), &created) == 0 && (created.st_mode & 0077) != 0)
        ::fchmod(file.get(), 0600);
    if (!file.valid()) {
        failErrno(QStringLiteral("无法创建压缩文件“%1”：%2"), m_archivePath, errno);
        return m_result;
    }

    bool ok = writeArchive(file.get(), source, sourceStat);
    if (m_output) {
        m_result.files = m_output->files();
        m_result.bytes = m_output->bytes();
        m_output.reset();
    }
    if (ok && m_allPublic && (created.st_mode & 0077) != 0)
        ::fchmod(file.get(), created.st_mode & 07777);
    // The caller renames the archive into place next, so its data must be on disk first.
    if (ok && (::fsync(file.get()) != 0 || file.close() != 0))
        ok = failErrno(QStringLiteral("无法写入压缩文件“%1”：%2"), m_archivePath, errno);
    if (!ok) {
        file.close();
        ::unlink(m_archivePath.constData());
    }
    m_progress.flush(m_result.files, m_result.bytes);
    return m_result;
}

bool ZipPacker::writeArchive(int fd, const QByteArray& source, const struct stat& sourceStat)
{
    struct stat own = {};
    if (::fstat(fd, &own) == 0)
        m_excludedNodes.insert({own.st_dev, own.st_ino});
    for (const QString& excluded : m_options.excluded) {
        const QByteArray path = absolutePath(excluded);
        m_excludedPaths.insert(path);
        struct stat st = {};
        if (::stat(path.constData(), &st) == 0)
            m_excludedNodes.insert({st.st_dev, st.st_ino});
    }

    m_output = std::make_unique<ZipOutput>(fd, m_progress);
    const Place top{AT_FDCWD, source.constData(), source, true};
    if (!addPath(top, source.mid(source.lastIndexOf('/') + 1), sourceStat))
        return false;
    return m_output->finish() || failWrite(errno);
}

bool ZipPacker::addPath(const Place& place, const QByteArray& name, const struct stat& st)
{
    if (isExcluded(place.path, st))
        return true;
    // One private file or folder (a .ssh of 0700 in a home of 0755) keeps the whole
    // archive private: anyone who can read the archive can read every entry.
    if ((S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)) && (st.st_mode & 0044) != 0044)
        m_allPublic = false;
    if (S_ISDIR(st.st_mode))
        return addFolder(place, name);
    if (S_ISREG(st.st_mode)) {
        const LiveDatabase::Role role =
            m_options.liveDatabase.roleOf(place.folder, place.name, &st);
        return role == LiveDatabase::Role::Other ? addFile(place, name)
                                                 : addLive(place, name, role);
    }
    if (S_ISLNK(st.st_mode))
        return addSymlink(place, name, st);
    // Sockets, pipes and devices below the source are no documents; they are left out.
    ++m_result.specialFiles;
    return true;
}

bool ZipPacker::addFolder(const Place& place, const QByteArray& name)
{
    const QString cantRead = QStringLiteral("无法读取文件夹“%1”：%2");
    UniqueFd fd(
        ::openat(place.folder, place.name, place.top ? kFolderFlags & ~O_NOFOLLOW : kFolderFlags));
    struct stat st = {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0) {
        if ((errno == ENOTDIR || errno == ELOOP) && !place.top)
            return skipReplaced(place);
        return skip(place, errno, cantRead);
    }
    const DirStream dir(::fdopendir(fd.get()));
    if (!dir)
        return skip(place, errno, cantRead);
    fd.release();

    QList<QByteArray> children;
    for (;;) {
        errno = 0;
        const dirent* item = ::readdir(dir.get());
        if (!item)
            break;
        const QByteArray child(item->d_name);
        if (child != "." && child != "..")
            children.append(child);
    }
    if (errno != 0)
        return skip(place, errno, cantRead);
    std::sort(children.begin(), children.end());

    // "/" as the source has no name of its own: its entries start at the top.
    if (!name.isEmpty()) {
        auto job = std::make_unique<ZipJob>();
        job->entry = entryFor(name + '/', st);
        if (!submit(std::move(job)))
            return false;
    }
    const int folder = ::dirfd(dir.get());
    for (const QByteArray& child : std::as_const(children)) {
        const Place childPlace{folder, child.constData(), joinPath(place.path, child), false};
        const QByteArray childName = name.isEmpty() ? child : name + '/' + child;
        struct stat childStat = {};
        bool ok = true;
        if (::fstatat(folder, child.constData(), &childStat, AT_SYMLINK_NOFOLLOW) != 0)
            ok = skip(childPlace, errno, QStringLiteral("无法读取“%1”：%2"));
        else if (childName.size() >= kMaxNameSize) // a folder's name gets a "/" yet
            ok = skip(childPlace, ENAMETOOLONG, QStringLiteral("无法读取“%1”：%2"));
        else
            ok = addPath(childPlace, childName, childStat);
        if (!ok)
            return false;
    }
    return true;
}

bool ZipPacker::addFile(const Place& place, const QByteArray& name)
{
    for (int read = 1;; ++read) {
        const Read outcome = readFile(place, name);
        if (outcome != Read::Changed)
            return outcome != Read::Failed;
        if (read == kMaxReads) {
            m_result.changed.append(QStringLiteral("“%1”").arg(displayPath(place.path)));
            return true;
        }
        if (!m_output->dropLastEntry())
            return failWrite(errno);
    }
}

// Opening the live settings database or a companion would drop SQLite's locks: the database
// is stored from a snapshot SQLite writes beside the archive, the companions are left out.
bool ZipPacker::addLive(const Place& place, const QByteArray& name, LiveDatabase::Role role)
{
    const QString path = displayPath(place.path);
    if (role == LiveDatabase::Role::Companion)
        return !place.top ||
               fail(QStringLiteral("不能单独打包正在使用的设置数据库的附属文件“%1”").arg(path));
    const QByteArray folder =
        QFile::encodeName(QFileInfo(QFile::decodeName(m_archivePath)).absolutePath());
    const DatabaseSnapshot snapshot(m_options.liveDatabase, folder);
    if (snapshot.ok())
        return addFile({AT_FDCWD, snapshot.path().constData(), place.path, place.top}, name);
    if (place.top)
        return fail(QStringLiteral("无法读取文件“%1”：%2").arg(path, snapshot.error()));
    m_result.skipped.append(QStringLiteral("“%1”：%2").arg(path, snapshot.error()));
    return true;
}

// Stores one read of the file as its entry.
ZipPacker::Read ZipPacker::readFile(const Place& place, const QByteArray& name)
{
    const UniqueFd file(
        ::openat(place.folder, place.name, place.top ? kFileFlags & ~O_NOFOLLOW : kFileFlags));
    struct stat before = {};
    const bool opened = file.valid() && ::fstat(file.get(), &before) == 0;
    if (!opened && (errno != ELOOP || place.top))
        return unreadable(place, errno, false);
    // With O_NOFOLLOW, ELOOP means a link has taken its place.
    if (!opened || !S_ISREG(before.st_mode)) {
        if (place.top) {
            failNotFileOrFolder(place.path);
            return Read::Failed;
        }
        skipReplaced(place);
        return Read::Skipped;
    }

    ZipEntry entry = entryFor(name, before);
    entry.size = quint64(before.st_size);
    const bool store = IsCompressedType(name);
    qint64 remaining = before.st_size;
    qint64 done = 0;
    QByteArray history;
    bool first = true;
    bool shrunk = false;
    for (bool last = false; !last;) {
        const qsizetype size = qsizetype(std::min<qint64>(remaining, kChunkSize));
        auto job = std::make_unique<ZipJob>();
        job->entry = entry;
        job->first = first;
        job->last = size == remaining;
        if (store)
            job->kind = ZipJob::Kind::Store;
        else
            job->kind = first && job->last ? ZipJob::Kind::Whole : ZipJob::Kind::Chunk;
        job->history = job->kind == ZipJob::Kind::Chunk ? history.size() : 0;
        job->input = QByteArray(job->history + size, Qt::Uninitialized);
        std::copy_n(history.constData(), job->history, job->input.data());
        const qsizetype got = readFully(file.get(), job->input.data() + job->history, size);
        if (got < 0)
            return unreadable(place, errno, !first);
        if (got < size) {
            // Shorter than it was: this read ends here.
            job->input.truncate(job->history + got);
            job->last = shrunk = true;
        } else if (job->last) {
            // One read past the size: a read error there is still an unreadable file (files
            // in /proc say size 0 and fail only when read).
            char probe = 0;
            if (readFully(file.get(), &probe, 1) < 0)
                return unreadable(place, errno, !first);
        }
        if (first && got == 0)
            job->kind = ZipJob::Kind::Ready;
        if (job->kind == ZipJob::Kind::Chunk && !job->last) {
            const qsizetype kept = std::min(size, kHistorySize);
            history = QByteArray(job->data() + size - kept, kept);
        }
        remaining -= got;
        done += got;
        first = false;
        last = job->last;
        if (!submit(std::move(job)))
            return Read::Failed;
        if (m_afterRead)
            m_afterRead(place.path, done);
    }
    struct stat after = {};
    if (::fstat(file.get(), &after) != 0)
        return unreadable(place, errno, true);
    return shrunk || !sameVersion(before, after) ? Read::Changed : Read::Whole;
}

bool ZipPacker::addSymlink(const Place& place, const QByteArray& name, const struct stat& st)
{
    QByteArray target(PATH_MAX, Qt::Uninitialized);
    const ssize_t length =
        ::readlinkat(place.folder, place.name, target.data(), size_t(target.size()));
    if (length < 0) {
        return errno == EINVAL ? skipReplaced(place)
                               : skip(place, errno, QStringLiteral("无法读取符号链接“%1”：%2"));
    }
    if (length >= target.size())
        return skip(place, ENAMETOOLONG, QStringLiteral("无法读取符号链接“%1”：%2"));
    target.truncate(length);
    auto job = std::make_unique<ZipJob>();
    job->kind = ZipJob::Kind::Store;
    job->entry = entryFor(name, st);
    job->entry.rawName = !targetKeepsUtf8Flag(target);
    // The target is the entry's data, kept byte for byte: no name rules apply to it.
    job->input = target;
    job->entry.size = quint64(job->input.size());
    return submit(std::move(job));
}

bool ZipPacker::isExcluded(const QByteArray& path, const struct stat& st) const
{
    return m_excludedPaths.contains(path) || m_excludedNodes.contains({st.st_dev, st.st_ino});
}

bool ZipPacker::submit(std::unique_ptr<ZipJob> job)
{
    return m_output->submit(std::move(job)) || failWrite(errno);
}

bool ZipPacker::skip(const Place& place, int errnum, const QString& format)
{
    if (place.top || isResourceError(errnum))
        return failErrno(format, place.path, errnum);
    const QString reason =
        errnum == ENOENT ? QStringLiteral("已在备份过程中被删除") : systemErrorText(errnum);
    m_result.skipped.append(QStringLiteral("“%1”：%2").arg(displayPath(place.path), reason));
    return true;
}

// It was something else when its folder was listed.
bool ZipPacker::skipReplaced(const Place& place)
{
    m_result.skipped.append(
        QStringLiteral("“%1”：已在备份过程中被替换").arg(displayPath(place.path)));
    return true;
}

ZipPacker::Read ZipPacker::unreadable(const Place& place, int errnum, bool begun)
{
    if (begun && !m_output->dropLastEntry()) {
        failWrite(errno);
        return Read::Failed;
    }
    const bool skipped = skip(place, errnum, QStringLiteral("无法读取文件“%1”：%2"));
    return skipped ? Read::Skipped : Read::Failed;
}

bool ZipPacker::fail(const QString& message)
{
    return ArchiveCommon::fail(m_result, message);
}

bool ZipPacker::failErrno(const QString& format, const QByteArray& path, int errnum)
{
    return fail(pathError(format, path, errnum));
}

bool ZipPacker::failNotFileOrFolder(const QByteArray& path)
{
    return fail(QStringLiteral("无法打包“%1”：它既不是文件也不是文件夹").arg(displayPath(path)));
}

bool ZipPacker::failWrite(int errnum)
{
    return fail(pathError(QStringLiteral("无法写入压缩文件“%1”：%2"), m_archivePath, errnum));
}

} // namespace

namespace Archiver {

TransferResult PackZip(const QString& source, const QString& archivePath,
                       const TransferOptions& options)
{
    return ZipPack::Pack(source, archivePath, options, {});
}

} // namespace Archiver

namespace ZipPack {

TransferResult Pack(const QString& source, const QString& archivePath,
                    const TransferOptions& options, const ReadHook& afterRead)
{
    const QByteArray sourcePath = source.isEmpty() ? QByteArray() : absolutePath(source);
    return ZipPacker(QFile::encodeName(archivePath), options, afterRead).run(sourcePath);
}

} // namespace ZipPack
