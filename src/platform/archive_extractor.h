#pragma once

#include "platform/entry_path.h"
#include "platform/extract_tree.h"
#include "platform/posix_handles.h"
#include "platform/transfer_result.h"
#include "platform/zip_directory.h"
#include "platform/zip_window.h"

#include <QByteArray>
#include <QList>

#include <array>
#include <atomic>
#include <cerrno>
#include <memory>
#include <optional>

#include <archive.h>
#include <archive_entry.h>

// libarchive reports a damaged archive as EILSEQ and its own refusals as EINVAL or -1;
// anything else came from the system.
inline bool IsSystemError(int errnum)
{
    return errnum > 0 && errnum != EILSEQ && errnum != EINVAL;
}

// libarchive says only in its message that it can't decode a method.
inline bool IsUnsupportedMethod(archive* a)
{
    const QByteArray text = QByteArray(archive_error_string(a)).toLower();
    return text.contains("compression method") &&
           (text.contains("unsupported") || text.contains("not supported"));
}

// One extraction of Archiver::Extract. A ZIP's central directory is read first: what can't
// be restored at all refuses the restore before anything is written. Then entries are
// extracted one by one: a damaged one is skipped and named, a failure of the destination
// or a cancel stops; either way every file not restored is named.
class Extractor
{
public:
    using Times = std::array<timespec, 2>;

    Extractor(const QByteArray& archivePath, const TransferOptions& options);
    TransferResult run(const QByteArray& destination);

    // Test seam: reads the next header in place of archive_read_next_header; null restores
    // it.
    using HeaderReader = int (*)(archive* a, archive_entry** entry);
    static void setHeaderReader(HeaderReader reader);

private:
    using Parts = ExtractTree::Parts;

    // What comes after an entry.
    enum class Step
    {
        Next,    // the next entry
        Restart, // the reader gave up: go on with a new one behind this entry
        Stop,    // the restore ends here
        Done,    // no more entries
    };

    struct ReaderFree
    {
        void operator()(archive* a) const { archive_read_free(a); }
    };

    // Folders get their mode and times after their contents, or writing them would change
    // them.
    struct FolderAttributes
    {
        Parts parts;
        mode_t mode = 0;
        Times times;
    };

    // A file handed to the tree whose place on disk is not certain yet: a failed flush
    // names only its first file, so each is looked for by its inode.
    struct InFlight
    {
        Parts parts;
        dev_t device = 0;
        ino_t inode = 0;
    };

    // archive_extract.cpp
    bool openReader(int fd);
    bool prepare(const QByteArray& destination);
    int readHeader(archive_entry** entry);
    void extractAll(int status, archive_entry* entry);
    Step handle(int status, archive_entry* entry);
    Step headerLost();
    Step openWindow(qsizetype from, qsizetype count);
    void listNeverTried();
    void finish();
    bool cancelRequested() const;
    Step cancel();
    // Whether an entry of this name is restored: all are unless options.only says.
    bool chosen(const QByteArray& name) const;

    // archive_extract_entry.cpp
    Step extractEntry(archive_entry* entry, const Parts& parts);
    Step extractFile(archive_entry* entry, const Parts& parts);
    bool writeData(ExtractTree::File& file, const char* data, size_t size, qint64 offset);
    bool settle();
    void checkInFlight();

    // archive_extract_fail.cpp
    bool fail(const QString& message);
    QString readError() const;
    Step failRead();
    Step lostData();
    // entry: the error concerns the entry being extracted, not yet handed to the tree.
    Step failDisk(const ExtractTree::Error& error, bool entry = true);
    void failEntry(const QString& format);
    Step damaged();
    void addNotRestored(const Parts& parts);
    void entryNotRestored();
    QByteArray destinationOf(const Parts& parts) const;

    const QByteArray m_archivePath;
    const QByteArray m_followTopLink;
    const LiveDatabase& m_live;
    const std::atomic<bool>* const m_cancel;
    const RestoreSelection m_only;
    ProgressThrottle<qint64, qint64> m_progress;
    QByteArray m_destination;
    std::optional<ExtractTree> m_tree;
    int m_fd = -1;
    // A ZIP's own directory; none for RAR.
    std::optional<ZipDirectory> m_directory;
    // The reader, and for one that starts over behind damage, its view of the file.
    std::unique_ptr<ZipWindow> m_window;
    std::unique_ptr<archive, ReaderFree> m_reader;
    // The records of m_directory the reader holds, the first of them it has not reached,
    // and how many entries it handed out.
    qsizetype m_windowBegin = 0;
    qsizetype m_windowEnd = 0;
    qsizetype m_cursor = 0;
    qsizetype m_handed = 0;
    bool m_opened = false; // the format was recognised
    // Where a RAR's last header began; a reader that stays there is stuck.
    la_int64_t m_headerPosition = -1;
    // Narrows the modes libarchive makes up for entries that carry none.
    mode_t m_umask = 022;
    QList<FolderAttributes> m_folders;
    QList<InFlight> m_inFlight;
    bool m_treeFailed = false; // some file handed to the tree may not be in place
    // The entry being extracted: its name (as stored, or decoded), its record in a ZIP's
    // directory, where it goes, whether it is a folder.
    QByteArray m_entryName;
    const ZipDirectory::Record* m_record = nullptr;
    Parts m_parts;
    bool m_entryIsFolder = false;
    TransferResult m_result;
};
