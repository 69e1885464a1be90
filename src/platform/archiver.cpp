#include "platform/archiver.h"

#include "platform/sys_error.h"
#include "platform/zip_deflate.h"
#include "platform/zip_writer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QThread>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zlib.h>

namespace {

// Archives are read in blocks of this size.
constexpr qsizetype kBlockSize = 1024 * 1024;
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
constexpr qint64 kProgressIntervalMs = 100;

struct ArchiveWriteFree
{
    void operator()(archive* a) const { archive_write_free(a); }
};
struct ArchiveReadFree
{
    void operator()(archive* a) const { archive_read_free(a); }
};
struct DirClose
{
    void operator()(DIR* d) const { ::closedir(d); }
};
struct MallocFree
{
    void operator()(char* p) const { std::free(p); }
};
using WriteArchive = std::unique_ptr<archive, ArchiveWriteFree>;
using ReadArchive = std::unique_ptr<archive, ArchiveReadFree>;
using Dir = std::unique_ptr<DIR, DirClose>;

// Owns a POSIX file descriptor.
class FileHandle
{
public:
    explicit FileHandle(int fd) : m_fd(fd) {}
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle() { close(); }

    int get() const { return m_fd; }
    bool isOpen() const { return m_fd >= 0; }
    // Returns close()'s result: some file systems report a failed write only here.
    int close() { return m_fd >= 0 ? ::close(std::exchange(m_fd, -1)) : 0; }

private:
    int m_fd;
};

// Passes running totals on, at most every kProgressIntervalMs, and once at the end.
class Progress
{
public:
    explicit Progress(const ProgressCallback& callback) : m_callback(callback) { m_timer.start(); }

