/*
 * Identifies the settings database and its SQLite companions without ever opening them, and makes
 * snapshots of it. The constructor resolves the path to where the file really lies, then records
 * the device and inode of its folder and, if it exists, of the file. roleOf and guards compare
 * walked entries against those identities: the file by inode, companions by name plus folder
 * inode. DatabaseSnapshot creates an empty temporary file exclusively, has the snapshot function
 * fill it, and gives it the database's mode and times; its destructor unlinks it and any journal.
 */
#include "platform/live_database.h"

#include "platform/archive_common.h"
#include "platform/partial_file.h"
#include "platform/posix_handles.h"
#include "platform/real_path.h"
#include "platform/sys_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

namespace {

using ArchiveCommon::joinPath;

// What SQLite keeps beside a database, named after it.
constexpr std::array<const char*, 3> CompanionSuffixes{"-wal", "-shm", "-journal"};

// A clash with a leftover of the same random name is retried with another.
constexpr int Attempts = 8;

qsizetype lastSlash(const QByteArray& path)
{
    return path.lastIndexOf('/');
}

// For "/a/b.db" this gives "/a"; for "/b.db" the slash sits at 0, and "/" is returned instead of
// an empty path.
QByteArray folderOf(const QByteArray& path)
{
    const qsizetype slash = lastSlash(path);
    return slash > 0 ? path.left(slash) : QByteArray("/");
}

} // namespace

LiveDatabase::LiveDatabase(const QString& path, SnapshotFunction snapshot)
    : m_snapshot(std::move(snapshot))
{
    if (path.isEmpty())
        return;
    const QByteArray given = QFile::encodeName(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    // SQLite names the companions after the file that links lead to; a file not made
    // yet will be made in its folder's real place.
    if (!RealPath(given, m_path)) {
        QByteArray folder;
        if (!RealPath(folderOf(given), folder))
            return;
        // The real folder joined with the last component of the given path.
        m_path = joinPath(folder, given.mid(lastSlash(given) + 1));
    }
    m_name = m_path.mid(lastSlash(m_path) + 1);
    struct stat st = {};
    // Without its folder, nothing stays known and isSet() is false.
    if (::stat(folderOf(m_path).constData(), &st) != 0)
        return;
    m_folderDevice = st.st_dev;
    m_folderInode = st.st_ino;
    m_folderKnown = true;
    // A missing or non-regular file leaves m_fileKnown false: then no entry is ever the Database,
    // but companions still match by name.
    if (::stat(m_path.constData(), &st) == 0 && S_ISREG(st.st_mode)) {
        m_device = st.st_dev;
        m_inode = st.st_ino;
        m_fileKnown = true;
    }
}

bool LiveDatabase::isOwnName(QByteArrayView name, bool withDatabase) const
{
    // With m_name "s.db": "s.db-wal" is true, "s.db" only with withDatabase, "s.dbx" false.
    if (!name.startsWith(m_name))
        return false;
    const QByteArrayView rest = name.sliced(m_name.size());
    if (rest.isEmpty())
        return withDatabase;
    for (const char* suffix : CompanionSuffixes) {
        if (rest == suffix)
            return true;
    }
    return false;
}

bool LiveDatabase::isFile(const struct stat& st) const
{
    return m_fileKnown && S_ISREG(st.st_mode) && st.st_dev == m_device && st.st_ino == m_inode;
}

bool LiveDatabase::isOwnFolder(int folder) const
{
    struct stat st = {};
    return ::fstat(folder, &st) == 0 && st.st_dev == m_folderDevice && st.st_ino == m_folderInode;
}

LiveDatabase::Role LiveDatabase::roleOf(int folder, const char* name, const struct stat* st) const
{
    if (!isSet())
        return Role::Other;
    struct stat own = {};
    // Looked up only when the file is known, since isFile could not match otherwise; not following
    // links, so a link to the database is not taken for it.
    if (!st && m_fileKnown && ::fstatat(folder, name, &own, AT_SYMLINK_NOFOLLOW) == 0)
        st = &own;
    if (st && isFile(*st))
        return Role::Database;
    // With AT_FDCWD the path is resolved through its links; otherwise the bare name must be a
    // companion name inside the database's own folder.
    if (folder == AT_FDCWD ? isCompanionPath(name) : isOwnName(name, false) && isOwnFolder(folder))
        return Role::Companion;
    return Role::Other;
}

bool LiveDatabase::isCompanionPath(const char* path) const
{
    QByteArray real;
    // Resolving the whole path makes a link to a companion count as one.
    if (!RealPath(path, real) || !isOwnName(real.mid(lastSlash(real) + 1), false))
        return false;
    struct stat st = {};
    return ::stat(folderOf(real).constData(), &st) == 0 && st.st_dev == m_folderDevice &&
           st.st_ino == m_folderInode;
}

bool LiveDatabase::guards(int folder, const QByteArray& name) const
{
    // Covers the database's own name too, by name and folder alone, so it holds whether the file
    // exists or not.
    return isSet() && isOwnName(name, true) && isOwnFolder(folder);
}

QString LiveDatabase::refusal(const QString& path)
{
    return QStringLiteral("不能覆盖正在使用的设置数据库“%1”，请先退出本程序或恢复到其他文件夹")
        .arg(path);
}

DatabaseSnapshot::DatabaseSnapshot(const LiveDatabase& database, const QByteArray& folder)
{
    const auto failed = [this](const QString& reason) {
        m_error = QStringLiteral("无法生成数据库快照：%1").arg(reason);
    };
    if (!database.m_snapshot) {
        // Without a snapshot function the failure reads as "not supported".
        failed(systemErrorText(ENOTSUP));
        return;
    }
    // SQLite writes into an empty file; made here, so the name is ours alone.
    for (int attempt = 0; attempt < Attempts && m_path.isEmpty(); ++attempt) {
        const QByteArray path =
            joinPath(folder, QByteArray::fromStdString(PartialName(database.m_name.toStdString())));
        // O_EXCL makes a leftover of the same name fail with EEXIST instead of being reused; the
        // descriptor closes at the end of the iteration, leaving the empty file.
        UniqueFd file(::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (file.valid())
            m_path = path;
        else if (errno != EEXIST)
            break;
    }
    // errno is the last open's: after eight clashes, EEXIST.
    if (m_path.isEmpty()) {
        failed(systemErrorText(errno));
        return;
    }
    // On failure m_path stays set, so the destructor still removes the partial file.
    if (const Status made = database.m_snapshot(QFile::decodeName(m_path)); !made.ok()) {
        failed(made.error);
        return;
    }
    // The copy takes the database's own mode and times, as any file's copy does.
    struct stat st = {};
    if (::stat(database.m_path.constData(), &st) == 0) {
        ::chmod(m_path.constData(), (st.st_mode & 07777) | S_IRUSR);
        // Access time first, then modification time, as utimensat expects.
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::utimensat(AT_FDCWD, m_path.constData(), times, 0);
    }
}

DatabaseSnapshot::~DatabaseSnapshot()
{
    if (m_path.isEmpty())
        return;
    ::unlink(m_path.constData());
    // In case SQLite left a journal of its own writing behind.
    ::unlink((m_path + "-journal").constData());
}
