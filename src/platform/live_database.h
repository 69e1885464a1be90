#pragma once

#include "platform/result.h"

#include <QByteArray>
#include <QString>

#include <functional>

#include <sys/stat.h>
#include <sys/types.h>

// The program's own settings database, which SQLite has open while a copy, a pack or a
// restore runs. Closing any descriptor of a file drops every POSIX lock the process holds
// on it, and those locks are what keep SQLite's write-ahead log in step: so neither the
// file nor its "-wal", "-shm" and "-journal" are ever opened by the walks. A backup
// stores a snapshot that SQLite writes instead; a restore refuses to replace them.
class LiveDatabase
{
public:
    // Writes a consistent copy of the database into `target`, an empty file.
    using SnapshotFunction = std::function<Status(const QString& target)>;

    enum class Role
    {
        Other,
        Database,  // the database file, reached by whatever path or link
        Companion, // its "-wal", "-shm" or "-journal", whether it exists or not
    };

    LiveDatabase() = default;
    // Identified by stat() alone, which opens nothing: the file by device and inode, the
    // companions by the folder SQLite keeps them in (the one that really holds the file)
    // and their names. Unset when that folder does not exist.
    LiveDatabase(const QString& path, SnapshotFunction snapshot);

    bool isSet() const { return m_folderKnown; }

    // What the entry `name` of the open folder `folder` is; `st` is its lstat(), looked up
    // when null. With AT_FDCWD, `name` is the path of a source whose links are followed,
    // and `st` its stat().
    Role roleOf(int folder, const char* name, const struct stat* st = nullptr) const;
    // Whether writing `name` into the open folder `folder` would replace the database or
    // a companion.
    bool guards(int folder, const QByteArray& name) const;

    // Why a restore does not write `path`.
    static QString refusal(const QString& path);

private:
    friend class DatabaseSnapshot;

    bool isOwnName(QByteArrayView name, bool withDatabase) const;
    bool isOwnFolder(int folder) const;
    bool isCompanionPath(const char* path) const;
    bool isFile(const struct stat& st) const;

    QByteArray m_path; // where the file really is
    QByteArray m_name;
    dev_t m_folderDevice = 0;
    ino_t m_folderInode = 0;
    dev_t m_device = 0;
    ino_t m_inode = 0;
    bool m_folderKnown = false;
    bool m_fileKnown = false;
    SnapshotFunction m_snapshot;
};

// A snapshot of the live database in a hidden temporary file of `folder`, with the
// database's mode and times, for a copy or a pack to take in the database's place. It is
// removed again with this object.
class DatabaseSnapshot
{
public:
    DatabaseSnapshot(const LiveDatabase& database, const QByteArray& folder);
    ~DatabaseSnapshot();
    DatabaseSnapshot(const DatabaseSnapshot&) = delete;
    DatabaseSnapshot& operator=(const DatabaseSnapshot&) = delete;

    bool ok() const { return m_error.isEmpty(); }
    // Why there is none, ready to follow the database's name.
    const QString& error() const { return m_error; }
    const QByteArray& path() const { return m_path; }

private:
    QByteArray m_path;
    QString m_error;
};
