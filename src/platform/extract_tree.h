#pragma once

#include "platform/live_database.h"
#include "platform/posix_handles.h"

#include <QByteArray>
#include <QList>
#include <QSet>

#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

// The folder an extraction writes into. Every path is walked from a folder handle one
// name at a time without following a symbolic link, whether it was there before or came
// from the archive, so nothing can be written outside. Files and links are made without a
// name (O_TMPFILE) or under a hidden temporary one, and get their final name, over the old
// file, only when complete (files: and on disk): a failure leaves what was there as it was.
class ExtractTree
{
public:
    // An entry's path: names that are neither empty, "." nor "..".
    using Parts = QList<QByteArray>;

    struct Error
    {
        enum Kind
        {
            None,
            Unsafe, // the path leads through a symbolic link
            System, // errnum, at path
            Live,   // path is the live settings database or a companion of it
        };
        Kind kind = None;
        int errnum = 0;
        QByteArray path;
        bool folder = false; // it went wrong making or opening a folder on the way
        explicit operator bool() const { return kind != None; }
    };

    // What a restored file or folder gets besides its data, the one policy of every
    // restore: a file it replaces keeps its owner; a new one gets the owner the backup
    // holds where the system allows (root); setuid and setgid stay only with the owner
    // they were meant for; extended attributes and access lists come after the mode,
    // which would otherwise reset their mask; the times come last.
    struct Metadata
    {
        mode_t mode = 0644;
        timespec times[2] = {};
        // The owner the backup holds; a zip holds none.
        std::optional<std::pair<uid_t, gid_t>> owner;
        // The backup's own file or folder, open, to take attributes from; -1 for none.
        int attributesFrom = -1;
    };

    // A file being written; dropping it unfinished removes its temporary.
    class File
    {
    public:
        File() = default;
        File(File&&) = default;
        File& operator=(File&&) = default;
        ~File();

        // Writes data at offset; false with errno set.
        bool write(const char* data, size_t size, qint64 offset);
        // The file's device and inode, once committed: to look for it after a failed flush.
        std::pair<dev_t, ino_t> identity() const { return m_identity; }
        // For writers that move the data themselves (copy_file_range).
        int descriptor() const { return m_fd.get(); }
        // The size written so far, holes included.
        qint64 size() const { return m_size; }
        // Gives the file its size (a hole at the end), mode and times and hands it to the
        // tree, which puts it on disk and renames it over the old one with its batch. The
        // error may concern an earlier file of the batch.
        Error commit(qint64 size, mode_t mode, const timespec times[2]);
        Error commit(qint64 size, const Metadata& metadata);

    private:
        friend class ExtractTree;
        void discard();

        ExtractTree* m_tree = nullptr;
        std::shared_ptr<const UniqueFd> m_folder;
        QByteArray m_name;
        QByteArray m_temporary; // empty for a file without a name
        QByteArray m_path;
        UniqueFd m_fd;
        bool m_fresh = false; // its folder was made by this tree
        qint64 m_size = 0;
        std::pair<dev_t, ino_t> m_identity{};
    };

    // Batches stay small enough to keep their files open and the progress honest; fewer
    // where the limit of open files is low.
    static constexpr size_t kBatchFiles = 4096;
    static constexpr qint64 kBatchBytes = qint64(256) << 20;

    // root is an open folder; rootPath names it in messages. Nothing replaces `live` or its
    // companions; it must outlive the tree.
    ExtractTree(UniqueFd root, QByteArray rootPath, const LiveDatabase& live);
    ExtractTree(const ExtractTree&) = delete;
    ExtractTree& operator=(const ExtractTree&) = delete;
    ~ExtractTree();

    // When `name` in the root is a symbolic link, entries below it (or the entry itself)
    // go where it leads: the user chose that path. Links anywhere else are never followed.
    Error followTopLink(const QByteArray& name);
    bool isRedirected(const Parts& parts) const;
    void dropRedirect()
    {
        m_top.reset();
        m_last = {};
    }

    // The path an entry gets on disk, for messages.
    QByteArray pathOf(const Parts& parts) const;
    // Where an entry's path starts: the root, or the folder the top link leads to, with
    // that folder's path and the names below it.
    struct Base
    {
        int folder = -1;
        QByteArray path;
        Parts names;
    };
    Base baseOf(const Parts& parts) const;

