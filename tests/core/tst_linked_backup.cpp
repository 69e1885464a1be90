/*
 * Checks folder backups that share unchanged files with the previous complete folder copy through
 * hard links: a shared file has the same device and inode in both copies, a changed one is copied
 * anew. Each test runs a BackupJob from job() at times set on a ManualClock by runAt. It then
 * compares full snapshots of source and copies and the counts in BackupResult: sharedFiles,
 * writtenBytes, bytes and the reason text. Further cases cover which earlier copy is chosen, when
 * nothing may be shared, a live database in the source, one copy a day, retention with restore, a
 * save folder inside the source and link calls that fail.
 */
#include "engine/backup_job.h"
#include "engine/restore_job.h"
#include "engine/task_texts.h"
#include "platform/shell_copy.h"
#include "store/database.h"
#include "tree_snapshot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Time of the first backup; later runs are set hours or days after it.
const QDateTime FirstRun(QDate(2024, 3, 5), QTime(14, 7, 9));
const QString Shared = QStringLiteral("共用");
// Text the reason must carry once when the result reports links as unsupported.
const QString Unsupported = QStringLiteral("此位置不支持共用，已完整复制");

// lstat, so links are not followed; a path that cannot be read gets inode 0, which sameInode
// treats as no match and perFileChange as gone.
struct stat statOf(const QString& path)
{
    struct stat st = {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        st.st_ino = 0;
    return st;
}

bool sameInode(const QString& a, const QString& b)
{
    const struct stat x = statOf(a);
    const struct stat y = statOf(b);
    // Inode numbers are only unique within a device, so both must match.
    return x.st_ino != 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

// times[0] sets the access time with no nanoseconds and times[1] the modification time;
// AT_SYMLINK_NOFOLLOW changes a link's own times, not its target's.
bool setTimes(const QString& path, time_t seconds, long nanoseconds)
{
    const struct timespec times[2] = {{seconds, 0}, {seconds, nanoseconds}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) ==
           0;
}

// Every entry with what a backup must keep of it: content or link text, mode,
// modification time to the nanosecond, owner and group.
QMap<QString, QByteArray> fullSnapshot(const QString& root)
{
    QMap<QString, QByteArray> tree = snapshotTree(root);
    for (auto it = tree.begin(); it != tree.end(); ++it) {
        const struct stat st = statOf(root + u'/' + it.key());
        if (S_ISLNK(st.st_mode))
            continue;
        it.value() += QStringLiteral(" |%1 %2.%3 %4:%5")
                          .arg(st.st_mode, 0, 8)
                          .arg(st.st_mtim.tv_sec)
                          .arg(st.st_mtim.tv_nsec)
                          .arg(st.st_uid)
                          .arg(st.st_gid)
                          .toUtf8();
    }
    return tree;
}

} // namespace

class TestLinkedBackup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void perFileChange_data();
    void perFileChange();
    void previousCopyIsTheNewestCompleteFolderCopy_data();
    void previousCopyIsTheNewestCompleteFolderCopy();
    void nothingIsSharedUnlessAsked_data();
    void nothingIsSharedUnlessAsked();
    void liveDatabaseIsNeverShared();
    void oneCopyADayReplacesTheCopyItSharesWith();
    void retentionThenRestore();
    void saveFolderInsideTheSourceStaysOut();
    void noLinksThereCopiesEverything_data();
    void noLinksThereCopiesEverything();
    void previousCopyOnAnotherDevice();

private:
    BackupJob job() const;
    BackupResult runAt(const QDateTime& when, const BackupJob& backup);
    BackupResult runAt(const QDateTime& when) { return runAt(when, job()); }
    QString source(const QString& relative = {}) const
    {
        return relative.isEmpty() ? m_dir->filePath(QStringLiteral("源"))
                                  : m_dir->filePath(QStringLiteral("源/") + relative);
    }
    // A source of three files in two folders, with times to the nanosecond.
    void makeSource();

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ManualClock> m_clock;
};

void TestLinkedBackup::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_clock = std::make_unique<ManualClock>(FirstRun);
}

