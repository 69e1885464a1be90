#pragma once

#include "platform/live_database.h"
#include "platform/posix_handles.h"

#include <QByteArray>
#include <QList>
#include <QSet>

#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

// The folder an extraction writes into. Every path is walked from a folder handle one
// name at a time without following a symbolic link, whether it was there before or came
// from the archive, so nothing can be written outside. Files and links are made under a
// hidden temporary name beside their final one and renamed over the old one only when
// complete (files: and on disk): a failure leaves what was there as it was.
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
        UniqueFd m_folder;
        QByteArray m_name;
        QByteArray m_temporary;
        QByteArray m_path;
        UniqueFd m_fd;
        qint64 m_size = 0;
    };

    // Batches stay small enough to keep their folders open and the progress honest.
    static constexpr size_t kBatchFiles = 256;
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
    void dropRedirect() { m_top.reset(); }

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
    struct Slot
    {
        UniqueFd folder;
        QByteArray name;
        QByteArray path;
    };
    // A complete file waiting for its batch to reach the disk.
    struct Pending
    {
        Slot slot;
        QByteArray temporary;
        dev_t device = 0;
        UniqueFd lock; // the temporary, open and locked while it exists
    };

    bool keepSyncHandle(int fd, dev_t device);
    // Applies `metadata` to the open file or folder `fd`; `old` is what it replaces.
    bool applyMetadata(int fd, const struct stat* old, const Metadata& metadata);
    Error schedule(Pending pending, qint64 size);
    // A later entry of the same name must win over one still waiting.
    Error flushIfPending(const QByteArray& path);

    // The folder that holds the entry, and its name there; missing folders are made when
    // create is set.
    Error openSlot(const Parts& parts, bool create, Slot& slot) const;

    UniqueFd m_root;
    QByteArray m_rootPath;
    const LiveDatabase& m_live;
    std::optional<Top> m_top;
    std::vector<Pending> m_pending;
    QSet<QByteArray> m_pendingPaths;
    qint64 m_pendingBytes = 0;
    std::map<dev_t, UniqueFd> m_syncHandles; // a file on each file system written to
    qint64 m_attributesLost = 0;
    // Folders already rid of dead temporaries.
    std::set<std::pair<dev_t, ino_t>> m_cleaned;
};
