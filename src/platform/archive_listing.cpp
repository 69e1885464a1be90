/*
 * Lists a ZIP's or RAR's entries without extracting anything. Read opens the file and checks its
 * first two bytes: a ZIP is listed from its central directory alone, anything else goes to
 * libarchive's RAR readers header by header. Both readers pass each entry through add, which keeps
 * only names that would land inside the destination. TopFolder then looks for one first path
 * component that every listed entry shares.
 */
#include "platform/archive_listing.h"

#include "platform/archive_common.h"
#include "platform/archive_extractor.h"
#include "platform/entry_path.h"
#include "platform/posix_handles.h"
#include "platform/utf8_locale.h"
#include "platform/zip_directory.h"

#include <QFile>

#include <cerrno>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

namespace ArchiveListing {

namespace {

using ArchiveCommon::displayPath;
using ArchiveCommon::pathError;

// Block size given to archive_read_open_fd for a RAR.
constexpr qsizetype kBlockSize = 1024 * 1024;

struct ReaderFree
{
    void operator()(archive* a) const { archive_read_free(a); }
};

// Keeps the entries a restore would write, under the path it writes them to.
void add(QList<Entry>& entries, const QByteArray& name, bool folder, quint64 size,
         std::optional<qint64> mtime)
{
    ExtractTree::Parts parts;
    // Names that don't split as Inside are dropped without an error, so the list can be shorter
    // than the archive.
    if (SplitEntryPath(name, parts) == EntryPath::Inside)
        entries.append({parts.join('/'), folder, size, mtime});
}

Result<QList<Entry>> readZip(int fd, const QByteArray& path)
{
    ZipDirectory directory;
    // An unreadable central directory fails the whole listing; no partial list is returned.
    if (!directory.read(fd))
        return Result<QList<Entry>>::failed(
            QStringLiteral("压缩文件已损坏：“%1”的中央目录不完整").arg(displayPath(path)));
    QList<Entry> entries;
    entries.reserve(directory.records().size());
    for (const ZipDirectory::Record& record : directory.records())
        add(entries, record.name, record.isFolder(), record.size, record.mtime);
    return {entries, {}};
}

// libarchive reads a RAR in one stream; a reader that stays at one header (a damaged RAR5
// can make it) is given up.
Result<QList<Entry>> readRar(int fd, const QByteArray& path)
{
    const std::unique_ptr<archive, ReaderFree> reader(archive_read_new());
    if (!reader)
        return Result<QList<Entry>>::failed(
            pathError(QStringLiteral("无法打开压缩文件“%1”：%2"), path, ENOMEM));
    archive_read_support_format_rar(reader.get());
    archive_read_support_format_rar5(reader.get());
    // Reads libarchive's message only when called, so it reports the latest error.
    const auto readFailed = [&] {
        return Result<QList<Entry>>::failed(
            QStringLiteral("无法读取压缩文件“%1”：%2")
                .arg(displayPath(path),
                     QString::fromLocal8Bit(archive_error_string(reader.get()))));
    };
    if (archive_read_open_fd(reader.get(), fd, kBlockSize) != ARCHIVE_OK)
        return readFailed();
    QList<Entry> entries;
    // -1 matches no real header position, so the first header always passes the stuck check.
    la_int64_t lastHeader = -1;
    for (;;) {
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        const la_int64_t position = archive_read_header_position(reader.get());
        // Warnings are accepted. An error, or a header at the same offset as the last one (e.g.
        // 1024 twice), ends the listing with no entries.
        if (status < ARCHIVE_WARN || position == lastHeader)
            return readFailed();
        lastHeader = position;
        // An entry without a pathname is left out.
        if (const char* name = archive_entry_pathname(entry)) {
            const std::optional<qint64> mtime =
                archive_entry_mtime_is_set(entry)
                    ? std::optional<qint64>(archive_entry_mtime(entry))
                    : std::nullopt;
            add(entries, name, archive_entry_filetype(entry) == AE_IFDIR,
                quint64(std::max<la_int64_t>(archive_entry_size(entry), 0)), mtime);
        }
    }
    return {entries, {}};
}

} // namespace

Result<QList<Entry>> Read(const QString& archivePath)
{
    const Utf8Locale utf8;
    const QByteArray path = QFile::encodeName(archivePath);
    const UniqueFd file(::open(path.constData(), O_RDONLY | O_CLOEXEC));
    if (!file.valid())
        return Result<QList<Entry>>::failed(
            pathError(QStringLiteral("无法打开压缩文件“%1”：%2"), path, errno));
    // Every part of a ZIP starts with "PK", an empty one's end record too.
    char magic[2] = {};
    // A file shorter than two bytes is not taken as a ZIP; readRar then reports libarchive's error
    // for it.
    const bool zip = ::pread(file.get(), magic, sizeof magic, 0) == sizeof magic &&
                     magic[0] == 'P' && magic[1] == 'K';
    return zip ? readZip(file.get(), path) : readRar(file.get(), path);
}

QByteArray TopFolder(const QList<Entry>& entries)
{
    // Example: "Docs" (folder) and "Docs/a.txt" give "Docs"; "Docs/a.txt" with "b.txt" gives
    // nothing; a lone "a.txt" gives nothing, since no entry shows it to be a folder. An empty list
    // also gives nothing.
    QByteArray top;
    bool folder = false;
    for (const Entry& entry : entries) {
        const qsizetype slash = entry.path.indexOf('/');
        const QByteArray first = slash < 0 ? entry.path : entry.path.left(slash);
        if (!top.isEmpty() && first != top)
            return {};
        top = first;
        // The shared name counts as a folder once any entry goes below it or is itself a folder.
        folder = folder || slash >= 0 || entry.folder;
    }
    return folder ? top : QByteArray();
}

} // namespace ArchiveListing