BackupJob TestLinkedBackup::job() const
{
    // Task 1 backs up the source into 备份 under the test folder with 30 days kept and sharing on;
    // the save folder is made on every call.
    BackupJob job;
    job.taskId = 1;
    job.name = QStringLiteral("文档");
    job.targetType = TaskText::folder();
    job.target = source();
    job.savePath = m_dir->filePath(QStringLiteral("备份"));
    QDir().mkpath(job.savePath);
    job.saveDays = 30;
    job.clock = m_clock.get();
    job.linkCopies = true;
    return job;
}

BackupResult TestLinkedBackup::runAt(const QDateTime& when, const BackupJob& backup)
{
    // The job reads its time from the clock, so the clock must be set before execute.
    m_clock->set(when);
    return backup.execute();
}

void TestLinkedBackup::makeSource()
{
    // Sizes matter to perFileChange: 同.txt is 14 bytes, 深.bin 70000 and x.dat 19.
    QVERIFY(writeFile(source(QStringLiteral("同.txt")), "unchanged text"));
    QVERIFY(writeFile(source(QStringLiteral("子/深.bin")), QByteArray(70000, '\x5a')));
    QVERIFY(writeFile(source(QStringLiteral("子/x.dat")), "the file under test"));
    // All three get the same time with a nonzero nanosecond part, so a copy that loses nanoseconds
    // shows in fullSnapshot.
    for (const char* name : {"同.txt", "子/深.bin", "子/x.dat"})
        QVERIFY(setTimes(source(QString::fromUtf8(name)), 1700000000, 123456789));
}

void TestLinkedBackup::perFileChange_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("expected"); // of the file changed: linked, copied, link, gone

    QTest::newRow("unchanged") << "none"
                               << "linked";
    QTest::newRow("content, with a new time") << "content"
                                              << "copied";
    QTest::newRow("size, time put back") << "size"
                                         << "copied";
    QTest::newRow("time only, by one nanosecond") << "time"
                                                  << "copied";
    // Same size, time put back (touch -r): only the change time tells.
    QTest::newRow("content, size and time put back") << "same size"
                                                     << "copied";
    QTest::newRow("mode only") << "mode"
                               << "copied";
    QTest::newRow("owner only") << "owner"
                                << "copied";
    QTest::newRow("group only") << "group"
                                << "copied";
    QTest::newRow("replaced by a symbolic link") << "symlink"
                                                 << "link";
    QTest::newRow("new file") << "new"
                              << "copied";
    QTest::newRow("deleted") << "delete"
                             << "gone";
    QTest::newRow("edited inside the previous backup") << "edit backup"
                                                       << "copied";
}

