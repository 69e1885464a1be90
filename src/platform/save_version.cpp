/*
 * Saves one file from a backup to a name the user chose. SaveVersionAs picks the reader by the
 * kind of backup. A folder copy is walked one name at a time with openat, and a file copy is read
 * whole. An archive is read as a ZIP if its first two bytes match, otherwise through libarchive's
 * RAR readers. Every reader writes into a Temporary beside the destination, checks the size it
 * read (a ZIP entry's CRC too), and then calls Temporary::finish to sync and rename it into place.
 * Any earlier return destroys the Temporary, which unlinks the unfinished file, and the cancel
 * flag is polled before each block.
 */
#include "platform/save_version.h"

#include "platform/archive_common.h"
#include "platform/archive_listing.h"
#include "platform/entry_path.h"
#include "platform/partial_file.h"
#include "platform/posix_handles.h"
#include "platform/sys_error.h"
#include "platform/utf8_locale.h"
#include "platform/verify_zip_entry.h"
#include "platform/zip_directory.h"
#include "platform/zip_window.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <optional>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using ArchiveCommon::displayPath;
using ArchiveCommon::pathError;
using Parts = RestoreSelection::Parts;

// O_NOFOLLOW makes a folder name that is a link fail with ELOOP, which fromFolder reports as
// missing. The backup's own root is opened without it.
constexpr int FolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// The size of the read buffer for copies, also handed to archive_read_open_fd as its block size.
constexpr qsizetype kBlockSize = 1024 * 1024;
// Without a mode of its own: what a new file gets, less the umask.
constexpr mode_t kDefaultMode = 0644;

// Lets Reader free the libarchive reader on every return path, early ones included.
struct ReaderFree
{
    void operator()(archive* a) const { archive_read_free(a); }
};
using Reader = std::unique_ptr<archive, ReaderFree>;

QString cancelled()
{
    return QStringLiteral("另存为已取消");
}

// A null flag means the caller asked for no cancellation.
bool isCancelled(const std::atomic<bool>* cancel)
{
    return cancel && cancel->load(std::memory_order_relaxed);
}

QString missing(const QString& backup, const Parts& path)
{
    return QStringLiteral("备份“%1”中没有“%2”").arg(backup, RestoreSelection::shown(path));
}

QString isFolder(const Parts& path)
{
    return QStringLiteral("“%1”是文件夹：另存为只能保存一个文件")
        .arg(RestoreSelection::shown(path));
}

QString isLink(const Parts& path)
{
    return QStringLiteral("“%1”是符号链接，不能另存为").arg(RestoreSelection::shown(path));
}

QString damaged(const QString& backup, const Parts& path, const QString& why)
{
    return QStringLiteral("备份“%1”中的“%2”已损坏：%3")
        .arg(backup, RestoreSelection::shown(path), why);
}

// The file being written: a hidden temporary beside the destination, removed unless it
// was renamed over it.
class Temporary
{
public:
    Temporary() = default;
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;
    // m_name is non-empty only between a successful create() and a successful rename, so an
    // abandoned save removes its partial file while a finished one is left alone.
    ~Temporary()
    {
        if (m_folder.valid() && !m_name.empty())
            ::unlinkat(m_folder.get(), m_name.c_str(), 0);
    }

    // The parent folder is opened once, and the later rename and folder sync go through that
    // descriptor. O_EXCL makes creation fail rather than reuse a file already under the
    // temporary's name, and only permission bits of `mode` are passed, with the umask still
    // applying.
    Status create(const QString& destination, mode_t mode)
    {
        m_destination = QFile::encodeName(destination);
        const QFileInfo info(destination);
        const QByteArray folder = QFile::encodeName(info.absolutePath());
        m_finalName = QFile::encodeName(info.fileName()).toStdString();
        if (m_finalName.empty() || m_finalName == "." || m_finalName == "..")
            return Status::failed(QStringLiteral("“%1”不是可以保存到的文件名").arg(destination));
        m_folder.reset(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!m_folder.valid())
            return Status::failed(
                pathError(QStringLiteral("无法打开文件夹“%1”：%2"), folder, errno));
        struct stat st;
        // This stat follows links, so a link to a folder is refused too. A destination that does
        // not exist yet passes.
        if (::fstatat(m_folder.get(), m_finalName.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode))
            return Status::failed(QStringLiteral("“%1”是文件夹，无法用作另存为的文件名")
                                      .arg(displayPath(m_destination)));
        const std::string name = PartialName(m_finalName);
        m_file.reset(::openat(m_folder.get(), name.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 07777));
        if (!m_file.valid())
            return Status::failed(
                pathError(QStringLiteral("无法在“%1”中创建文件：%2"), folder, errno));
        // Set only once the file exists, so the destructor never unlinks a name this object did
        // not create.
        m_name = name;
        LockTemporary(m_file.get());
        return {};
    }

