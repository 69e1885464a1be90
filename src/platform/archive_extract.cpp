#include "platform/archiver.h"

#include "platform/archive_common.h"
#include "platform/extract_tree.h"
#include "platform/posix_handles.h"
#include "platform/sys_error.h"
#include "platform/utf8_locale.h"
#include "platform/zip_directory.h"

#include <QFile>

#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using ArchiveCommon::displayPath;
using ArchiveCommon::pathError;
using Parts = ExtractTree::Parts;
using Times = std::array<timespec, 2>;

// Archives are read in blocks of this size.
constexpr qsizetype kBlockSize = 1024 * 1024;

struct ArchiveReadFree
{
    void operator()(archive* a) const { archive_read_free(a); }
};
using ReadArchive = std::unique_ptr<archive, ArchiveReadFree>;

// libarchive reports a damaged archive as EILSEQ and its own refusals as EINVAL or -1;
// anything else came from the system.
bool isSystemError(int errnum)
{
    return errnum > 0 && errnum != EILSEQ && errnum != EINVAL;
}

// libarchive says only in its message that it can't decode a method (Deflate64, say).
bool isUnsupportedMethod(archive* a)
{
    const QByteArray text = QByteArray(archive_error_string(a)).toLower();
    return text.contains("compression method") &&
           (text.contains("unsupported") || text.contains("not supported"));
}

enum class EntryPath
{
    Inside,
    Empty,
    Outside
};

// Splits an entry name into the names below the destination.
EntryPath split(const QByteArray& name, Parts& parts)
{
    parts.clear();
    if (name.startsWith('/'))
        return EntryPath::Outside;
    for (const QByteArray& part : name.split('/')) {
        if (part == "..")
            return EntryPath::Outside;
        if (!part.isEmpty() && part != ".")
            parts.append(part);
    }
    return parts.isEmpty() ? EntryPath::Empty : EntryPath::Inside;
}

Times entryTimes(archive_entry* entry)
{
    Times times = {timespec{0, UTIME_OMIT}, timespec{0, UTIME_OMIT}};
    if (archive_entry_atime_is_set(entry))
        times[0] = {archive_entry_atime(entry), archive_entry_atime_nsec(entry)};
    if (archive_entry_mtime_is_set(entry))
        times[1] = {archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)};
    return times;
}

// Folders get their mode and times after their contents, or writing them would change them.
struct FolderAttributes
{
    Parts parts;
    mode_t mode = 0;
    Times times;
};

class Extractor
{
public:
    Extractor(const QByteArray& archivePath, const TransferOptions& options)
        : m_archivePath(archivePath), m_followTopLink(QFile::encodeName(options.followTopLink)),
          m_live(options.liveDatabase), m_progress(options.progress)
    {
        m_progress.startInterval();
    }

    TransferResult run(const QByteArray& destination);

private:
    bool prepare(const QByteArray& destination);
    bool openReader(int fd);
    bool extractAll(int fd);
    bool checkDirectory(int fd);
    // These return false when the extraction must stop; an entry that is skipped only
    // records why.
    bool extractEntry(archive_entry* entry, const Parts& parts, quint32 crc);
    bool extractFile(archive_entry* entry, const Parts& parts);
    // Puts the last files in place, then gives the folders their modes and times.
    void finish();

    bool fail(const QString& message);
    bool failRead();
    bool failDisk(const ExtractTree::Error& error);
    void failEntry(const QString& format);
    void damaged();

    const QByteArray m_archivePath;
    const QByteArray m_followTopLink;
    const LiveDatabase& m_live;
    ProgressThrottle<qint64, qint64> m_progress;
    std::optional<ExtractTree> m_tree;
    ReadArchive m_reader;
    std::optional<ZipDirectory> m_directory;
    bool m_formatKnown = false;
    QList<FolderAttributes> m_folders;
    QByteArray m_entryName; // the entry being extracted, as named in the archive
    bool m_opened = false;  // the format was recognised
    TransferResult m_result;
};

