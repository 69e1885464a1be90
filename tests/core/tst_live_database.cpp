/*
 * Checks that backups and restores treat the program's own settings database as live: ModDB keeps
 * it open in WAL mode, with rows that exist only in its "-wal" log. init opens the database
 * through ModDB and writes Tasks rows that stay in the log. It also adds two symlinks and a hard
 * link, so the file can be reached by other names. Each test then runs a BackupJob, ShellCopy,
 * PackZip or RestoreJob. Every test ends with verifyUntouched, which checks that the original
 * connection still holds its lock and can still read and write. checkDatabase opens stored copies
 * through a separate named connection, so results never come from the live one.
 */
#include "engine/backup_job.h"
#include "engine/restore_job.h"
#include "engine/skipped_text.h"
#include "engine/task_texts.h"
#include "platform/archiver.h"
#include "platform/shell_copy.h"
#include "store/database.h"
#include "store/task_store.h"
#include "tree_snapshot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QDateTime RunTime(QDate(2024, 3, 5), QTime(14, 7, 9));
constexpr int Tasks = 3;

// Uses stat, which follows symlinks, so a link yields its target's inode. Returns 0 when stat
// fails, and holdsLock takes 0 to mean no lock.
ino_t inodeOf(const QString& path)
{
    struct stat st = {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// Whether this process holds a POSIX lock on the file, as the kernel lists them: SQLite
// holds one on "-shm" for as long as its connection is open, and loses it when any other
// descriptor of the file is closed.
bool holdsLock(const QString& path)
{
    const ino_t inode = inodeOf(path);
    QFile locks(QStringLiteral("/proc/locks"));
    if (inode == 0 || !locks.open(QIODevice::ReadOnly))
        return false;
    // Each /proc/locks line, once blanks are collapsed, reads as "N: POSIX ADVISORY WRITE pid
    // major:minor:inode start end". fields[1] is the lock type, fields[4] the pid and fields[5]
    // the device and inode.
    const QByteArray pid = QByteArray::number(qint64(::getpid()));
    // The leading colon stops a suffix match on a longer inode. For inode 12, ":12" does not end
    // "08:01:112", because the last three characters there are "112".
    const QByteArray node = ':' + QByteArray::number(quint64(inode));
    for (const QByteArray& line : locks.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 6 && fields[1] == "POSIX" && fields[4] == pid &&
            fields[5].endsWith(node))
            return true;
    }
    return false;
}

// The defaults stay when the open or a query fails. A failed count then shows as -1, never as a
// real count of 0.
struct DatabaseCheck
{
    int tasks = -1;
    QString integrity;
};

// A database file as SQLite sees it through a connection of its own.
DatabaseCheck checkDatabase(const QString& path)
{
    DatabaseCheck check;
    // The name is derived from the path, so each checked file gets its own Qt connection name.
    const QString name = QStringLiteral("check-") + path;
    {
        // The inner block makes db and query go out of scope before removeDatabase. Qt wants no
        // handle to a connection alive when it is removed.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(QStringLiteral("PRAGMA integrity_check")) && query.next())
                check.integrity = query.value(0).toString();
            if (query.exec(QStringLiteral("SELECT COUNT(*) FROM T_Task")) && query.next())
                check.tasks = query.value(0).toInt();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return check;
}

// These are SQLite's side files. Finding one in a backup means raw files were copied instead of a
// snapshot.
bool isCompanion(const QString& path)
{
    return path.endsWith(QStringLiteral("-wal")) || path.endsWith(QStringLiteral("-shm")) ||
           path.endsWith(QStringLiteral("-journal"));
}

// The exact refusal a restore is expected to give, naming the protected path.
// restoreNeverReplacesTheDatabase appends a further clause before comparing.
QString refusal(const QString& path)
{
    return QStringLiteral("不能覆盖正在使用的设置数据库“%1”，请先退出本程序或恢复到其他文件夹")
        .arg(path);
}

} // namespace

// The program's own database, open in WAL mode with rows still in the log, met by a backup
// or a restore.
class TestLiveDatabase : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void backupStoresASnapshot_data();
    void backupStoresASnapshot();
    void failedSnapshotMakesTheBackupPartial_data();
    void failedSnapshotMakesTheBackupPartial();
    void restoreNeverReplacesTheDatabase_data();
    void restoreNeverReplacesTheDatabase();
    void restoreFromTheDatabaseNeverOpensIt_data();
    void restoreFromTheDatabaseNeverOpensIt();

private:
    QString path(const QString& relative) const { return m_root->filePath(relative); }
    // Built from the canonical folder, so it matches the path given to ModDB and the path named in
    // refusals.
    QString db() const { return m_folder + QStringLiteral("/setting.db"); }
    // Still open, still locked, with its log, and every row still readable and writable.
    void verifyUntouched();

    // Recreated by every init and deleted by cleanup, so each test starts from an empty tree.
    std::unique_ptr<QTemporaryDir> m_root;
    QString m_folder;
};