void TestLinkedBackup::perFileChange()
{
    QFETCH(QString, change);
    QFETCH(QString, expected);
    // lchown to another owner or group needs root.
    if ((change == u"owner" || change == u"group") && ::geteuid() != 0)
        QSKIP("only root can give a file to another owner");

    makeSource();
    // subject is the file the row changes: 子/新.dat for 'new', otherwise 子/x.dat; x always names
    // x.dat.
    const QString subject =
        change == u"new" ? QStringLiteral("子/新.dat") : QStringLiteral("子/x.dat");
    const BackupResult first = runAt(FirstRun);
    QVERIFY2(first.success, qPrintable(first.reason));
    // Nothing comes before the first run, so it shares nothing.
    QCOMPARE(first.sharedFiles, qint64(0));
    const QMap<QString, QByteArray> firstTree = fullSnapshot(first.outputPath);
    QCOMPARE(firstTree, fullSnapshot(source()));

    // Encoded path of x.dat for the raw system calls below.
    const QByteArray x = QFile::encodeName(source(QStringLiteral("子/x.dat")));
    if (change == u"content") {
        // Same 19-byte length as before, with a new time.
        QVERIFY(writeFile(source(subject), "THE FILE UNDER TEST"));
        QVERIFY(setTimes(source(subject), 1700000100, 0));
    } else if (change == u"size") {
        // 20 bytes, with the time put back to the original.
        QVERIFY(writeFile(source(subject), "the file under test!"));
        QVERIFY(setTimes(source(subject), 1700000000, 123456789));
    } else if (change == u"same size") {
        QVERIFY(writeFile(source(subject), "THE FILE UNDER TEST"));
        QVERIFY(setTimes(source(subject), 1700000000, 123456789));
    } else if (change == u"time") {
        // One nanosecond later; size and content stay the same.
        QVERIFY(setTimes(source(subject), 1700000000, 123456790));
    } else if (change == u"mode") {
        QCOMPARE(::chmod(x.constData(), 0600), 0);
    } else if (change == u"owner") {
        QCOMPARE(::lchown(x.constData(), 12345, uid_t(-1)), 0);
    } else if (change == u"group") {
        QCOMPARE(::lchown(x.constData(), uid_t(-1), 12345), 0);
    } else if (change == u"symlink") {
        QVERIFY(QFile::remove(source(subject)));
        // The link text is relative to 子, pointing at the top-level 同.txt.
        QCOMPARE(::symlink("../同.txt", x.constData()), 0);
    } else if (change == u"new") {
        QVERIFY(writeFile(source(subject), "new"));
    } else if (change == u"delete") {
        QVERIFY(QFile::remove(source(subject)));
    } else if (change == u"edit backup") {
        // Edited in place, as an editor that writes into the file does.
        QFile inBackup(first.outputPath + QStringLiteral("/子/x.dat"));
        QVERIFY(inBackup.open(QIODevice::ReadWrite));
        QCOMPARE(inBackup.write("THE"), 3);
    }

    // An hour later, so it is a new copy beside the first.
    const BackupResult second = runAt(FirstRun.addSecs(3600));
    QVERIFY2(second.success, qPrintable(second.reason));
    QVERIFY(second.outputPath != first.outputPath);
    // Byte for byte, with mode, time and owner: what a plain copy would hold.
    QCOMPARE(fullSnapshot(second.outputPath), fullSnapshot(source()));
    // The earlier copy is untouched by the later one.
    if (change != u"edit backup")
        QCOMPARE(fullSnapshot(first.outputPath), firstTree);

    // The two files no row touches must be shared in every case.
    for (const char* unchanged : {"同.txt", "子/深.bin"}) {
        const QString name = QString::fromUtf8(unchanged);
        QVERIFY2(sameInode(first.outputPath + u'/' + name, second.outputPath + u'/' + name),
                 unchanged);
    }
    const QString before = first.outputPath + u'/' + subject;
    const QString after = second.outputPath + u'/' + subject;
    const struct stat st = statOf(after);
    // Bytes the second run wrote: only a copied file's size; a shared file, a link or a deleted
    // file adds none.
    qint64 written = 0;
    if (expected == u"linked") {
        QVERIFY(sameInode(before, after));
    } else if (expected == u"copied") {
        QVERIFY(S_ISREG(st.st_mode));
        QVERIFY(!sameInode(before, after));
        // A single name means the copy is not linked to any other.
        QCOMPARE(st.st_nlink, nlink_t(1));
        written = st.st_size;
    } else if (expected == u"link") {
        QVERIFY(S_ISLNK(st.st_mode));
    } else {
        // statOf gives inode 0 for a missing path.
        QCOMPARE(st.st_ino, ino_t(0));
    }
    // 子/x.dat itself stays shared when another file is the one that changed.
    const bool xShared = expected == u"linked" || change == u"new";
    // x.dat is shared when unchanged or when only 新.dat was added, making 3 shared files;
    // otherwise 2. Shared bytes follow: 70000 for 深.bin plus 14 for 同.txt, plus 19 when x.dat is
    // shared; for 'delete' that is 70014.
    const qint64 shared = xShared ? 3 : 2;
    QCOMPARE(second.sharedFiles, shared);
    QCOMPARE(second.writtenBytes, written);
    QCOMPARE(second.bytes - second.writtenBytes, qint64(70000 + 14) + (xShared ? 19 : 0));
    QVERIFY(second.reason.endsWith(QStringLiteral("共用 %1 个未改动的文件").arg(shared)));
    QVERIFY(!second.reason.contains(Unsupported));
}