TransferResult Extractor::run(const QByteArray& destination)
{
    struct stat st = {};
    // Not even looked into: closing it again would drop SQLite's locks.
    if (::stat(m_archivePath.constData(), &st) == 0 &&
        m_live.roleOf(AT_FDCWD, m_archivePath.constData(), &st) != LiveDatabase::Role::Other) {
        fail(QStringLiteral("“%1”是正在使用的设置数据库，不是压缩的备份文件")
                 .arg(displayPath(m_archivePath)));
        return m_result;
    }
    const UniqueFd file(::open(m_archivePath.constData(), O_RDONLY | O_CLOEXEC));
    if (!file.valid() || ::fstat(file.get(), &st) != 0) {
        fail(pathError(QStringLiteral("无法打开压缩文件“%1”：%2"), m_archivePath, errno));
        return m_result;
    }
    if (S_ISDIR(st.st_mode)) {
        fail(pathError(QStringLiteral("无法打开压缩文件“%1”：%2"), m_archivePath, EISDIR));
        return m_result;
    }
    if (prepare(destination) && openReader(file.get()))
        extractAll(file.get());
    finish();
    // Done with the archive before its descriptor closes.
    m_reader.reset();
    m_progress.flush(m_result.files, m_result.bytes);
    return m_result;
}

bool Extractor::prepare(const QByteArray& destination)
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
    // The destination itself may be reached through links (a linked home folder is common):
    // the user chose it. Below it, nothing is followed.
    std::error_code realError;
    const std::filesystem::path real =
        std::filesystem::canonical(destination.toStdString(), realError);
    UniqueFd root(realError ? -1 : ::open(real.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root.valid()) {
        return fail(pathError(QStringLiteral("无法打开文件夹“%1”：%2"), destination,
                              realError ? realError.value() : errno));
    }
    m_tree.emplace(std::move(root), QByteArray::fromStdString(real.string()), m_live);
    if (!m_followTopLink.isEmpty()) {
        if (const ExtractTree::Error error = m_tree->followTopLink(m_followTopLink))
            return fail(pathError(QStringLiteral("无法打开“%1”：%2"), error.path, error.errnum));
    }
    return true;
}

bool Extractor::openReader(int fd)
{
    m_reader.reset(archive_read_new());
    if (!m_reader)
        return fail(pathError(QStringLiteral("无法打开压缩文件“%1”：%2"), m_archivePath, ENOMEM));
    // ZIPs are read through their central directory only: without it the local headers
    // alone turn links into small files and lose the modes.
    archive_read_support_format_zip_seekable(m_reader.get());
    archive_read_support_format_rar(m_reader.get());
    archive_read_support_format_rar5(m_reader.get());
    if (archive_read_open_fd(m_reader.get(), fd, kBlockSize) == ARCHIVE_OK) {
        m_opened = true;
        return true;
    }
    char magic[4] = {};
    if (!isSystemError(archive_errno(m_reader.get())) &&
        ::pread(fd, magic, sizeof magic, 0) == sizeof magic &&
        QByteArrayView(magic, sizeof magic) == QByteArrayView("PK\x03\x04", 4)) {
        return fail(QStringLiteral("压缩文件已损坏：“%1”缺少中央目录，文件不完整")
                        .arg(displayPath(m_archivePath)));
    }
    return failRead();
}

