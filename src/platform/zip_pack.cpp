#include "platform/archiver.h"

#include "platform/archive_common.h"
#include "platform/posix_handles.h"
#include "platform/zip_deflate.h"
#include "platform/zip_writer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <memory>
#include <set>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zlib.h>

namespace {

using ArchiveCommon::displayPath;
using ArchiveCommon::joinPath;
using ArchiveCommon::pathError;

// Files up to this size are compressed as one job; larger ones in pieces of this size, so
// both cores work on one big file too.
constexpr qsizetype kChunkSize = 1024 * 1024;
// What a piece passes on to the next as dictionary: all that deflate can refer back to.
constexpr qsizetype kHistorySize = 32 * 1024;
// Bounds the memory of a pack: data read but not yet written out, besides which its
// compressed form takes about as much again.
constexpr qsizetype kMaxPendingBytes = 8 * 1024 * 1024;
constexpr qsizetype kMaxPendingJobs = 4096;
constexpr int kMaxThreads = 8;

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

bool hasCompressedType(const QByteArray& name)
{
    static constexpr std::array<std::string_view, 44> kExtensions{
        "jpg", "jpeg", "png",  "gif",  "webp", "heic", "heif", "avif", "mp3", "m4a",  "aac",
        "ogg", "opus", "flac", "wma",  "mp4",  "m4v",  "mkv",  "avi",  "mov", "webm", "wmv",
        "flv", "zip",  "rar",  "7z",   "gz",   "tgz",  "bz2",  "xz",   "zst", "lz4",  "lzma",
        "cab", "jar",  "apk",  "docx", "xlsx", "pptx", "odt",  "ods",  "odp", "epub", "pdf"};
    const qsizetype dot = name.lastIndexOf('.');
    if (dot < 0 || name.indexOf('/', dot) >= 0)
        return false;
    const QByteArray extension = name.mid(dot + 1).toLower();
    const std::string_view view(extension.constData(), size_t(extension.size()));
    return std::find(kExtensions.begin(), kExtensions.end(), view) != kExtensions.end();
}

// Gives names that are not valid UTF-8 U+FFFD for the bad bytes: the ZIP stays readable
// everywhere, such a name just does not come back byte for byte.
QByteArray entryName(const QByteArray& name)
{
    return QByteArrayView(name).isValidUtf8() ? name : QString::fromUtf8(name).toUtf8();
}

ZipEntry entryFor(const QByteArray& name, const struct stat& st)
{
    ZipEntry entry;
    entry.name = entryName(name);
    entry.mode = st.st_mode;
    entry.mtime = st.st_mtime;
    return entry;
}

class ZipPacker
{
public:
    ZipPacker(const QByteArray& archivePath, const TransferOptions& options)
        : m_archivePath(archivePath), m_options(options), m_progress(options.progress)
    {
        m_progress.startInterval();
    }

    TransferResult run(const QByteArray& source);

private:
    bool writeArchive(int fd, const QByteArray& source, const struct stat& sourceStat);
    bool addPath(const QByteArray& path, const QByteArray& name, const struct stat& st);
    bool addFolder(const QByteArray& path, const QByteArray& name, const struct stat& st);
    bool addFile(const QByteArray& path, const QByteArray& name);
    bool addSymlink(const QByteArray& path, const QByteArray& name, const struct stat& st);
    bool isExcluded(const QByteArray& path, const struct stat& st) const;
    bool submit(std::unique_ptr<ZipJob> job);
    bool writeJob(const ZipJob& job);

    bool fail(const QString& message);
    bool failErrno(const QString& format, const QByteArray& path);
    bool failChanged(const QByteArray& path);
    bool failWrite(int errnum);

