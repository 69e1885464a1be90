#include "platform/archiver.h"

#include "platform/archive_common.h"
#include "platform/archive_extractor.h"
#include "platform/utf8_locale.h"
#include "platform/zip_refusal.h"
#include "platform/zip_restore_plan.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using ArchiveCommon::displayPath;
using ArchiveCommon::pathError;

// Archives are read in blocks of this size.
constexpr qsizetype kBlockSize = 1024 * 1024;
// A reader that starts over behind a damaged entry holds this many entries: few enough
// that starting over once per entry of a badly damaged archive still takes linear time.
constexpr qsizetype kWindowEntries = 256;

Extractor::HeaderReader g_headerReader = archive_read_next_header;

// The process's umask, read without setting it: umask() only swaps it, and a thread creating
// a file meanwhile would get the wrong one.
mode_t processUmask()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (!line.startsWith("Umask:"))
                continue;
            bool ok = false;
            const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
            return ok ? mode_t(mask & 0777) : 022;
        }
    }
    return 022;
}

} // namespace

void Extractor::setHeaderReader(HeaderReader reader)
{
    g_headerReader = reader ? reader : archive_read_next_header;
}

Extractor::Extractor(const QByteArray& archivePath, const TransferOptions& options)
    : m_archivePath(archivePath), m_followTopLink(QFile::encodeName(options.followTopLink)),
      m_live(options.liveDatabase), m_cancel(options.cancel), m_only(options.only),
      m_progress(options.progress)
{
    m_progress.startInterval();
}

