#include "platform/archiver.h"

#include "platform/archive_common.h"
#include "platform/posix_handles.h"
#include "platform/sys_error.h"

#include <QFile>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

using ArchiveCommon::displayPath;
using ArchiveCommon::joinPath;
using ArchiveCommon::pathError;

// Archives are read in blocks of this size.
constexpr qsizetype kBlockSize = 1024 * 1024;

struct ArchiveWriteFree
{
    void operator()(archive* a) const { archive_write_free(a); }
};
struct ArchiveReadFree
{
    void operator()(archive* a) const { archive_read_free(a); }
};
struct MallocFree
{
    void operator()(char* p) const { std::free(p); }
};
using WriteArchive = std::unique_ptr<archive, ArchiveWriteFree>;
using ReadArchive = std::unique_ptr<archive, ArchiveReadFree>;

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
    {
        m_progress.startInterval();
    }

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
    ProgressThrottle<qint64, qint64> m_progress;
    QByteArray m_root; // the destination, without symbolic links in it
    ReadArchive m_reader;
    WriteArchive m_writer;
    QByteArray m_entryName; // the entry being extracted, as named in the archive
    bool m_sawEntry = false;
    TransferResult m_result;
};

TransferResult Extractor::run(const QByteArray& destination)
{
    const UniqueFd file(::open(m_archivePath.constData(), O_RDONLY | O_CLOEXEC));
    struct stat st = {};
    if (!file.valid() || ::fstat(file.get(), &st) != 0) {
        fail(pathError(QStringLiteral("无法打开压缩文件“%1”：%2"), m_archivePath, errno));
        return m_result;
    }
    if (S_ISDIR(st.st_mode)) {
        fail(pathError(QStringLiteral("无法打开压缩文件“%1”：%2"), m_archivePath, EISDIR));
        return m_result;
    }
    if (prepare(file.get(), destination))
        extractAll();
    // Done with the archive before its descriptor closes.
    m_writer.reset();
    m_reader.reset();
    m_progress.flush(m_result.files, m_result.bytes);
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
        return fail(
            pathError(QStringLiteral("无法创建文件夹“%1”：%2"), destination, error.value()));
    }
    // libarchive's symlink guard checks every component of the paths it is given, so the
    // destination itself must be free of links (a linked home folder is common).
    const std::unique_ptr<char, MallocFree> real(::realpath(destination.constData(), nullptr));
    if (!real)
        return fail(pathError(QStringLiteral("无法打开文件夹“%1”：%2"), destination, errno));
    m_root = real.get();

    m_reader.reset(archive_read_new());
    m_writer.reset(archive_write_disk_new());
    if (!m_reader || !m_writer)
        return fail(pathError(QStringLiteral("无法打开压缩文件“%1”：%2"), m_archivePath, ENOMEM));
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
        m_progress.update(m_result.files, m_result.bytes);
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
        m_progress.update(m_result.files, m_result.bytes);
    }
}

bool Extractor::fail(const QString& message)
{
    return ArchiveCommon::fail(m_result, message);
}

bool Extractor::failRead()
{
    archive* const reader = m_reader.get();
    const int errnum = archive_errno(reader);
    if (isSystemError(errnum))
        return fail(pathError(QStringLiteral("无法读取压缩文件“%1”：%2"), m_archivePath, errnum));
    const QString archivePath = displayPath(m_archivePath);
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

TransferResult Extract(const QString& archivePath, const QString& destination,
                       const TransferOptions& options)
{
    const QByteArray destinationPath =
        destination.isEmpty() ? QByteArray() : QFile::encodeName(destination);
    return Extractor(QFile::encodeName(archivePath), options).run(destinationPath);
}

} // namespace Archiver