    const QByteArray m_archivePath;
    const TransferOptions& m_options;
    ProgressThrottle<qint64, qint64> m_progress;
    QSet<QByteArray> m_excludedPaths;
    // Excluded folders by identity too, so another spelling of their path is caught.
    std::set<std::pair<dev_t, ino_t>> m_excludedNodes;
    std::unique_ptr<ZipWriter> m_writer;
    std::unique_ptr<ZipDeflatePipeline> m_pipeline;
    quint32 m_crc = 0; // of the entry being written, so far
    TransferResult m_result;
};

TransferResult ZipPacker::run(const QByteArray& source)
{
    // A link given as the source stands for the folder or file it points to.
    struct stat sourceStat = {};
    if (source.isEmpty() || ::stat(source.constData(), &sourceStat) != 0) {
        if (source.isEmpty())
            errno = ENOENT;
        failErrno(QStringLiteral("无法读取“%1”：%2"), source);
        return m_result;
    }
    UniqueFd file(::open(m_archivePath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!file.valid()) {
        failErrno(QStringLiteral("无法创建压缩文件“%1”：%2"), m_archivePath);
        return m_result;
    }

    bool ok = writeArchive(file.get(), source, sourceStat);
    // The compressing threads stop before the jobs they work on go away.
    m_pipeline.reset();
    // The caller renames the archive into place next, so its data must be on disk first.
    if (ok && (::fsync(file.get()) != 0 || file.close() != 0))
        ok = failErrno(QStringLiteral("无法写入压缩文件“%1”：%2"), m_archivePath);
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

    m_writer = std::make_unique<ZipWriter>(fd);
    m_pipeline = std::make_unique<ZipDeflatePipeline>(
        std::clamp(QThread::idealThreadCount(), 1, kMaxThreads));
    const QByteArray name = source.mid(source.lastIndexOf('/') + 1);
    if (!addPath(source, name, sourceStat))
        return false;
    while (const std::unique_ptr<ZipJob> job = m_pipeline->takeFinished(true)) {
        if (!writeJob(*job))
            return false;
    }
    if (!m_writer->finish())
        return failWrite(errno);
    return true;
}

bool ZipPacker::addPath(const QByteArray& path, const QByteArray& name, const struct stat& st)
{
    if (isExcluded(path, st))
        return true;
    if (S_ISDIR(st.st_mode))
        return addFolder(path, name, st);
    if (S_ISREG(st.st_mode))
        return addFile(path, name);
    if (S_ISLNK(st.st_mode))
        return addSymlink(path, name, st);
    // Sockets, pipes and devices are no documents; they are left out.
    return true;
}

bool ZipPacker::addFolder(const QByteArray& path, const QByteArray& name, const struct stat& st)
{
    // "/" as the source has no name of its own: its entries start at the top.
    if (!name.isEmpty()) {
        auto job = std::make_unique<ZipJob>();
        job->entry = entryFor(name + '/', st);
        if (!submit(std::move(job)))
            return false;
    }

    QList<QByteArray> children;
    {
        const DirStream dir(::opendir(path.constData()));
        if (!dir)
            return failErrno(QStringLiteral("无法读取文件夹“%1”：%2"), path);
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
            return failErrno(QStringLiteral("无法读取文件夹“%1”：%2"), path);
    }
    std::sort(children.begin(), children.end());

    for (const QByteArray& child : std::as_const(children)) {
        const QByteArray childPath = joinPath(path, child);
        struct stat childStat = {};
        if (::lstat(childPath.constData(), &childStat) != 0)
            return failErrno(QStringLiteral("无法读取“%1”：%2"), childPath);
        if (!addPath(childPath, name.isEmpty() ? child : name + '/' + child, childStat))
            return false;
    }
    return true;
}

bool ZipPacker::addFile(const QByteArray& path, const QByteArray& name)
{
    // O_NONBLOCK: should a pipe have taken the file's place meanwhile, don't hang on it.
    const UniqueFd file(::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat st = {};
    if (!file.valid() || ::fstat(file.get(), &st) != 0)
        return failErrno(QStringLiteral("无法读取文件“%1”：%2"), path);
    if (!S_ISREG(st.st_mode))
        return failChanged(path);

    ZipEntry entry = entryFor(name, st);
    entry.size = quint64(st.st_size);
    const bool store = hasCompressedType(name);
    // Exactly the size in the header is stored; a file that grows meanwhile is cut there.
    qint64 remaining = st.st_size;
    QByteArray history;
    bool first = true;
    do {
        const qsizetype size = qsizetype(std::min<qint64>(remaining, kChunkSize));
        auto job = std::make_unique<ZipJob>();
        job->entry = entry;
        job->first = first;
        job->last = size == remaining;
        if (size == 0)
            job->kind = ZipJob::Kind::Ready;
        else if (store)
            job->kind = ZipJob::Kind::Store;
        else
            job->kind = first && job->last ? ZipJob::Kind::Whole : ZipJob::Kind::Chunk;
        job->history = job->kind == ZipJob::Kind::Chunk ? history.size() : 0;
        job->input = QByteArray(job->history + size, Qt::Uninitialized);
        std::copy_n(history.constData(), job->history, job->input.data());
        const qsizetype got = readFully(file.get(), job->input.data() + job->history, size);
        if (got < 0)
            return failErrno(QStringLiteral("无法读取文件“%1”：%2"), path);
        if (got < size)
            return failChanged(path);
        if (job->kind == ZipJob::Kind::Chunk && !job->last) {
            const qsizetype kept = std::min(size, kHistorySize);
            history = QByteArray(job->data() + size - kept, kept);
        }
        if (job->last) {
            // One read past the size: a read error there is still an unreadable file (files
            // in /proc say size 0 and fail only when read).
            char probe = 0;
            if (readFully(file.get(), &probe, 1) < 0)
                return failErrno(QStringLiteral("无法读取文件“%1”：%2"), path);
        }
        remaining -= size;
        first = false;
        if (!submit(std::move(job)))
            return false;
    } while (remaining > 0);
    return true;
}

bool ZipPacker::addSymlink(const QByteArray& path, const QByteArray& name, const struct stat& st)
{
    QByteArray target(PATH_MAX, Qt::Uninitialized);
    const ssize_t length = ::readlink(path.constData(), target.data(), size_t(target.size()));
    if (length < 0)
        return failErrno(QStringLiteral("无法读取符号链接“%1”：%2"), path);
    if (length >= target.size())
        return failChanged(path);
    target.truncate(length);
    auto job = std::make_unique<ZipJob>();
    job->kind = ZipJob::Kind::Store;
    job->entry = entryFor(name, st);
    // The target is the entry's data, kept byte for byte: no name rules apply to it.
    job->input = target;
    job->entry.size = quint64(job->input.size());
    return submit(std::move(job));
}

bool ZipPacker::isExcluded(const QByteArray& path, const struct stat& st) const
{
    return m_excludedPaths.contains(path) || m_excludedNodes.contains({st.st_dev, st.st_ino});
}

// Hands a job to the compressing threads and writes out whatever is done by now, waiting
// only while too much is in the works.
bool ZipPacker::submit(std::unique_ptr<ZipJob> job)
{
    m_pipeline->submit(std::move(job));
    for (;;) {
        const bool full = m_pipeline->pendingBytes() > kMaxPendingBytes ||
                          m_pipeline->pendingJobs() > kMaxPendingJobs;
        const std::unique_ptr<ZipJob> done = m_pipeline->takeFinished(full);
        if (!done)
            return true;
        if (!writeJob(*done))
            return false;
    }
}

bool ZipPacker::writeJob(const ZipJob& job)
{
    if (job.failed)
        return failWrite(ENOMEM);
    const char* data = job.deflated ? job.output.constData() : job.data();
    const qsizetype size = job.deflated ? job.output.size() : job.dataSize();
    if (job.first) {
        ZipEntry entry = job.entry;
        entry.method = job.deflated ? 8 : 0;
        if (!m_writer->beginEntry(entry))
            return failWrite(errno);
        m_crc = job.crc;
    } else {
        m_crc = quint32(crc32_combine(m_crc, job.crc, job.dataSize()));
    }
    if (!m_writer->writeData(data, size))
        return failWrite(errno);
    if (job.last && !m_writer->endEntry(m_crc))
        return failWrite(errno);

    if (S_ISREG(job.entry.mode))
        m_result.bytes += job.dataSize();
    if (job.last && !S_ISDIR(job.entry.mode))
        ++m_result.files;
    m_progress.update(m_result.files, m_result.bytes);
    return true;
}

bool ZipPacker::fail(const QString& message)
{
    return ArchiveCommon::fail(m_result, message);
}

bool ZipPacker::failErrno(const QString& format, const QByteArray& path)
{
    return fail(pathError(format, path, errno));
}

bool ZipPacker::failChanged(const QByteArray& path)
{
    return fail(QStringLiteral("文件“%1”在打包过程中被改动").arg(displayPath(path)));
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
    const QByteArray sourcePath = source.isEmpty() ? QByteArray() : absolutePath(source);
    return ZipPacker(QFile::encodeName(archivePath), options).run(sourcePath);
}

} // namespace Archiver