TransferResult Extractor::run(const QByteArray& destination)
{
    m_destination = destination;
    m_umask = processUmask();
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
    m_fd = file.get();
    // Nothing is written before the first header has told the format and a ZIP's
    // directory has been looked through.
    archive_entry* entry = nullptr;
    int status = ARCHIVE_FATAL;
    bool ready = openReader(m_fd);
    if (ready) {
        status = readHeader(&entry);
        if ((archive_format(m_reader.get()) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_ZIP) {
            m_directory.emplace();
            if (!m_directory->read(m_fd)) {
                m_directory.reset();
                ready = fail(QStringLiteral("压缩文件已损坏：“%1”的中央目录不完整")
                                 .arg(displayPath(m_archivePath)));
            } else if (const QString refusal = ZipRefusal::Check(*m_directory, m_only);
                       !refusal.isEmpty()) {
                ready = fail(refusal);
            }
            m_windowEnd = m_directory ? m_directory->records().size() : 0;
        } else if (status <= ARCHIVE_FAILED) {
            failRead();
            ready = false;
        }
    }
    bool started = ready && prepare(destination);
    if (started && m_directory) {
        if (const Status plan = CheckZipRestorePlan(*m_directory, *m_tree, m_live, m_only);
            !plan.ok())
            started = fail(plan.error);
    }
    if (started)
        extractAll(status, entry);
    finish();
    // Before the first write nothing is named: nothing was restored.
    if (started)
        listNeverTried();
    // Done with the archive before its descriptor closes.
    m_reader.reset();
    m_window.reset();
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
    if (!IsSystemError(archive_errno(m_reader.get())) &&
        ::pread(fd, magic, sizeof magic, 0) == sizeof magic &&
        QByteArrayView(magic, sizeof magic) == QByteArrayView("PK\x03\x04", 4)) {
        return fail(QStringLiteral("压缩文件已损坏：“%1”缺少中央目录，文件不完整")
                        .arg(displayPath(m_archivePath)));
    }
    failRead();
    return false;
}

// A RAR's reader that fails at a header, or hands one out without moving on, may do so for
// ever (libarchive 3.6.2 does with some damaged RAR5 files): one that stays where it was is
// given up. A ZIP's reader walks its directory and tries every record once.
int Extractor::readHeader(archive_entry** entry)
{
    archive* const reader = m_reader.get();
    const int status = g_headerReader(reader, entry);
    if (status == ARCHIVE_EOF || status < ARCHIVE_FAILED ||
        (archive_format(reader) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_ZIP)
        return status;
    const la_int64_t position = archive_read_header_position(reader);
    if (position == m_headerPosition) {
        archive_set_error(reader, EILSEQ, "No progress past a header");
        return ARCHIVE_FATAL;
    }
    m_headerPosition = position;
    return status;
}

void Extractor::extractAll(int status, archive_entry* entry)
{
    for (;;) {
        Step step = handle(status, entry);
        if (step == Step::Restart)
            step = openWindow(m_cursor, kWindowEntries);
        if (step == Step::Done || step == Step::Stop)
            return;
        if (cancelRequested()) {
            // Between entries: the last one is done.
            m_entryName.clear();
            m_parts.clear();
            cancel();
            return;
        }
        m_progress.update(m_result.files, m_result.bytes);
        status = readHeader(&entry);
    }
}

Extractor::Step Extractor::handle(int status, archive_entry* entry)
{
    m_entryName.clear();
    m_record = nullptr;
    m_parts.clear();
    m_entryIsFolder = false;
    if (status == ARCHIVE_EOF) {
        const qsizetype records = m_directory ? m_directory->records().size() : 0;
        return m_windowEnd < records ? openWindow(m_windowEnd, kWindowEntries) : Step::Done;
    }
    // A RAR is read in one stream: past a header that failed, nothing can be trusted.
    if (status < ARCHIVE_FAILED || (status == ARCHIVE_FAILED && !m_directory))
        return headerLost();
    ++m_handed;
    const char* name = archive_entry_pathname(entry);
    if (!name) {
        fail(QStringLiteral("压缩文件中有文件名无法识别的项，已跳过"));
        return Step::Next;
    }
    m_entryName = name;
    m_entryIsFolder = archive_entry_filetype(entry) == AE_IFDIR;
    const ZipDirectory::Record*& record = m_record;
    if (m_directory) {
        // An entry the directory doesn't know: its record, untaken, is named at the end.
        if (!(record = m_directory->take(m_entryName)))
            return chosen(m_entryName) ? damaged() : Step::Next;
        m_cursor = std::max(m_cursor, record->index + 1);
        // The name as stored, byte for byte, or decoded from the code page of DOS.
        m_entryName = record->name;
        m_entryIsFolder = m_entryIsFolder || record->isFolder();
    }
    const EntryPath kind = SplitEntryPath(m_entryName, m_parts);
    if (kind == EntryPath::Empty)
        return Step::Next;
    // What was not chosen is passed over, damaged or not.
    if (!m_only.isEmpty() && (kind != EntryPath::Inside || !m_only.covers(m_parts))) {
        m_parts.clear();
        return Step::Next;
    }
    const char* hardlink = archive_entry_hardlink(entry);
    Parts source;
    if (kind == EntryPath::Outside)
        m_parts.clear();
    if (kind == EntryPath::Outside ||
        (hardlink && SplitEntryPath(hardlink, source) != EntryPath::Inside)) {
        failEntry(QStringLiteral("压缩文件中含有不安全的路径“%1”，已拒绝解压"));
        entryNotRestored();
        return Step::Next;
    }
    if (record && record->checkFailed)
        return damaged();
    // The checked mode is the one the directory holds; libarchive must have read the same.
    if (record && record->checked &&
        mode_t(archive_entry_filetype(entry)) != (record->unixMode().value_or(0) & S_IFMT))
        return damaged();
    if (archive_entry_is_encrypted(entry)) {
        failEntry(QStringLiteral("压缩文件中的“%1”已加密，无法解压"));
        entryNotRestored();
        return Step::Next;
    }
    // A warning here means the headers disagree about the entry.
    if (status != ARCHIVE_OK) {
        if (!IsUnsupportedMethod(m_reader.get()))
            return damaged();
        failEntry(QStringLiteral("压缩文件中的“%1”使用了不支持的压缩方式，无法解压"));
        entryNotRestored();
        return Step::Next;
    }
    if (record && record->mtime)
        archive_entry_set_mtime(entry, time_t(*record->mtime), 0);
    return extractEntry(entry, m_parts);
}

// The reader failed at a header and gave up on the archive. A ZIP goes on with a reader
// behind the entry it was at; the directory tells which one that was.
Extractor::Step Extractor::headerLost()
{
    if (!m_directory)
        return failRead();
    // Before its first entry the reader may have failed on any record of its directory:
    // only a reader of one entry tells which.
    if (m_handed == 0 && m_windowEnd - m_windowBegin > 1)
        return openWindow(m_cursor, 1);
    qsizetype index = m_cursor;
    while (index < m_windowEnd && m_directory->isTaken(index))
        ++index;
    if (index == m_windowEnd)
        return openWindow(m_windowEnd, kWindowEntries);
    m_directory->markTaken(index);
    const ZipDirectory::Record& record = m_directory->records().at(index);
    m_cursor = index + 1;
    if (!chosen(record.name))
        return openWindow(m_cursor, kWindowEntries);
    m_entryName = record.name;
    m_entryIsFolder = record.isFolder();
    if (SplitEntryPath(m_entryName, m_parts) != EntryPath::Inside)
        m_parts.clear();
    // What libarchive choked on may be what our check found damaged.
    if (record.checkFailed)
        damaged();
    else
        lostData();
    return openWindow(m_cursor, kWindowEntries);
}

Extractor::Step Extractor::openWindow(qsizetype from, qsizetype count)
{
    const qsizetype records = m_directory->records().size();
    if (from >= records)
        return Step::Done;
    m_reader.reset();
    m_window.reset();
    m_windowBegin = from;
    m_windowEnd = std::min(records, from + count);
    m_cursor = from;
    m_handed = 0;
    m_window = std::make_unique<ZipWindow>(m_fd, *m_directory, from, m_windowEnd);
    m_reader.reset(archive_read_new());
    if (!m_reader) {
        fail(pathError(QStringLiteral("无法打开压缩文件“%1”：%2"), m_archivePath, ENOMEM));
        return Step::Stop;
    }
    archive_read_support_format_zip_seekable(m_reader.get());
    if (m_window->open(m_reader.get()) != ARCHIVE_OK) {
        failRead();
        return Step::Stop;
    }
    return Step::Next;
}

// After a stop, and for what the reader never handed out: the files never tried.
void Extractor::listNeverTried()
{
    m_entryName.clear();
    m_parts.clear();
    if (m_directory) {
        const QList<ZipDirectory::Record>& records = m_directory->records();
        for (const ZipDirectory::Record& record : records) {
            Parts parts;
            if (!m_directory->isTaken(record.index) && !record.isFolder() &&
                SplitEntryPath(record.name, parts) == EntryPath::Inside && chosen(record.name))
                addNotRestored(parts);
        }
        // A record no entry took is damage, unless the restore stopped before it.
        const auto missed =
            std::find_if(records.cbegin(), records.cend(), [this](const auto& record) {
                return !m_directory->isTaken(record.index) && chosen(record.name);
            });
        if (missed != records.cend())
            fail(QStringLiteral("压缩文件已损坏：“%1”中的“%2”无法读取")
                     .arg(displayPath(m_archivePath), displayPath(missed->name)));
        return;
    }
    // A RAR names its entries only in their headers, read on through the data; not after
    // a cancel, which must not wait for that.
    if (!m_reader || m_result.ok() || m_result.cancelled)
        return;
    archive_entry* entry = nullptr;
    int status = ARCHIVE_OK;
    while (!cancelRequested() && (status = readHeader(&entry)) >= ARCHIVE_FAILED) {
        Parts parts;
        const char* name = archive_entry_pathname(entry);
        if (status >= ARCHIVE_WARN && name && archive_entry_filetype(entry) != AE_IFDIR &&
            SplitEntryPath(name, parts) == EntryPath::Inside && chosen(name))
            addNotRestored(parts);
    }
}

void Extractor::finish()
{
    if (!m_tree)
        return;
    m_entryName.clear();
    m_parts.clear();
    // Also after a failure: the files complete by then are restored.
    if (const ExtractTree::Error error = m_tree->flush())
        failDisk(error, false);
    checkInFlight();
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

bool Extractor::chosen(const QByteArray& name) const
{
    ExtractTree::Parts parts;
    return m_only.isEmpty() ||
           (SplitEntryPath(name, parts) == EntryPath::Inside && m_only.covers(parts));
}

bool Extractor::cancelRequested() const
{
    return m_cancel && m_cancel->load(std::memory_order_relaxed);
}

// What is in place stays; the file being written goes with its temporary.
Extractor::Step Extractor::cancel()
{
    m_result.cancelled = true;
    fail(QStringLiteral("恢复已中断"));
    entryNotRestored();
    return Step::Stop;
}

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