    // Writes until every byte is out, retrying on EINTR. A write that returns 0 is taken as EIO so
    // the loop cannot spin, and the error number is kept for writeError because later calls may
    // change errno.
    bool write(const char* data, qint64 size)
    {
        while (size > 0) {
            const ssize_t n = ::write(m_file.get(), data, size_t(size));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                m_error = n < 0 ? errno : EIO;
                return false;
            }
            data += n;
            size -= n;
        }
        return true;
    }

    QString writeError() const
    {
        return pathError(QStringLiteral("无法写入“%1”：%2"), m_destination, m_error);
    }

    // Synced, then in the place of whatever was there.
    Status finish(std::optional<qint64> mtime)
    {
        // Only whole seconds are set, the access time is left as it is (UTIME_OMIT), and a failure
        // here does not fail the save.
        if (mtime) {
            const timespec times[2] = {{0, UTIME_OMIT}, {time_t(*mtime), 0}};
            ::futimens(m_file.get(), times);
        }
        // Synced and closed before the rename, so the destination never names a file whose data
        // may still be unwritten. A close error is reported as a write error.
        if (::fsync(m_file.get()) != 0 || m_file.close() != 0)
            return Status::failed(
                pathError(QStringLiteral("无法写入“%1”：%2"), m_destination, errno));
        if (::renameat(m_folder.get(), m_name.c_str(), m_folder.get(), m_finalName.c_str()) != 0)
            return Status::failed(
                pathError(QStringLiteral("无法保存为“%1”：%2"), m_destination, errno));
        // Cleared right after the rename, so the destructor does not unlink the saved file even if
        // the folder sync below fails.
        m_name.clear();
        // Syncing the folder makes the rename itself lasting. EINVAL, from file systems that
        // cannot sync a folder, is not counted as failure.
        if (::fsync(m_folder.get()) != 0 && errno != EINVAL)
            return Status::failed(
                pathError(QStringLiteral("无法写入“%1”：%2"), m_destination, errno));
        return {};
    }

private:
    QByteArray m_destination;
    std::string m_finalName;
    UniqueFd m_folder;
    UniqueFd m_file;
    std::string m_name; // the temporary's, while it is there
    int m_error = 0;
};