void TestLinkedBackup::previousCopyIsTheNewestCompleteFolderCopy_data()
{
    QTest::addColumn<QString>("newer");  // what a day after the first copy holds
    QTest::addColumn<bool>("fromNewer"); // the files are shared with that copy

    // Each row places one entry a day after the first copy. Rows with fromNewer false must be
    // passed over so the first copy is used; in the zip row the zip is passed over for an older
    // folder copy of the same day.
    QTest::newRow("a folder copy") << "2024-03-06/2024-03-06 10_00_00" << true;
    QTest::newRow("one copy a day") << "2024-03-06/2024-03-06" << true;
    QTest::newRow("a hidden temporary")
        << "2024-03-06/.2024-03-06 10_00_00.1234abcd.partial" << false;
    QTest::newRow("a link to a folder") << "2024-03-06/2024-03-06 10_00_00 link" << false;
    QTest::newRow("a name that is no date") << "2024-03-06/副本" << false;
    QTest::newRow("a zip beside an older folder copy")
        << "2024-03-06/2024-03-06 10_00_00.zip" << false;
    QTest::newRow("an empty day") << "2024-03-06/" << false;
}

void TestLinkedBackup::previousCopyIsTheNewestCompleteFolderCopy()
{
    QFETCH(QString, newer);
    QFETCH(bool, fromNewer);

    makeSource();
    const BackupResult first = runAt(FirstRun);
    QVERIFY2(first.success, qPrintable(first.reason));
    const QString taskFolder = m_dir->filePath(QStringLiteral("备份/文档/"));
    // An equal copy of the first one, made apart: sharing with it shows in the inodes.
    const QString decoy = m_dir->filePath(QStringLiteral("decoy"));
    // ShellCopy makes new inodes, so files shared with decoy differ from those of the first copy.
    QVERIFY(ShellCopy(first.outputPath, decoy).ok());
    const QString placed = taskFolder + newer;
    if (newer.endsWith(u'/')) {
        QVERIFY(QDir().mkpath(placed));
    } else if (newer.endsWith(QStringLiteral(" link"))) {
        QVERIFY(QDir().mkpath(QFileInfo(placed).path()));
        // chopped(5) drops ' link', so the link itself carries the date name.
        QVERIFY(QFile::link(decoy, placed.chopped(5)));
    } else if (newer.endsWith(QStringLiteral(".zip"))) {
        QVERIFY(writeFile(placed, "PK"));
        // The decoy becomes a folder copy earlier that day, which the zip row expects to be used.
        QVERIFY(
            QDir().rename(decoy, taskFolder + QStringLiteral("2024-03-06/2024-03-06 09_00_00")));
        fromNewer = true;
    } else {
        QVERIFY(QDir().mkpath(QFileInfo(placed).path()));
        QVERIFY(QDir().rename(decoy, placed));
    }
    // The copy whose inodes the second run must reuse: the 09_00_00 folder in the zip row, the
    // placed copy when it counts, otherwise the first copy.
    const QString shared = fromNewer && newer.endsWith(QStringLiteral(".zip"))
                               ? taskFolder + QStringLiteral("2024-03-06/2024-03-06 09_00_00")
                           : fromNewer ? placed
                                       : first.outputPath;

    // Two days on, after every placed copy.
    const BackupResult second = runAt(FirstRun.addDays(2));
    QVERIFY2(second.success, qPrintable(second.reason));
    QCOMPARE(second.sharedFiles, qint64(3));
    for (const char* name : {"同.txt", "子/深.bin", "子/x.dat"}) {
        const QString relative = QString::fromUtf8(name);
        QVERIFY2(sameInode(shared + u'/' + relative, second.outputPath + u'/' + relative), name);
    }
}

void TestLinkedBackup::nothingIsSharedUnlessAsked_data()
{
    QTest::addColumn<bool>("linkCopies");
    QTest::addColumn<bool>("zip");
    // Sharing off, a zip output through canRar, and a file task: none of them may share.
    QTest::newRow("setting off") << false << false;
    QTest::newRow("zip") << true << true;
    QTest::newRow("file task") << true << false;
}