    // A folder that exists afterwards, open for writing when it is the user's own (its own
    // mode is set with setFolderAttributes() after its contents); a symbolic link in its
    // place is replaced.
    Error makeFolder(const Parts& parts);
    // Sets an existing folder's mode and times.
    Error setFolderAttributes(const Parts& parts, mode_t mode, const timespec times[2]);
    Error setFolderAttributes(const Parts& parts, const Metadata& metadata);
    Error createFile(const Parts& parts, File& file);
    Error makeSymlink(const Parts& parts, const QByteArray& target, const timespec times[2]);
    // A hard link to source, a file extracted before.
    Error makeHardlink(const Parts& parts, const Parts& source);

    // Extended attributes or access lists that could not be set.
    qint64 attributesLost() const { return m_attributesLost; }

    // Puts the committed files in place: one syncfs() per file system for a whole batch
    // costs far less than an fsync() for each file. Returns the first failure; a file
    // that fails keeps the old one.
    Error flush();

private:
    struct Top
    {
        QByteArray name;
        UniqueFd folder;
        QByteArray folderPath;
        QByteArray realName;
    };
    // Files of one folder share its handle.
    using FolderHandle = std::shared_ptr<const UniqueFd>;
    struct Slot
    {
        FolderHandle folder;
        QByteArray name;
        QByteArray path;
        bool fresh = false;  // the folder was made by this tree: nothing in it is the user's
        bool opened = false; // the folder was opened anew, not taken from the last entry
        int fd() const { return folder ? folder->get() : -1; }
    };
    // A complete file waiting for its batch to reach the disk.
    struct Pending
    {
        Slot slot;
        QByteArray temporary; // empty for a file without a name
        dev_t device = 0;
        // The file, open: a temporary locked while it exists, or the file without a name.
        UniqueFd file;
        bool replaces = false; // a file was in its place when it was committed
    };
    // Files committed together: one syncfs() per file system puts them all on disk.
    struct Batch
    {
        std::vector<Pending> files;
        QSet<QByteArray> paths;
        qint64 bytes = 0;
        std::map<dev_t, UniqueFd> syncHandles; // a file on each file system written to
    };
    using SyncErrors = std::map<dev_t, int>;
    using SyncHandles = std::vector<std::pair<dev_t, int>>;
    // The folder the last entry went into, kept for the next one.
    struct LastFolder
    {
        int base = -1;
        Parts names;
        QByteArray path;
        FolderHandle folder;
    };

    bool keepSyncHandle(int fd, dev_t device);
    // Applies `metadata` to the open file or folder `fd`; `old` is what it replaces.
    bool applyMetadata(int fd, const struct stat* old, const Metadata& metadata);
    Error schedule(Pending pending, qint64 size);
    static SyncHandles syncHandlesOf(const Batch& batch);
    static SyncErrors syncAll(const SyncHandles& handles);
    // Waits for the batch syncing in the background and puts it in place.
    Error finishSealed();
    Error placeAll(Batch& batch, const SyncErrors& errors);
    // Gives a committed file its final name; the error names it.
    Error putInPlace(Pending& pending);
    bool linkUnnamed(int fd, int folder, const QByteArray& name);
    // A later entry of the same name must win over one still waiting.
    Error flushIfPending(const QByteArray& path);

    // The folder that holds the entry, and its name there; missing folders are made when
    // create is set.
    Error openSlot(const Parts& parts, bool create, Slot& slot) const;
    Error openFolders(int base, const QByteArray& basePath, const Parts& names, bool create,
                      Slot& slot) const;

    UniqueFd m_root;
    QByteArray m_rootPath;
    const LiveDatabase& m_live;
    std::optional<Top> m_top;
    // The batch being filled, and the one before it while it goes to disk.
    Batch m_batch;
    Batch m_sealed;
    std::future<SyncErrors> m_syncing;
    const size_t m_batchFiles;
    qint64 m_attributesLost = 0;
    // Folders already rid of dead temporaries.
    std::set<std::pair<dev_t, ino_t>> m_cleaned;
    mutable LastFolder m_last;
    // Folders this tree made, by path.
    mutable QSet<QByteArray> m_made;
    // Files without a name are refused by this file system, or can't be given one.
    bool m_namedOnly = false;
    // Linking a file without a name needs /proc where AT_EMPTY_PATH is not allowed.
    bool m_linkThroughProc = false;
};