    void update(const TransferResult& totals)
    {
        if (m_callback && m_timer.hasExpired(kProgressIntervalMs)) {
            m_timer.restart();
            m_callback(totals.files, totals.bytes);
        }
    }
    void finish(const TransferResult& totals) const
    {
        if (m_callback)
            m_callback(totals.files, totals.bytes);
    }

private:
    const ProgressCallback& m_callback;
    QElapsedTimer m_timer;
};

QString displayPath(const QByteArray& path)
{
    return QFile::decodeName(path);
}

QByteArray absolutePath(const QString& path)
{
    return QFile::encodeName(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
}

QByteArray joinPath(const QByteArray& folder, const QByteArray& name)
{
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

// libarchive reports a damaged archive as EILSEQ and its own refusals as EINVAL or -1;
// anything else came from the system.
bool isSystemError(int errnum)
{
    return errnum > 0 && errnum != EILSEQ && errnum != EINVAL;
}

// The reason libarchive gives for its last error, in Chinese where it is a system error.
QString archiveReason(archive* a)
{
    const int errnum = archive_errno(a);
    if (isSystemError(errnum))
        return systemErrorText(errnum);
    const char* text = archive_error_string(a);
    return text ? QString::fromLocal8Bit(text) : QStringLiteral("未知错误");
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
    {}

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
    Progress m_progress;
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
    FileHandle file(
        ::open(m_archivePath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!file.isOpen()) {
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
    m_progress.finish(m_result);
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
        const Dir dir(::opendir(path.constData()));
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
    const FileHandle file(::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat st = {};
    if (!file.isOpen() || ::fstat(file.get(), &st) != 0)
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
    m_progress.update(m_result);
    return true;
}

bool ZipPacker::fail(const QString& message)
{
    if (m_result.error.isEmpty())
        m_result.error = message;
    return false;
}

bool ZipPacker::failErrno(const QString& format, const QByteArray& path)
{
    const int errnum = errno;
    return fail(format.arg(displayPath(path), systemErrorText(errnum)));
}

bool ZipPacker::failChanged(const QByteArray& path)
{
    return fail(QStringLiteral("文件“%1”在打包过程中被改动").arg(displayPath(path)));
}

bool ZipPacker::failWrite(int errnum)
{
    return fail(QStringLiteral("无法写入压缩文件“%1”：%2")
                    .arg(displayPath(m_archivePath), systemErrorText(errnum)));
}

enum class EntryPath
{
    Inside,
    Empty,
    Outside
};

// Judges an entry name before it is joined to the destination.
EntryPath classify(std::string_view name)
{
    if (name.starts_with('/'))
        return EntryPath::Outside;
    bool named = false;
    size_t start = 0;
    while (start <= name.size()) {
        const size_t end = std::min(name.find('/', start), name.size());
        const std::string_view part = name.substr(start, end - start);
        if (part == "..")
            return EntryPath::Outside;
        if (!part.empty() && part != ".")
            named = true;
        start = end + 1;
    }
    return named ? EntryPath::Inside : EntryPath::Empty;
}

class Extractor
{
public:
    Extractor(const QByteArray& archivePath, const TransferOptions& options)
        : m_archivePath(archivePath), m_progress(options.progress)
    {}

    TransferResult run(const QByteArray& destination);

private:
    bool prepare(int fd, const QByteArray& destination);
    bool extractAll();
    bool copyData(const QByteArray& target);

    bool fail(const QString& message);
    bool failRead();
    bool failWrite(const QByteArray& target);
    void refuse(const QByteArray& name);

    const QByteArray m_archivePath;
    Progress m_progress;
    QByteArray m_root; // the destination, without symbolic links in it
    ReadArchive m_reader;
    WriteArchive m_writer;
    QByteArray m_entryName; // the entry being extracted, as named in the archive
    bool m_sawEntry = false;
    TransferResult m_result;
};

TransferResult Extractor::run(const QByteArray& destination)
{
    const FileHandle file(::open(m_archivePath.constData(), O_RDONLY | O_CLOEXEC));
    struct stat st = {};
    if (!file.isOpen() || ::fstat(file.get(), &st) != 0) {
        const int errnum = errno;
        fail(QStringLiteral("无法打开压缩文件“%1”：%2")
                 .arg(displayPath(m_archivePath), systemErrorText(errnum)));
        return m_result;
    }
    if (S_ISDIR(st.st_mode)) {
        fail(QStringLiteral("无法打开压缩文件“%1”：%2")
                 .arg(displayPath(m_archivePath), systemErrorText(EISDIR)));
        return m_result;
    }
    if (prepare(file.get(), destination))
        extractAll();
    // Done with the archive before its descriptor closes.
    m_writer.reset();
    m_reader.reset();
    m_progress.finish(m_result);
    return m_result;
}

bool Extractor::prepare(int fd, const QByteArray& destination)
{
    std::error_code error;
    struct stat st = {};
    if (destination.isEmpty())
        error = std::make_error_code(std::errc::no_such_file_or_directory);
    else if (::stat(destination.constData(), &st) == 0 && !S_ISDIR(st.st_mode))
        error = std::make_error_code(std::errc::file_exists);
    else
        std::filesystem::create_directories(destination.toStdString(), error);
    if (error) {
        return fail(QStringLiteral("无法创建文件夹“%1”：%2")
                        .arg(displayPath(destination), systemErrorText(error.value())));
    }
    // libarchive's symlink guard checks every component of the paths it is given, so the
    // destination itself must be free of links (a linked home folder is common).
    const std::unique_ptr<char, MallocFree> real(::realpath(destination.constData(), nullptr));
    if (!real) {
        const int errnum = errno;
        return fail(QStringLiteral("无法打开文件夹“%1”：%2")
                        .arg(displayPath(destination), systemErrorText(errnum)));
    }
    m_root = real.get();

    m_reader.reset(archive_read_new());
    m_writer.reset(archive_write_disk_new());
    if (!m_reader || !m_writer) {
        return fail(QStringLiteral("无法打开压缩文件“%1”：%2")
                        .arg(displayPath(m_archivePath), systemErrorText(ENOMEM)));
    }
    archive_read_support_format_zip(m_reader.get());
    archive_read_support_format_rar(m_reader.get());
    archive_read_support_format_rar5(m_reader.get());
    if (archive_read_open_fd(m_reader.get(), fd, kBlockSize) != ARCHIVE_OK)
        return failRead();

    // Owners are not restored: the files belong to whoever restores them.
    // ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS can't be used, every path given here is absolute
    // (destination prefixed); absolute entry names are refused before that.
    archive_write_disk_set_options(m_writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                       ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                       ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    return true;
}

bool Extractor::extractAll()
{
    archive* const reader = m_reader.get();
    archive* const writer = m_writer.get();
    for (;;) {
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(reader, &entry);
        if (status == ARCHIVE_EOF)
            break;
        if (status < ARCHIVE_WARN)
            return failRead();
        m_sawEntry = true;

        const char* name = archive_entry_pathname(entry);
        m_entryName = name;
        if (!name) {
            fail(QStringLiteral("压缩文件中有文件名无法识别的项，已跳过"));
            continue;
        }
        const EntryPath kind = classify(name);
        if (kind == EntryPath::Empty)
            continue;
        const char* hardlink = archive_entry_hardlink(entry);
        if (kind == EntryPath::Outside || (hardlink && classify(hardlink) != EntryPath::Inside)) {
            refuse(m_entryName);
            continue;
        }
        if (archive_entry_is_encrypted(entry)) {
            fail(QStringLiteral("压缩文件中的“%1”已加密，无法解压").arg(displayPath(m_entryName)));
            continue;
        }

        const QByteArray target = joinPath(m_root, m_entryName);
        archive_entry_copy_pathname(entry, target.constData());
        if (hardlink)
            archive_entry_copy_hardlink(entry, joinPath(m_root, hardlink).constData());
        const int written = archive_write_header(writer, entry);
        if (written < ARCHIVE_WARN) {
            // Without a system error, libarchive's guard refused the path: it leads through
            // a symbolic link. Skip it and carry on with the rest.
            if (written != ARCHIVE_FATAL && archive_errno(writer) <= 0) {
                refuse(m_entryName);
                continue;
            }
            return failWrite(target);
        }
        if (!copyData(target))
            return false;
        if (archive_write_finish_entry(writer) < ARCHIVE_WARN)
            return failWrite(target);
        if (archive_entry_filetype(entry) != AE_IFDIR)
            ++m_result.files;
        m_progress.update(m_result);
    }
    // Folder times and permissions are set only now, after their contents.
    if (archive_write_close(writer) < ARCHIVE_WARN)
        return failWrite(m_root);
    return m_result.ok();
}

bool Extractor::copyData(const QByteArray& target)
{
    archive* const reader = m_reader.get();
    for (;;) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const int status = archive_read_data_block(reader, &block, &size, &offset);
        if (status == ARCHIVE_EOF)
            return true;
        if (status < ARCHIVE_WARN)
            return failRead();
        // A short write (a full disk) comes back as a mere warning.
        if (archive_write_data_block(m_writer.get(), block, size, offset) != ARCHIVE_OK)
            return failWrite(target);
        m_result.bytes += qint64(size);
        m_progress.update(m_result);
    }
}

bool Extractor::fail(const QString& message)
{
    if (m_result.error.isEmpty())
        m_result.error = message;
    return false;
}

bool Extractor::failRead()
{
    archive* const reader = m_reader.get();
    const int errnum = archive_errno(reader);
    const QString archivePath = displayPath(m_archivePath);
    if (isSystemError(errnum)) {
        return fail(
            QStringLiteral("无法读取压缩文件“%1”：%2").arg(archivePath, systemErrorText(errnum)));
    }
    if (!m_sawEntry)
        return fail(
            QStringLiteral("压缩文件已损坏，或者不是 ZIP 或 RAR 格式：“%1”").arg(archivePath));
    return fail(QStringLiteral("压缩文件已损坏：“%1”中的“%2”无法读取")
                    .arg(archivePath, displayPath(m_entryName)));
}

bool Extractor::failWrite(const QByteArray& target)
{
    return fail(
        QStringLiteral("无法写入“%1”：%2").arg(displayPath(target), archiveReason(m_writer.get())));
}

void Extractor::refuse(const QByteArray& name)
{
    fail(QStringLiteral("压缩文件中含有不安全的路径“%1”，已拒绝解压").arg(displayPath(name)));
}

} // namespace

namespace Archiver {

TransferResult PackZip(const QString& source, const QString& archivePath,
                       const TransferOptions& options)
{
    const QByteArray sourcePath = source.isEmpty() ? QByteArray() : absolutePath(source);
    return ZipPacker(QFile::encodeName(archivePath), options).run(sourcePath);
}

TransferResult Extract(const QString& archivePath, const QString& destination,
                       const TransferOptions& options)
{
    const QByteArray destinationPath =
        destination.isEmpty() ? QByteArray() : QFile::encodeName(destination);
    return Extractor(QFile::encodeName(archivePath), options).run(destinationPath);
}

} // namespace Archiver