void TestLinkedBackup::nothingIsSharedUnlessAsked()
{
    QFETCH(bool, linkCopies);
    QFETCH(bool, zip);

    makeSource();
    BackupJob backup = job();
    backup.linkCopies = linkCopies;
    backup.canRar = zip;
    // A folder under a task of the other type is copied all the same, never shared.
    if (QTest::currentDataTag() == QByteArray("file task"))
        backup.targetType = TaskText::file();
    // A plain copy first, which a zip task could share with if it wrongly tried.
    QVERIFY(runAt(FirstRun, job()).success);
    const BackupResult second = runAt(FirstRun.addSecs(60), backup);
    QVERIFY2(second.success, qPrintable(second.reason));
    // No note in the reason at all, and the result reports sharing as off.
    QCOMPARE(second.reason, QString());
    QVERIFY(!second.linkCopies);
    QCOMPARE(second.sharedFiles, qint64(0));
    if (!zip) {
        // A zip holds no file to count links on.
        const struct stat st = statOf(second.outputPath + QStringLiteral("/同.txt"));
        QCOMPARE(st.st_nlink, nlink_t(1));
    }
}

void TestLinkedBackup::liveDatabaseIsNeverShared()
{
    makeSource();
    const QString database = source(QStringLiteral("setting.db"));
    // Opens the settings database inside the source; the guard clears the path again on any
    // return.
    ModDB::SetDatabasePath(database);
    const auto closeDatabase = qScopeGuard([] { ModDB::SetDatabasePath({}); });
    QVERIFY(ModDB::GetDB().ok());
    BackupJob backup = job();
    // Tells the job which file in the source is the live database.
    backup.settingsDatabase = database;

    const BackupResult first = runAt(FirstRun, backup);
    QVERIFY2(first.success, qPrintable(first.reason));
    const BackupResult second = runAt(FirstRun.addSecs(60), backup);
    QVERIFY2(second.success, qPrintable(second.reason));
    // Both stored from snapshots of the unchanged database, each its own file.
    QCOMPARE(second.sharedFiles, qint64(3));
    const QString stored = second.outputPath + QStringLiteral("/setting.db");
    QVERIFY(!sameInode(first.outputPath + QStringLiteral("/setting.db"), stored));
    QVERIFY(!sameInode(database, stored));
    QCOMPARE(statOf(stored).st_nlink, nlink_t(1));
    // No side files beginning setting.db-, such as an SQLite journal, are stored with it.
    for (const QString& name : entryNames(second.outputPath))
        QVERIFY2(!name.startsWith(QStringLiteral("setting.db-")), qPrintable(name));
    // The database still answers after two backups.
    QVERIFY(QSqlQuery(ModDB::GetDB().value).exec(QStringLiteral("SELECT 1 FROM T_Task")));
}

void TestLinkedBackup::oneCopyADayReplacesTheCopyItSharesWith()
{
    makeSource();
    BackupJob backup = job();
    // One copy a day: the second run the same day replaces the first at the same path.
    backup.overrideIntraDay = true;
    const BackupResult first = runAt(FirstRun, backup);
    QVERIFY2(first.success, qPrintable(first.reason));
    // Inode of a file the second run should keep by sharing.
    const ino_t kept = statOf(first.outputPath + QStringLiteral("/子/深.bin")).st_ino;
    QVERIFY(writeFile(source(QStringLiteral("子/x.dat")), "changed later that day"));

    const BackupResult second = runAt(FirstRun.addSecs(3600), backup);
    QVERIFY2(second.success, qPrintable(second.reason));
    QCOMPARE(second.outputPath, first.outputPath);
    // x.dat changed, so two of the three files are shared.
    QCOMPARE(second.sharedFiles, qint64(2));
    // The day's earlier copy is gone; what it shared lives on in the new one.
    QCOMPARE(entryNames(QFileInfo(second.outputPath).path()),
             backupWithManifest(QFileInfo(second.outputPath).fileName()));
    const struct stat st = statOf(second.outputPath + QStringLiteral("/子/深.bin"));
    QCOMPARE(st.st_ino, kept);
    // With the first copy removed, the shared file has only its name in the new copy.
    QCOMPARE(st.st_nlink, nlink_t(1));
    QCOMPARE(snapshotTree(second.outputPath), snapshotTree(source()));
}