void TestLiveDatabase::init()
{
    m_root = std::make_unique<QTemporaryDir>();
    m_folder = QFileInfo(path(QStringLiteral("数据/varnik"))).absoluteFilePath();
    QVERIFY(QDir().mkpath(m_folder));
    // canonicalFilePath returns an empty string for a path that does not exist, so this must come
    // after mkpath.
    m_folder = QFileInfo(m_folder).canonicalFilePath();
    QVERIFY(writeFile(m_folder + QStringLiteral("/笔记.txt"), "笔记"));
    ModDB::SetDatabasePath(db());
    const Result<QSqlDatabase> opened = ModDB::GetDB();
    QVERIFY2(opened.ok(), qPrintable(opened.error));
    // Rows stay in the log, where only SQLite knows them.
    QSqlQuery(opened.value).exec(QStringLiteral("PRAGMA wal_autocheckpoint = 0"));
    for (int i = 0; i < Tasks; ++i) {
        TaskRecord task;
        task.Task_Name = QStringLiteral("任务 %1").arg(i);
        QVERIFY(ModDB::InsertTask(task).ok());
    }
    // Proves the rows really sit in the log. Otherwise a raw file copy would pass the backup
    // checks.
    QVERIFY(QFileInfo(db() + QStringLiteral("-wal")).size() > 0);
    // Unusual permissions that backupStoresASnapshot expects to find again on the stored copy.
    QVERIFY(QFile::setPermissions(db(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    // Confirms the lock before any job runs, so a lock missing later can only be due to the job.
    QVERIFY(holdsLock(db() + QStringLiteral("-shm")));

    // "链接" and "链接.db" are symlinks to the folder and the file. "别处/副本.db" is a hard link sharing
    // the database's inode, so backing up "别处" must also be recognised as a live database.
    QVERIFY(QFile::link(m_folder, path(QStringLiteral("链接"))));
    QVERIFY(QFile::link(db(), path(QStringLiteral("链接.db"))));
    QVERIFY(QDir().mkpath(path(QStringLiteral("别处"))));
    QCOMPARE(::link(QFile::encodeName(db()).constData(),
                    QFile::encodeName(path(QStringLiteral("别处/副本.db"))).constData()),
             0);
}

void TestLiveDatabase::cleanup()
{
    // Clears ModDB's path before the temporary tree is deleted, and the next init sets a new one.
    ModDB::SetDatabasePath({});
    m_root.reset();
}

void TestLiveDatabase::verifyUntouched()
{
    // The log must still exist, the lock must still be held, and one more insert must bring the
    // count to exactly Tasks + 1.
    QVERIFY(QFileInfo::exists(db() + QStringLiteral("-wal")));
    QVERIFY(holdsLock(db() + QStringLiteral("-shm")));
    TaskRecord task;
    task.Task_Name = QStringLiteral("之后");
    QVERIFY(ModDB::InsertTask(task).ok());
    const Result<QList<TaskRecord>> tasks = ModDB::ReadAllTasks();
    QVERIFY(tasks.ok());
    QCOMPARE(tasks.value.size(), Tasks + 1);
}

void TestLiveDatabase::backupStoresASnapshot_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("zip");
    QTest::addColumn<QString>("copy"); // of the database in the backup; "" for the backup itself

    // Without zip, a folder's contents land directly in the output. With zip, the archive adds the
    // source's own name as the top folder. For example, "its folder, zip" expects
    // varnik/setting.db.
    QTest::newRow("its folder") << "数据/varnik" << false << "setting.db";
    QTest::newRow("its folder, zip") << "数据/varnik" << true << "varnik/setting.db";
    QTest::newRow("a folder above") << "数据" << false << "varnik/setting.db";
    QTest::newRow("a folder above, zip") << "数据" << true << "数据/varnik/setting.db";
    QTest::newRow("a link to its folder") << "链接" << false << "setting.db";
    QTest::newRow("a link to its folder, zip") << "链接" << true << "链接/setting.db";
    QTest::newRow("a hard link elsewhere") << "别处" << false << "副本.db";
    QTest::newRow("a hard link elsewhere, zip") << "别处" << true << "别处/副本.db";
    // A file backup without zip is the copy itself, so copy is "".
    QTest::newRow("the file") << "数据/varnik/setting.db" << false << "";
    QTest::newRow("the file, zip") << "数据/varnik/setting.db" << true << "setting.db";
    QTest::newRow("a link to the file") << "链接.db" << false << "";
    QTest::newRow("a link to the file, zip") << "链接.db" << true << "链接.db";
}

void TestLiveDatabase::backupStoresASnapshot()
{
    QFETCH(QString, source);
    QFETCH(bool, zip);
    QFETCH(QString, copy);

    // A fixed clock, so the job's timestamps do not depend on when the test runs.
    const ManualClock clock(RunTime);
    BackupJob job;
    job.taskId = 1;
    job.name = QStringLiteral("设置");
    // Sources ending in ".db" are backed up as files and all others as folders.
    job.targetType = source.endsWith(QStringLiteral(".db")) ? TaskText::file() : TaskText::folder();
    job.target = path(source);
    job.canRar = zip;
    job.savePath = path(QStringLiteral("备份"));
    QDir().mkpath(job.savePath);
    job.clock = &clock;
    job.settingsDatabase = db();
    // Captured before the job. The stored copy must carry this modification time, compared in
    // whole seconds.
    const QDateTime written = QFileInfo(db()).lastModified();

    const BackupResult result = job.execute();
    QVERIFY2(result.success, qPrintable(result.reason));
    QVERIFY(result.skipped.isEmpty());
    QCOMPARE(result.reason, QString());
    verifyUntouched();
    // The snapshot's temporary is gone again.
    const QString dated = QFileInfo(result.outputPath).path();
    QCOMPARE(entryNames(dated), backupWithManifest(QFileInfo(result.outputPath).fileName()));

    QString backup = result.outputPath;
    // The archive is extracted so the same tree checks apply to both kinds of backup.
    if (zip) {
        backup = path(QStringLiteral("解压"));
        const TransferResult extracted = Archiver::Extract(result.outputPath, backup);
        QVERIFY2(extracted.ok(), qPrintable(extracted.error));
    }
    // No companion file or leftover ".partial" temporary may appear anywhere in the backup.
    for (const QString& entry : snapshotTree(backup).keys()) {
        QVERIFY2(!isCompanion(entry), qPrintable(entry));
        QVERIFY2(!entry.endsWith(QStringLiteral(".partial")), qPrintable(entry));
    }
    const QString stored = copy.isEmpty() ? backup : backup + u'/' + copy;
    QCOMPARE(QFile::permissions(stored), QFile::permissions(db()));
    QCOMPARE(QFileInfo(stored).lastModified().toSecsSinceEpoch(), written.toSecsSinceEpoch());
    // The rows existed only in the log, so a count of Tasks shows the snapshot took in the logged
    // rows.
    const DatabaseCheck check = checkDatabase(stored);
    QCOMPARE(check.integrity, QStringLiteral("ok"));
    QCOMPARE(check.tasks, Tasks);
}

void TestLiveDatabase::failedSnapshotMakesTheBackupPartial_data()
{
    QTest::addColumn<bool>("zip");
    QTest::newRow("copy") << false;
    QTest::newRow("zip") << true;
}

// The snapshot function writes half a file and then fails. The transfer must still succeed, with
// the database listed as skipped for the reason returned.
void TestLiveDatabase::failedSnapshotMakesTheBackupPartial()
{
    QFETCH(bool, zip);

    const QString out = path(QStringLiteral("输出"));
    QVERIFY(QDir().mkpath(out));
    const QString destination = out + (zip ? QStringLiteral("/备份.zip") : QStringLiteral("/备份"));
    TransferOptions options;
    // Swaps in a snapshot writer that leaves a partial target behind, to check that the
    // half-written file is discarded.
    options.liveDatabase = LiveDatabase(db(), [](const QString& target) {
        writeFile(target, "写了一半");
        return Status::failed(QStringLiteral("磁盘已满"));
    });

    const TransferResult result = zip ? Archiver::PackZip(m_folder, destination, options)
                                      : ShellCopy(m_folder, destination, options);
    QVERIFY2(result.ok(), qPrintable(result.error));
    QCOMPARE(SkippedTexts(result.skipped),
             QStringList{QStringLiteral("“%1”：无法生成数据库快照：磁盘已满").arg(db())});
    verifyUntouched();
    // Only the destination is left in the output folder, with no temporary beside it.
    QCOMPARE(entryNames(out), QStringList{QFileInfo(destination).fileName()});
    QString backup = destination;
    if (zip) {
        backup = path(QStringLiteral("解压"));
        QVERIFY(Archiver::Extract(destination, backup).ok());
        // Extraction puts the contents under the source folder's name.
        backup += QStringLiteral("/varnik");
    }
    // Only the note file survived. The half-written snapshot is gone.
    QCOMPARE(entryNames(backup), QStringList{QStringLiteral("笔记.txt")});
}

void TestLiveDatabase::restoreNeverReplacesTheDatabase_data()
{
    QTest::addColumn<bool>("folder"); // else a backup of the file alone
    QTest::addColumn<bool>("zip");
    QTest::addColumn<QString>("name"); // of the database's entry in the backup
    QTest::addColumn<bool>("throughLink");

    const QString database = QStringLiteral("setting.db");
    QTest::newRow("folder copy") << true << false << database << false;
    QTest::newRow("folder copy, its log") << true << false << "setting.db-wal" << false;
    QTest::newRow("folder zip") << true << true << database << false;
    QTest::newRow("folder zip, its shared memory") << true << true << "setting.db-shm" << false;
    QTest::newRow("folder zip, through a link") << true << true << database << true;
    QTest::newRow("file copy") << false << false << database << false;
    QTest::newRow("file zip, through a link") << false << true << database << true;
}

// Builds a backup whose entry is named like the live database or one of its companion files. It
// then restores into the database's own folder, directly or through a symlinked parent, and
// expects a refusal before anything is written.
void TestLiveDatabase::restoreNeverReplacesTheDatabase()
{
    QFETCH(bool, folder);
    QFETCH(bool, zip);
    QFETCH(QString, name);
    QFETCH(bool, throughLink);

    // What the backup holds, as a folder "varnik" or the file alone.
    const QString made = path(QStringLiteral("备份内容"));
    const QString madeFolder = made + QStringLiteral("/varnik");
    if (folder) {
        QVERIFY(writeFile(madeFolder + QStringLiteral("/a.txt"), "恢复的"));
        QVERIFY(writeFile(madeFolder + u'/' + name, "旧的数据库"));
    } else {
        QVERIFY(writeFile(made + u'/' + name, "旧的数据库"));
    }
    const QString source = folder ? madeFolder : made + u'/' + name;
    QString backupPath = source;
    if (zip) {
        backupPath = path(QStringLiteral("备份.zip"));
        QVERIFY(Archiver::PackZip(source, backupPath).ok());
    } else {
        // Named as the task names its copies, or the restore takes it for none.
        backupPath = made + QStringLiteral("/2024-03-05 10_00_00") +
                     (folder ? QString() : QStringLiteral(".db"));
        QVERIFY(QDir().rename(source, backupPath));
    }
    // "数据" is the parent of m_folder. A folder restore recreates varnik inside it, and a file
    // restore targets "数据/varnik".
    const QString into =
        throughLink ? path(QStringLiteral("父链接")) : path(QStringLiteral("数据"));
    if (throughLink)
        QVERIFY(QFile::link(path(QStringLiteral("数据")), into));
    // For the "-wal" and "-shm" rows this is the live companion file, not the database itself.
    const QString guarded = m_folder + u'/' + name;
    // A file replaced by rename would get a new inode, so an equal inode afterwards means no
    // replacement happened.
    const ino_t before = inodeOf(guarded);

    RestoreJob job;
    job.targetType = folder ? TaskText::folder() : TaskText::file();
    job.target = folder ? m_folder : db();
    job.compressed = zip;
    job.backupPath = backupPath;
    job.restoreFolder = folder ? into : into + QStringLiteral("/varnik");
    job.settingsDatabase = db();
    const TransferResult result = job.execute();

    // Known before the first write: nothing was restored.
    QCOMPARE(result.error, refusal(guarded) + QStringLiteral("，未恢复任何文件"));
    QCOMPARE(inodeOf(guarded), before);
    verifyUntouched();
    // No temporary was left in the live folder either.
    for (const QString& entry : entryNames(m_folder))
        QVERIFY2(!entry.endsWith(QStringLiteral(".partial")), qPrintable(entry));
    QCOMPARE(result.files, 0);
}

void TestLiveDatabase::restoreFromTheDatabaseNeverOpensIt_data()
{
    QTest::addColumn<bool>("zip");
    QTest::newRow("as a file copy") << false;
    QTest::newRow("as an archive") << true;
}

// Uses the live database file itself as the backup to restore from.
void TestLiveDatabase::restoreFromTheDatabaseNeverOpensIt()
{
    QFETCH(bool, zip);

    RestoreJob job;
    job.targetType = TaskText::file();
    job.target = db();
    job.compressed = zip;
    job.backupPath = db();
    job.restoreFolder = path(QStringLiteral("别处"));
    job.settingsDatabase = db();
    const TransferResult result = job.execute();

    // Not named as a backup, it is refused by its name alone.
    verifyUntouched();
    QVERIFY2(result.error.contains(zip ? QStringLiteral("不是压缩的备份文件")
                                       : QStringLiteral("不是本任务的备份")),
             qPrintable(result.error));
    // Nothing was restored into the target folder.
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("别处/setting.db"))));
}

QTEST_GUILESS_MAIN(TestLiveDatabase)
#include "tst_live_database.moc"
