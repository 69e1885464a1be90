#pragma once

#include "platform/exclude_rules.h"
#include "platform/live_database.h"
#include "platform/skipped_item.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <set>
#include <string>
#include <utility>

#include <sys/stat.h>

// One entry of a source as the walk meets it.
struct WalkItem
{
    int folder = -1;             // the open folder holding it; AT_FDCWD for the source itself
    const char* name;            // its name there; for the source itself, its path
    const std::string& path;     // absolute, for messages
    const std::string& relative; // below the source; "" for the source itself
    const struct stat& st;       // lstat(), for the source itself stat()
    bool top = false;
    // For the live settings database: the snapshot to read instead, never the file.
    const char* snapshot = nullptr;
};

// Where a walk puts what it finds: a folder copy or a zip. A false return stops the walk;
// the sink keeps its own reason.
class WalkSink
{
public:
    virtual ~WalkSink() = default;
    // `fd` is the folder, open for reading; its entries follow unless this returns false.
    virtual bool enterFolder(const WalkItem& item, int fd) = 0;
    // After all its entries.
    virtual bool leaveFolder(const WalkItem& item, int fd) = 0;
    virtual bool file(const WalkItem& item) = 0;
    virtual bool symlink(const WalkItem& item, const QByteArray& target) = 0;
};

// Whether to leave out an entry that can't be read and go on (true), or stop.
using ErrorFunc = std::function<bool(const SkippedItem& item)>;

struct WalkOptions
{
    // Left out silently with all below them, by path and by device and inode (a bind
    // mount shows a folder under another path): the task folders, the copy itself.
    QStringList excluded;
    // Left out and counted.
    ExcludeRules rules;
    const LiveDatabase* live = nullptr;
    // Where a snapshot of the live database is written.
    QByteArray snapshotFolder;
    // Nothing is left out without it.
    ErrorFunc onError;
    // Entries whose path below the source is longer are left out as unreadable.
    std::size_t longestPath = std::size_t(-1);
    // "复制" or "打包", for the source's own refusals.
    QString verb;
    // An entry of a folder has been listed and is about to be handled.
    std::function<void(const QString& path)> listed;
};

// Walks a file or a folder with openat() one name at a time, never following a link
// below the source, in name order. Pipes, sockets and devices are counted and left
// out; the live settings database is handed over as a snapshot and its companions are
// left out.
class SourceWalker
{
public:
    SourceWalker(WalkOptions options, WalkSink& sink);

    // False when the walk stopped: error() tells why, unless the sink stopped it.
    bool walk(const QByteArray& source);

    // Leaves out the folder or file of this identity too.
    void exclude(dev_t device, ino_t inode) { m_excludedNodes.insert({device, inode}); }

    // For the sinks: an entry that can't be read, left out as the error policy says.
    // False when the walk must stop; error() then names it.
    bool skip(const WalkItem& item, SkippedItem::Kind kind, SkippedItem::Why why, int errnum,
              const QString& detail = {});
    bool fail(const QString& error);

    const QString& error() const { return m_error; }
    const SkippedItems& skipped() const { return m_skipped; }
    qint64 specialFiles() const { return m_specialFiles; }
    qint64 excludedByRule() const { return m_excludedByRule; }

    // The message for an entry that stops the walk.
    static QString failureText(const SkippedItem& item);

private:
    bool walkFolder(const WalkItem& item);
    bool walkEntry(int folder, const char* name, unsigned char type);
    bool walkFile(const WalkItem& item);
    bool walkSymlink(const WalkItem& item);
    bool isExcluded(const struct stat& st) const;

    WalkOptions m_options;
    WalkSink& m_sink;
    std::set<std::string> m_excludedPaths;
    std::set<std::pair<dev_t, ino_t>> m_excludedNodes;
    std::string m_path;
    std::string m_relative;
    QString m_error;
    SkippedItems m_skipped;
    qint64 m_specialFiles = 0;
    qint64 m_excludedByRule = 0;
};