void TestLinkedBackup::retentionThenRestore()
{
    makeSource();
    // Read-only files and folders are what deleting a backup has to open up first.
    QVERIFY(writeFile(source(QStringLiteral("只读/锁.txt")), "read only"));
    QCOMPARE(::chmod(QFile::encodeName(source(QStringLiteral("只读/锁.txt"))).constData(), 0444),
             0);
    QCOMPARE(::chmod(QFile::encodeName(source(QStringLiteral("只读"))).constData(), 0555), 0);
    const BackupResult first = runAt(FirstRun);
    QVERIFY2(first.success, qPrintable(first.reason));
    // A day later with nothing changed, so middle shares all files with the first.
    const BackupResult middle = runAt(FirstRun.addDays(1));
    QVERIFY2(middle.success, qPrintable(middle.reason));
    QVERIFY(writeFile(source(QStringLiteral("子/x.dat")), "changed the next day"));

    // Nothing older than today is kept but the newest copy before the run: the
    // first copy, which shares its files with both, goes at once.
    BackupJob backup = job();
    // No days kept: only the newest copy before this run survives beside it.
    backup.saveDays = 0;
    const BackupResult second = runAt(FirstRun.addDays(2), backup);
    QVERIFY2(second.success, qPrintable(second.reason));
    QCOMPARE(second.sharedFiles, qint64(3));
    QCOMPARE(second.pruneFailures, QStringList());
    // The first copy's whole day folder is removed, read-only parts and all.
    QVERIFY(!QFileInfo::exists(QFileInfo(first.outputPath).path()));
    const QMap<QString, QByteArray> expected = fullSnapshot(source());
    QCOMPARE(fullSnapshot(second.outputPath), expected);
    // The first copy's name of the shared file is gone; the middle copy's stays.
    QCOMPARE(statOf(second.outputPath + QStringLiteral("/同.txt")).st_nlink, nlink_t(2));

    const QString restoreFolder = m_dir->filePath(QStringLiteral("恢复到"));
    RestoreJob restore;
    restore.targetType = TaskText::folder();
    // Restores the backup into 恢复到, where it lands under the source's folder name 源.
    restore.target = source();
    restore.backupPath = second.outputPath;
    restore.restoreFolder = restoreFolder;
    restore.savePath = backup.savePath;
    restore.taskName = backup.name;
    const TransferResult restored = restore.execute();
    QVERIFY2(restored.ok(), qPrintable(restored.error));
    const QString into = restoreFolder + QStringLiteral("/源");
    QCOMPARE(snapshotTree(into), snapshotTree(source()));
    // A restored file is a file of its own, never another name of the backup's.
    QVERIFY(!sameInode(into + QStringLiteral("/同.txt"),
                       second.outputPath + QStringLiteral("/同.txt")));
    // Write access is given back to the read-only folders so the temporary folder can be deleted.
    QCOMPARE(::chmod(QFile::encodeName(source(QStringLiteral("只读"))).constData(), 0755), 0);
    QCOMPARE(::chmod(QFile::encodeName(into + QStringLiteral("/只读")).constData(), 0755), 0);
    QCOMPARE(
        ::chmod(QFile::encodeName(second.outputPath + QStringLiteral("/只读")).constData(), 0755),
        0);
}

void TestLinkedBackup::saveFolderInsideTheSourceStaysOut()
{
    makeSource();
    BackupJob backup = job();
    // The save folder lies inside the source, so each copy would hold earlier copies unless they
    // are left out.
    backup.savePath = source(QStringLiteral("备份"));
    QVERIFY(QDir().mkpath(backup.savePath));
    const BackupResult first = runAt(FirstRun, backup);
    QVERIFY2(first.success, qPrintable(first.reason));
    const BackupResult second = runAt(FirstRun.addSecs(60), backup);
    QVERIFY2(second.success, qPrintable(second.reason));
    QCOMPARE(second.sharedFiles, qint64(3));
    // The earlier backup is not copied into the next one, and the three source files are still
    // shared.
    QVERIFY(!QFileInfo::exists(second.outputPath + QStringLiteral("/备份/文档")));
    QVERIFY(sameInode(first.outputPath + QStringLiteral("/同.txt"),
                      second.outputPath + QStringLiteral("/同.txt")));
}