// A file of a copy, read to its end, which must be where its size said.
Status copyFile(int source, const struct stat& st, const QByteArray& sourcePath,
                const QString& destination, const std::atomic<bool>* cancel)
{
    Temporary out;
    // The new file takes the source's read, write and execute bits, but not its setuid, setgid or
    // sticky bits.
    if (const Status created = out.create(destination, st.st_mode & 0777); !created.ok())
        return created;
    QByteArray buffer(kBlockSize, Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        if (isCancelled(cancel))
            return Status::failed(cancelled());
        const ssize_t n = ::read(source, buffer.data(), size_t(buffer.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Status::failed(pathError(QStringLiteral("无法读取“%1”：%2"), sourcePath, errno));
        if (n == 0)
            break;
        if (!out.write(buffer.constData(), n))
            return Status::failed(out.writeError());
        total += n;
    }
    // A file that changed size while it was read is refused rather than saved. For example,
    // st_size 100 with 120 bytes read fails here, and the temporary is removed.
    if (total != st.st_size)
        return Status::failed(
            QStringLiteral("“%1”读到的大小与文件不符，未保存").arg(displayPath(sourcePath)));
    return out.finish(qint64(st.st_mtim.tv_sec));
}

// The backup's root is opened following links, then each folder named in `path` except the last is
// opened without following any. A missing name, a non-folder or a link in the way all report the
// path as missing. The last name is examined with lstat so that links, folders and special files
// are refused before anything is opened.
Status fromFolder(const QString& backup, const Parts& path, const QString& destination,
                  const std::atomic<bool>* cancel)
{
    const QByteArray root = QFile::encodeName(backup);
    UniqueFd current(::open(root.constData(), FolderFlags & ~O_NOFOLLOW));
    if (!current.valid())
        return Status::failed(pathError(QStringLiteral("无法读取备份“%1”：%2"), root, errno));
    QByteArray shown = root;
    // One name at a time, never through a link inside the copy.
    for (qsizetype i = 0; i + 1 < path.size(); ++i) {
        shown = ArchiveCommon::joinPath(shown, path[i]);
        UniqueFd next(::openat(current.get(), path[i].constData(), FolderFlags));
        if (!next.valid()) {
            if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP)
                return Status::failed(missing(backup, path));
            return Status::failed(
                pathError(QStringLiteral("无法打开文件夹“%1”：%2"), shown, errno));
        }
        current = std::move(next);
    }
    const QByteArray sourcePath = ArchiveCommon::joinPath(shown, path.last());
    struct stat st;
    if (::fstatat(current.get(), path.last().constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return Status::failed(missing(backup, path));
        return Status::failed(pathError(QStringLiteral("无法读取“%1”：%2"), sourcePath, errno));
    }
    if (S_ISLNK(st.st_mode))
        return Status::failed(isLink(path));
    if (S_ISDIR(st.st_mode))
        return Status::failed(isFolder(path));
    if (!S_ISREG(st.st_mode))
        return Status::failed(
            QStringLiteral("“%1”不是普通文件，不能另存为").arg(RestoreSelection::shown(path)));
    // O_NONBLOCK keeps the open from waiting if a FIFO is put there after the lstat. The fstat
    // below then rejects anything other than the same regular file.
    const UniqueFd source(::openat(current.get(), path.last().constData(),
                                   O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat opened;
    if (!source.valid() || ::fstat(source.get(), &opened) != 0)
        return Status::failed(pathError(QStringLiteral("无法读取“%1”：%2"), sourcePath, errno));
    // A different device or inode than the lstat saw means the name was replaced between the two
    // calls.
    if (opened.st_ino != st.st_ino || opened.st_dev != st.st_dev || !S_ISREG(opened.st_mode))
        return Status::failed(
            QStringLiteral("“%1”在读取时被替换，未保存").arg(displayPath(sourcePath)));
    return copyFile(source.get(), opened, sourcePath, destination, cancel);
}

// The backup itself is the file. It is opened following links and must be a regular file, and its
// own size is the size the copy must reach.
Status fromFileCopy(const QString& backup, const Parts& path, const QString& destination,
                    const std::atomic<bool>* cancel)
{
    // A file copy holds one file, under the name it is restored to.
    if (path.size() != 1)
        return Status::failed(missing(backup, path));
    const QByteArray source = QFile::encodeName(backup);
    const UniqueFd file(::open(source.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (!file.valid() || ::fstat(file.get(), &st) != 0)
        return Status::failed(pathError(QStringLiteral("无法读取备份“%1”：%2"), source, errno));
    if (!S_ISREG(st.st_mode))
        return Status::failed(QStringLiteral("备份“%1”不是文件").arg(backup));
    return copyFile(file.get(), st, source, destination, cancel);
}

// Where `path` lies in an archive whose entries are `entries`: the index of the last entry
// of that name (a restore leaves the last), or why it can't be saved.
Result<qsizetype> findEntry(const QString& backup, const QList<QByteArray>& names,
                            const QList<bool>& folders, const Parts& path)
{
    // Empty names are left out of the list passed to TopFolder, but they keep their place in
    // `names`, so the index returned still counts every entry the caller passed.
    QList<ArchiveListing::Entry> entries;
    entries.reserve(names.size());
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (!names[i].isEmpty())
            entries.append({names[i], folders[i], 0, std::nullopt});
    }
    const QByteArray top = ArchiveListing::TopFolder(entries);
    // With a common top "t" and path {"a", "b.txt"}, key is "t/a/b.txt" and inside is
    // "t/a/b.txt/". Without a top, key is just "a/b.txt".
    const QByteArray key = (top.isEmpty() ? path : Parts{top} + path).join('/');
    const QByteArray inside = key + '/';
    qsizetype found = -1;
    bool folder = false;
    // A later entry of the same name replaces an earlier one in `found`, so the last one is
    // chosen. Any entry lying below the key makes it a folder, whatever order the entries come in.
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (names[i] == key) {
            found = i;
            folder = folders[i];
        } else if (names[i].startsWith(inside)) {
            folder = true;
        }
    }
    if (folder)
        return Result<qsizetype>::failed(isFolder(path));
    if (found < 0)
        return Result<qsizetype>::failed(missing(backup, path));
    return {found, {}};
}

// The path a restore writes an entry to, or "" for one it never writes.
QByteArray restoredPath(const QByteArray& name)
{
    ExtractTree::Parts parts;
    return SplitEntryPath(name, parts) == EntryPath::Inside ? parts.join('/') : QByteArray();
}

// The entry's data, as libarchive hands it out, written; its CRC-32 and size are checked
// afterwards by the caller. Any warning is taken for damage.
Status writeData(archive* reader, const QString& backup, const Parts& path, Temporary& out,
                 quint32& crc, qint64& size, const std::atomic<bool>* cancel)
{
    // Reset first, so the caller's values describe only what this call wrote, even on failure.
    crc = 0;
    size = 0;
    for (;;) {
        if (isCancelled(cancel))
            return Status::failed(cancelled());
        const void* block = nullptr;
        size_t length = 0;
        la_int64_t offset = 0;
        // Each block comes with its offset in the entry's data, which must equal the bytes already
        // written for the data to be contiguous.
        const int status = archive_read_data_block(reader, &block, &length, &offset);
        if (status == ARCHIVE_EOF)
            return {};
        if (status != ARCHIVE_OK)
            return Status::failed(
                damaged(backup, path, QString::fromLocal8Bit(archive_error_string(reader))));
        // Entries here have no holes: data out of place is damage.
        if (offset != size)
            return Status::failed(damaged(backup, path, QStringLiteral("数据不连续")));
        // An empty block comes without data, which would start the CRC over.
        if (length == 0)
            continue;
        const char* const data = static_cast<const char*>(block);
        // Each call continues the checksum from the previous value, so after the last block `crc`
        // covers the whole entry as one run.
        crc = quint32(libdeflate_crc32(crc, data, length));
        if (!out.write(data, qint64(length)))
            return Status::failed(out.writeError());
        size += qint64(length);
    }
}

// The central directory is read, and each record is named by the path a restore would write it to,
// so the entry is found as a restore would find it. Links, encrypted entries and records whose
// check failed are refused before any data is read. Only the chosen record's index range is handed
// to ZipWindow, and libarchive's seekable ZIP reader decodes that one entry, whose written size
// and CRC are then compared with the directory's.
Status fromZip(int fd, const QString& backup, const Parts& path, const QString& destination,
               const std::atomic<bool>* cancel)
{
    ZipDirectory directory;
    if (!directory.read(fd))
        return Status::failed(QStringLiteral("压缩文件已损坏：“%1”的中央目录不完整").arg(backup));
    QList<QByteArray> names;
    QList<bool> folders;
    for (const ZipDirectory::Record& record : directory.records()) {
        names.append(restoredPath(record.name));
        folders.append(record.isFolder());
    }
    const Result<qsizetype> index = findEntry(backup, names, folders, path);
    if (!index.ok())
        return Status::failed(index.error);
    const ZipDirectory::Record& record = directory.records().at(index.value);
    const std::optional<mode_t> mode = record.unixMode();
    if (mode && S_ISLNK(*mode))
        return Status::failed(isLink(path));
    if (record.encrypted())
        return Status::failed(QStringLiteral("备份“%1”中的“%2”已加密，无法另存为")
                                  .arg(backup, RestoreSelection::shown(path)));
    if (record.checkFailed)
        return Status::failed(damaged(backup, path, QStringLiteral("目录中的记录校验失败")));

    // The local header must agree with the directory: the data is found through it.
    QByteArray header(VerifyZipEntry::kLocalHeaderSize + record.storedName.size(),
                      Qt::Uninitialized);
    if (!VerifyZipEntry::ReadAt(fd, header.data(), header.size(), qint64(record.localOffset)))
        return Status::failed(damaged(backup, path, QStringLiteral("文件头不完整")));
    qint64 headerSize = 0;
    if (const QString fault = VerifyZipEntry::HeaderFault(header, record, headerSize);
        !fault.isEmpty())
        return Status::failed(damaged(backup, path, fault));

    ZipWindow window(fd, directory, index.value, index.value + 1);
    const Reader reader(archive_read_new());
    if (!reader)
        return Status::failed(pathError(QStringLiteral("无法打开压缩文件“%1”：%2"),
                                        QFile::encodeName(backup), ENOMEM));
    archive_read_support_format_zip_seekable(reader.get());
    archive_entry* entry = nullptr;
    if (window.open(reader.get()) != ARCHIVE_OK ||
        archive_read_next_header(reader.get(), &entry) != ARCHIVE_OK)
        return Status::failed(
            damaged(backup, path, QString::fromLocal8Bit(archive_error_string(reader.get()))));
    if (archive_entry_filetype(entry) != AE_IFREG)
        return Status::failed(
            QStringLiteral("“%1”不是普通文件，不能另存为").arg(RestoreSelection::shown(path)));

    Temporary out;
    // The record's permission bits are used only when its unix mode says regular file. An archive
    // without unix modes gives 0644, less the umask.
    const mode_t fileMode = mode && S_ISREG(*mode) ? (*mode & 0777) : kDefaultMode;
    if (const Status created = out.create(destination, fileMode); !created.ok())
        return created;
    quint32 crc = 0;
    qint64 size = 0;
    if (const Status written = writeData(reader.get(), backup, path, out, crc, size, cancel);
        !written.ok())
        return written;
    // record.size is unsigned, so the signed count is cast for the comparison. A short or long
    // entry is taken as damage, not saved.
    if (quint64(size) != record.size)
        return Status::failed(damaged(backup, path, QStringLiteral("大小与目录不符")));
    if (crc != record.crc)
        return Status::failed(damaged(backup, path, QStringLiteral("CRC 校验失败")));
    return out.finish(record.mtime);
}

// ArchiveListing::Read finds the entry's index among the entries a restore writes. The descriptor
// is then read from the start, header by header, until that many such entries have been passed.
// The name found there must equal the listed one, or the archive is taken as damaged.
Status fromRar(int fd, const QString& backup, const Parts& path, const QString& destination,
               const std::atomic<bool>* cancel)
{
    const Result<QList<ArchiveListing::Entry>> listed = ArchiveListing::Read(backup);
    if (!listed.ok())
        return Status::failed(listed.error);
    QList<QByteArray> names;
    QList<bool> folders;
    for (const ArchiveListing::Entry& entry : listed.value) {
        names.append(entry.path);
        folders.append(entry.folder);
    }
    const Result<qsizetype> index = findEntry(backup, names, folders, path);
    if (!index.ok())
        return Status::failed(index.error);
    const QByteArray wanted = names.at(index.value);

    // archive_read_open_fd reads from the descriptor's current offset, so it is put back at the
    // archive's first byte.
    if (::lseek(fd, 0, SEEK_SET) != 0)
        return Status::failed(pathError(QStringLiteral("无法读取压缩文件“%1”：%2"),
                                        QFile::encodeName(backup), errno));
    const Reader reader(archive_read_new());
    if (!reader)
        return Status::failed(pathError(QStringLiteral("无法打开压缩文件“%1”：%2"),
                                        QFile::encodeName(backup), ENOMEM));
    archive_read_support_format_rar(reader.get());
    archive_read_support_format_rar5(reader.get());
    const auto readFailed = [&] {
        return Status::failed(
            damaged(backup, path, QString::fromLocal8Bit(archive_error_string(reader.get()))));
    };
    if (archive_read_open_fd(reader.get(), fd, kBlockSize) != ARCHIVE_OK)
        return readFailed();
    // The same entry the listing found: the one of that name at the same place among them.
    qsizetype seen = 0;
    // A header met again at the same position means the reader made no progress. That is taken as
    // damage rather than read forever.
    la_int64_t lastHeader = -1;
    for (;;) {
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            return Status::failed(missing(backup, path));
        const la_int64_t position = archive_read_header_position(reader.get());
        if (status != ARCHIVE_OK || position == lastHeader)
            return readFailed();
        lastHeader = position;
        const char* name = archive_entry_pathname(entry);
        const QByteArray restored = name ? restoredPath(name) : QByteArray();
        // Entries a restore never writes are skipped without counting, so `seen` counts only named
        // entries.
        if (restored.isEmpty())
            continue;
        if (seen++ != index.value)
            continue;
        if (restored != wanted)
            return readFailed();
        if (archive_entry_filetype(entry) == AE_IFLNK)
            return Status::failed(isLink(path));
        if (archive_entry_filetype(entry) != AE_IFREG)
            return Status::failed(
                QStringLiteral("“%1”不是普通文件，不能另存为").arg(RestoreSelection::shown(path)));
        if (archive_entry_is_encrypted(entry))
            return Status::failed(QStringLiteral("备份“%1”中的“%2”已加密，无法另存为")
                                      .arg(backup, RestoreSelection::shown(path)));
        Temporary out;
        // A permission value of 0 is treated as none recorded, and 0644 is used instead.
        const mode_t mode = archive_entry_perm(entry);
        if (const Status created = out.create(destination, mode ? (mode & 0777) : kDefaultMode);
            !created.ok())
            return created;
        quint32 crc = 0;
        qint64 size = 0;
        if (const Status written = writeData(reader.get(), backup, path, out, crc, size, cancel);
            !written.ok())
            return written;
        // The size is compared only when the header records one. Otherwise the bytes written are
        // accepted as they came.
        if (archive_entry_size_is_set(entry) && size != archive_entry_size(entry))
            return Status::failed(damaged(backup, path, QStringLiteral("大小与文件头不符")));
        return out.finish(archive_entry_mtime_is_set(entry)
                              ? std::optional<qint64>(archive_entry_mtime(entry))
                              : std::nullopt);
    }
}

} // namespace

Status SaveVersionAs(const QString& backup, bool archive, const RestoreSelection::Parts& path,
                     const QString& destination, const std::atomic<bool>* cancel)
{
    // An empty path would mean the whole backup, which is not one file.
    if (path.isEmpty())
        return Status::failed(QStringLiteral("请选择备份中的一个文件"));
    if (!archive) {
        const QByteArray root = QFile::encodeName(backup);
        struct stat st;
        // stat follows links, so a backup given as a link to a folder is read as a folder copy.
        if (::stat(root.constData(), &st) != 0)
            return Status::failed(pathError(QStringLiteral("无法读取备份“%1”：%2"), root, errno));
        return S_ISDIR(st.st_mode) ? fromFolder(backup, path, destination, cancel)
                                   : fromFileCopy(backup, path, destination, cancel);
    }
    // Kept alive until the function returns, across whichever archive reader runs below.
    const Utf8Locale utf8;
    const QByteArray archivePath = QFile::encodeName(backup);
    const UniqueFd file(::open(archivePath.constData(), O_RDONLY | O_CLOEXEC));
    if (!file.valid())
        return Status::failed(
            pathError(QStringLiteral("无法打开压缩文件“%1”：%2"), archivePath, errno));
    // Every part of a ZIP starts with "PK".
    char magic[2] = {};
    // pread leaves the descriptor's offset untouched. A file shorter than two bytes is not taken
    // as a ZIP and goes to the RAR reader, which reports it.
    const bool zip = ::pread(file.get(), magic, sizeof magic, 0) == sizeof magic &&
                     magic[0] == 'P' && magic[1] == 'K';
    return zip ? fromZip(file.get(), backup, path, destination, cancel)
               : fromRar(file.get(), backup, path, destination, cancel);
}