bool Extractor::extractAll(int fd)
{
    archive* const reader = m_reader.get();
    for (;;) {
        archive_entry* entry = nullptr;
        m_entryName.clear();
        const int status = archive_read_next_header(reader, &entry);
        if (status == ARCHIVE_EOF)
            break;
        if (status < ARCHIVE_FAILED)
            return failRead();
        if (!checkDirectory(fd))
            return false;

        const char* name = archive_entry_pathname(entry);
        if (!name) {
            fail(QStringLiteral("压缩文件中有文件名无法识别的项，已跳过"));
            continue;
        }
        m_entryName = name;
        std::optional<ZipDirectory::Record> record;
        if (m_directory) {
            if (!(record = m_directory->take(m_entryName))) {
                damaged();
                continue;
            }
            // The name as stored, byte for byte.
            m_entryName = record->name;
        }
        Parts parts;
        const EntryPath kind = split(m_entryName, parts);
        if (kind == EntryPath::Empty)
            continue;
        const char* hardlink = archive_entry_hardlink(entry);
        Parts source;
        if (kind == EntryPath::Outside ||
            (hardlink && split(hardlink, source) != EntryPath::Inside)) {
            failEntry(QStringLiteral("压缩文件中含有不安全的路径“%1”，已拒绝解压"));
            continue;
        }
        if (archive_entry_is_encrypted(entry)) {
            failEntry(QStringLiteral("压缩文件中的“%1”已加密，无法解压"));
            continue;
        }
        // A warning here means the headers disagree about the entry.
        if (status != ARCHIVE_OK) {
            isUnsupportedMethod(reader)
                ? failEntry(QStringLiteral("压缩文件中的“%1”使用了不支持的压缩方式，无法解压"))
                : damaged();
            continue;
        }
        if (record && record->mtime)
            archive_entry_set_mtime(entry, time_t(*record->mtime), 0);
        if (!extractEntry(entry, parts, record ? record->crc : 0))
            return false;
        m_progress.update(m_result.files, m_result.bytes);
    }
    if (m_directory) {
        if (const QByteArray missed = m_directory->untaken(); !missed.isEmpty()) {
            m_entryName = missed;
            return fail(QStringLiteral("压缩文件已损坏：“%1”中的“%2”无法读取")
                            .arg(displayPath(m_archivePath), displayPath(missed)));
        }
    }
    return m_result.ok();
}

// For a ZIP, reads its central directory on its own once libarchive has named the format.
bool Extractor::checkDirectory(int fd)
{
    if (m_formatKnown)
        return true;
    m_formatKnown = true;
    if ((archive_format(m_reader.get()) & ARCHIVE_FORMAT_BASE_MASK) != ARCHIVE_FORMAT_ZIP)
        return true;
    m_directory.emplace();
    if (m_directory->read(fd))
        return true;
    return fail(
        QStringLiteral("压缩文件已损坏：“%1”的中央目录不完整").arg(displayPath(m_archivePath)));
}

bool Extractor::extractEntry(archive_entry* entry, const Parts& parts, quint32 crc)
{
    const mode_t perm = archive_entry_perm(entry);
    const Times times = entryTimes(entry);
    const bool replacesTop = parts.size() == 1 && m_tree->isRedirected(parts);
    if (const char* hardlink = archive_entry_hardlink(entry)) {
        Parts source;
        split(hardlink, source);
        // A link the archive puts at the top replaces the user's link; it is never followed.
        if (replacesTop)
            m_tree->dropRedirect();
        if (const ExtractTree::Error error = m_tree->makeHardlink(parts, source))
            return failDisk(error);
        ++m_result.files;
        return true;
    }
    switch (archive_entry_filetype(entry)) {
    case AE_IFDIR:
        if (const ExtractTree::Error error = m_tree->makeFolder(parts))
            return failDisk(error);
        // Special bits are dropped: a restored folder never hands its group down.
        m_folders.append({parts, perm & 0777, times});
        return true;
    case AE_IFLNK: {
        const char* target = archive_entry_symlink(entry);
        // libarchive does not check a link's CRC.
        const QByteArrayView view(target ? target : "");
        if (!target || (m_directory && crc32_z(0, reinterpret_cast<const Bytef*>(view.data()),
                                               size_t(view.size())) != crc)) {
            damaged();
            return true;
        }
        if (replacesTop)
            m_tree->dropRedirect();
        if (const ExtractTree::Error error = m_tree->makeSymlink(parts, target, times.data()))
            return failDisk(error);
        ++m_result.files;
        return true;
    }
    case AE_IFCHR:
    case AE_IFBLK:
    case AE_IFIFO:
    case AE_IFSOCK:
        failEntry(QStringLiteral("压缩文件中的“%1”是设备、管道或套接字文件，已跳过"));
        return true;
    default:
        if (perm & (S_ISUID | S_ISGID)) {
            failEntry(QStringLiteral("压缩文件中的“%1”带有 setuid 或 setgid 权限，已拒绝解压"));
            return true;
        }
        return extractFile(entry, parts);
    }
}