void TestLinkedBackup::noLinksThereCopiesEverything_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("told");
    QTest::addColumn<int>("attempts"); // of the three unchanged files
    QTest::addColumn<bool>("otherDevice");

    // Only the previous copy is out of reach: the save path is not to blame.
    QTest::newRow("EXDEV") << EXDEV << false << 1 << true;
    QTest::newRow("EPERM") << EPERM << true << 1 << false;
    QTest::newRow("EOPNOTSUPP") << EOPNOTSUPP << true << 1 << false;
    // One file at its link limit says nothing about the others.
    QTest::newRow("EMLINK") << EMLINK << true << 3 << false;
    QTest::newRow("EIO") << EIO << false << 3 << false;
}

void TestLinkedBackup::noLinksThereCopiesEverything()
{
    QFETCH(int, error);
    QFETCH(bool, told);
    QFETCH(int, attempts);
    QFETCH(bool, otherDevice);

    makeSource();
    const BackupResult first = runAt(FirstRun);
    QVERIFY2(first.success, qPrintable(first.reason));

    int tried = 0;
    BackupJob backup = job();
    // Every hard link call is replaced by one that fails with the row's errno and counts attempts;
    // the copy itself is still made by ShellCopy.
    backup.transfer = [&](const QString& from, const QString& to, const TransferOptions& options) {
        CopyHooks hooks;
        hooks.link = [&](int, const char*, int, const char*) {
            ++tried;
            errno = error;
            return -1;
        };
        return ShellCopy(from, to, options, hooks);
    };
    const BackupResult second = runAt(FirstRun.addSecs(60), backup);
    QVERIFY2(second.success, qPrintable(second.reason));
    // EXDEV, EPERM and EOPNOTSUPP stop linking after the first try; EMLINK and EIO are tried for
    // each of the three files.
    QCOMPARE(tried, attempts);
    QCOMPARE(second.sharedFiles, qint64(0));
    QCOMPARE(second.writtenBytes, second.bytes);
    // EPERM, EOPNOTSUPP and EMLINK are reported as unsupported; EXDEV is reported as another file
    // system instead; EIO is reported as neither.
    QCOMPARE(second.linkUnsupported, told);
    QCOMPARE(int(second.reason.count(Unsupported)), told ? 1 : 0);
    QCOMPARE(second.linkOtherDevice, otherDevice);
    QCOMPARE(int(second.reason.count(
                 QStringLiteral("上一份备份在另一个文件系统上，无法共用，已完整复制"))),
             otherDevice ? 1 : 0);
    QCOMPARE(fullSnapshot(second.outputPath), fullSnapshot(source()));
    // Everything was copied, so no file has a second name.
    QCOMPARE(statOf(second.outputPath + QStringLiteral("/同.txt")).st_nlink, nlink_t(1));
}

void TestLinkedBackup::previousCopyOnAnotherDevice()
{
    // A real refusal by the kernel: the earlier copy on a memory file system.
    QTemporaryDir elsewhere(QStringLiteral("/dev/shm/varnik-linked-XXXXXX"));
    makeSource();
    // Skipped when /dev/shm cannot be used or is on the same device as the source.
    if (!elsewhere.isValid() || statOf(elsewhere.path()).st_dev == statOf(source()).st_dev)
        QSKIP("no second file system to keep the earlier copy on");
    const QString earlier = elsewhere.filePath(QStringLiteral("earlier"));
    QVERIFY(ShellCopy(source(), earlier).ok());

    TransferOptions options;
    // linkFrom names the earlier copy to share with; ShellCopy is called directly, not through a
    // BackupJob.
    options.linkFrom = earlier;
    const TransferResult copied =
        ShellCopy(source(), m_dir->filePath(QStringLiteral("copy")), options);
    QVERIFY2(copied.ok(), qPrintable(copied.error));
    QVERIFY(!copied.linkUnsupported);
    // The kernel's refusal across devices counts as another file system, not as links unsupported,
    // and all three files are copied.
    QVERIFY(copied.linkOtherDevice);
    QCOMPARE(copied.sharedFiles, qint64(0));
    QCOMPARE(copied.files, qint64(3));
    QCOMPARE(fullSnapshot(m_dir->filePath(QStringLiteral("copy"))), fullSnapshot(source()));
}

QTEST_GUILESS_MAIN(TestLinkedBackup)
#include "tst_linked_backup.moc"