bool Extractor::extractFile(archive_entry* entry, const Parts& parts)
{
    ExtractTree::File file;
    if (const ExtractTree::Error error = m_tree->createFile(parts, file))
        return failDisk(error);
    archive* const reader = m_reader.get();
    qint64 end = 0;
    for (;;) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const int status = archive_read_data_block(reader, &block, &size, &offset);
        if (status == ARCHIVE_EOF) {
            end = offset;
            break;
        }
        if (status < ARCHIVE_FAILED)
            return failRead();
        // A bad CRC or a wrong size comes as a mere warning, with the last block.
        if (status != ARCHIVE_OK) {
            isUnsupportedMethod(reader)
                ? failEntry(QStringLiteral("压缩文件中的“%1”使用了不支持的压缩方式，无法解压"))
                : damaged();
            return true;
        }
        if (!file.write(static_cast<const char*>(block), size, offset))
            return failDisk({ExtractTree::Error::System, errno, m_tree->pathOf(parts)});
        m_result.bytes += qint64(size);
        m_progress.update(m_result.files, m_result.bytes);
    }
    const qint64 size = std::max(end, file.size());
    if (archive_entry_size_is_set(entry) && size != archive_entry_size(entry)) {
        damaged();
        return true;
    }
    // Special bits are never restored.
    const mode_t mode = archive_entry_perm(entry) & 0777;
    if (const ExtractTree::Error error = file.commit(size, mode, entryTimes(entry).data()))
        return failDisk(error);
    ++m_result.files;
    return true;
}

void Extractor::finish()
{
    if (!m_tree)
        return;
    // Also after a failure: the files complete by then are restored.
    if (const ExtractTree::Error error = m_tree->flush())
        failDisk(error);
    // Inner folders first: setting their times must not touch their parents' again.
    std::sort(
        m_folders.begin(), m_folders.end(),
        [](const FolderAttributes& a, const FolderAttributes& b) { return b.parts < a.parts; });
    for (const FolderAttributes& folder : std::as_const(m_folders)) {
        const ExtractTree::Error error =
            m_tree->setFolderAttributes(folder.parts, folder.mode, folder.times.data());
        // A folder that someone else owns keeps its mode, as it always did.
        if (error.kind == ExtractTree::Error::System && error.errnum != EPERM &&
            error.errnum != EACCES) {
            fail(pathError(QStringLiteral("无法设置文件夹“%1”的权限和时间：%2"), error.path,
                           error.errnum));
        }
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
    if (!m_opened)
        return fail(
            QStringLiteral("压缩文件已损坏，或者不是 ZIP 或 RAR 格式：“%1”").arg(archivePath));
    if (m_entryName.isEmpty())
        return fail(QStringLiteral("压缩文件已损坏：“%1”").arg(archivePath));
    if (isUnsupportedMethod(reader)) {
        failEntry(QStringLiteral("压缩文件中的“%1”使用了不支持的压缩方式，无法解压"));
        return false;
    }
    return fail(QStringLiteral("压缩文件已损坏：“%1”中的“%2”无法读取")
                    .arg(archivePath, displayPath(m_entryName)));
}

// Stops the extraction, unless the path only led through a symbolic link: that entry is
// skipped.
bool Extractor::failDisk(const ExtractTree::Error& error)
{
    if (error.kind == ExtractTree::Error::Unsafe) {
        failEntry(QStringLiteral("压缩文件中含有不安全的路径“%1”，已拒绝解压"));
        return true;
    }
    if (error.kind == ExtractTree::Error::Live)
        return fail(LiveDatabase::refusal(displayPath(error.path)));
    const QString format = error.folder ? QStringLiteral("无法创建文件夹“%1”：%2")
                                        : QStringLiteral("无法写入“%1”：%2");
    return fail(pathError(format, error.path, error.errnum));
}

void Extractor::failEntry(const QString& format)
{
    fail(format.arg(displayPath(m_entryName)));
}

// A checksum, a size or a header that does not match: the entry is left out.
void Extractor::damaged()
{
    fail(QStringLiteral("压缩文件已损坏：“%1”中的“%2”校验失败")
             .arg(displayPath(m_archivePath), displayPath(m_entryName)));
}

} // namespace

namespace Archiver {

TransferResult Extract(const QString& archivePath, const QString& destination,
                       const TransferOptions& options)
{
    const Utf8Locale utf8;
    const QByteArray destinationPath =
        destination.isEmpty() ? QByteArray() : QFile::encodeName(destination);
    return Extractor(QFile::encodeName(archivePath), options).run(destinationPath);
}

} // namespace Archiver
