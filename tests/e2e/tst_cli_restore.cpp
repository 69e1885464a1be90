/*
 * Restores backups through the command line and compares the data byte for byte with snapshots
 * taken before. Each test builds a sandbox, writes a Source tree, and makes a task with usually
 * one backup through taskWithBackup. It then damages the data, runs --restore and snapshots the
 * source's parent folder, so files left beside the target count too. The helpers cover choosing an
 * older or the newest backup, moving a backup so it looks made at a later clock, restoring
 * elsewhere with --to, broken backups and command lines the program must refuse.
 */
#include "cli_sandbox.h"
#include "tree_snapshot.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

const QString Folder = QStringLiteral("文件夹");
const QString File = QStringLiteral("文件");
// Done opens standard output after a good restore, and Restoring appears on standard error when
// the program picks the backup itself. Failed precedes the reason on standard error.
const QString Done = QStringLiteral("数据恢复完成！");
const QString Failed = QStringLiteral("恢复失败：");
const QString Restoring = QStringLiteral("正在恢复备份：");

// Extra arguments follow the id: restoreArgs(7, {"--to", "x"}) gives --restore 7 --to x.
QStringList restoreArgs(int id, const QStringList& more = {})
{
    return QStringList{QStringLiteral("--restore"), QString::number(id)} + more;
}

QByteArray randomBytes(int size)
{
    // bounded(256) yields 0 to 255 for each byte, so every call gives fresh content.
    QByteArray data(size, Qt::Uninitialized);
    for (char& byte : data)
        byte = static_cast<char>(QRandomGenerator::global()->bounded(256));
    return data;
}

// A task's data in a folder of its own, so a restore into the target's parent
// can be checked as a whole: <sandbox>/数据/源 文件夹 with a file, a subfolder,
// a hidden and an empty file.
class Source
{
public:
    // The three paths derive from the sandbox; nothing is written until write().
    explicit Source(const Sandbox& box)
        : parent(box.path(QStringLiteral("数据"))), folder(parent + QStringLiteral("/源 文件夹")),
          file(folder + QStringLiteral("/年度 报告.doc"))
    {}

    // Stops at the first failed write. Calling it again overwrites the files with new random
    // bytes, which makes the data newer than any backup taken before.
    bool write() const
    {
        return writeFile(file, "报告\r\n" + randomBytes(3000)) &&
               writeFile(folder + QStringLiteral("/子 目录/'引号'.bin"), randomBytes(70000)) &&
               writeFile(folder + QStringLiteral("/.隐藏"), "hidden") &&
               writeFile(folder + QStringLiteral("/空.txt"), {});
    }

    // Any target type other than File means the folder.
    QString target(const QString& targetType) const { return targetType == File ? file : folder; }

    const QString parent;
    const QString folder;
    const QString file;
};

// Works on a copy and XORs one byte with 0x40, which flips a single bit: 0x41 becomes 0x01. The
// index must lie inside the array.
QByteArray flipByte(QByteArray bytes, qsizetype at)
{
    bytes[at] = static_cast<char>(bytes[at] ^ 0x40);
    return bytes;
}

// One --run of the task; the path of its newest backup, or "" when the run failed.
QString backUp(const Sandbox& box, int id)
{
    const Outcome run = box.run({QStringLiteral("--run"), QString::number(id)});
    if (!run.exited(0)) {
        qWarning().noquote() << run.describe();
        return {};
    }
    const QStringList backups = backupsIn(box.taskFolder());
    // The last entry of backupsIn is taken as the newest.
    return backups.isEmpty() ? QString() : box.taskFolder() + u'/' + backups.last();
}

// A task of the kind with one backup of the source; the task's id, or -1.
int taskWithBackup(const Sandbox& box, const Source& source, const QString& targetType, bool zip,
                   QString* backup)
{
    // On a failed write *backup is left as it was. Otherwise it is set, and left empty when the
    // insert or the run fails, which also gives -1.
    if (!source.write())
        return -1;
    TaskRow task(source.target(targetType));
    task.targetType = targetType;
    task.zip = zip;
    const int id = box.insertTask(task);
    *backup = id > 0 ? backUp(box, id) : QString();
    return backup->isEmpty() ? -1 : id;
}

bool setModified(const QString& path, const QDateTime& time)
{
    // UTIME_OMIT keeps the access time; only the modification time is set, in whole seconds. A
    // flag of 0 follows a symlink to its target.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {time.toSecsSinceEpoch(), 0}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

// Makes the backup look made at a clock years ahead: it moves into a dated folder
// of that time with its modification time, and the run log says so. The new path,
// or "" on failure.
QString madeAtClockAhead(const Sandbox& box, const QString& backup, const QDateTime& ahead)
{
    // A time of 10:00 gives a file named by its day and 10_00_00 plus the backup's suffix, in a
    // folder named by the day alone.
    const QString day = ahead.toString(QStringLiteral("yyyy-MM-dd"));
    const QString moved = box.taskFolder() + u'/' + day + u'/' +
                          ahead.toString(QStringLiteral("yyyy-MM-dd HH_mm_ss")) + u'.' +
                          QFileInfo(backup).suffix();
    // The folder, the rename and the new time must all succeed before the log is touched.
    if (!QDir().mkpath(box.taskFolder() + u'/' + day) || !QFile::rename(backup, moved) ||
        !setModified(moved, ahead))
        return {};
    const QString connection = QStringLiteral("tst_cli_restore");
    bool logged = false;
    {
        // A connection name of the test's own; it is removed only after sql and query have left
        // scope, which QSqlDatabase needs before removeDatabase.
        QSqlDatabase sql = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        sql.setDatabaseName(box.db());
        QSqlQuery query(sql);
        logged =
            sql.open() &&
            query.prepare(QStringLiteral("UPDATE T_Log SET Output_Path = ? WHERE Output_Path = ?"));
        query.addBindValue(moved);
        query.addBindValue(backup);
        logged = logged && query.exec() && query.numRowsAffected() == 1;
        if (!logged)
            qWarning() << "log not changed:" << query.lastError().text();
        sql.close();
    }
    QSqlDatabase::removeDatabase(connection);
    return logged ? moved : QString();
}

bool damage(const Source& source, const QString& targetType, bool removeTarget)
{
    // Four cases: a file target is removed or overwritten with 100000 random bytes; a folder
    // target is removed whole, or its file is rewritten and its subfolder removed.
    if (targetType == File)
        return removeTarget ? QFile::remove(source.file)
                            : writeFile(source.file, randomBytes(100000));
    if (removeTarget)
        return QDir(source.folder).removeRecursively();
    return writeFile(source.file, "改过了") &&
           QDir(source.folder + QStringLiteral("/子 目录")).removeRecursively();
}

} // namespace

class TestCliRestore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void restoreBringsTheNewestBackupBack_data();
    void restoreBringsTheNewestBackupBack();
    void restoreFromAnOlderBackup();
    void restoreTakesTheBackupMadeLast();
    void restoreToAnotherFolder_data();
    void restoreToAnotherFolder();
    void failedRestoreSaysWhy_data();
    void failedRestoreSaysWhy();
    void wrongCommandLinesRestoreNothing_data();
    void wrongCommandLinesRestoreNothing();
};

void TestCliRestore::restoreBringsTheNewestBackupBack_data()
{
    QTest::addColumn<QString>("targetType");
    QTest::addColumn<bool>("zip");
    QTest::addColumn<bool>("removeTarget"); // else changed in part

    // Every combination of target type, copy or zip, and removed or changed data.
    QTest::newRow("folder copy, changed") << Folder << false << false;
    QTest::newRow("folder copy, removed") << Folder << false << true;
    QTest::newRow("file copy, changed") << File << false << false;
    QTest::newRow("file copy, removed") << File << false << true;
    QTest::newRow("folder zip, changed") << Folder << true << false;
    QTest::newRow("folder zip, removed") << Folder << true << true;
    QTest::newRow("file zip, changed") << File << true << false;
    QTest::newRow("file zip, removed") << File << true << true;
}

void TestCliRestore::restoreBringsTheNewestBackupBack()
{
    QFETCH(QString, targetType);
    QFETCH(bool, zip);
    QFETCH(bool, removeTarget);

    Sandbox box;
    const Source source(box);
    QString backup;
    const int id = taskWithBackup(box, source, targetType, zip, &backup);
    QVERIFY(id > 0);
    // Taken after the backup and before the damage, so it is exactly what the restore must bring
    // back.
    const QMap<QString, QByteArray> original = snapshotTree(source.parent);
    QVERIFY(damage(source, targetType, removeTarget));
    // Makes sure the damage changed something, or the comparison after the restore would prove
    // nothing.
    QVERIFY(snapshotTree(source.parent) != original);

    const Outcome restore = box.run(restoreArgs(id));
    QVERIFY2(restore.exited(0), qPrintable(restore.describe()));
    // Nobody named the backup, so the program says which one it restores.
    QVERIFY2(restore.err.contains(Restoring + backup), qPrintable(restore.describe()));
    // Standard output holds exactly one line, which begins with Done and names the backup.
    QVERIFY2(restore.out.startsWith(Done) && restore.out.contains(backup) &&
                 restore.out.count(u'\n') == 1,
             qPrintable(restore.describe()));
    // Byte for byte, and nothing left behind beside it.
    QCOMPARE(snapshotTree(source.parent), original);
}

void TestCliRestore::restoreFromAnOlderBackup()
{
    Sandbox box;
    const Source source(box);
    QString first;
    const int id = taskWithBackup(box, source, Folder, true, &first);
    QVERIFY(id > 0);
    const QMap<QString, QByteArray> older = snapshotTree(source.parent);
    // Two days back, so the next backup is the newest whatever the clock says.
    const QString day = QFileInfo(first).dir().dirName();
    const QString olderDay = QDate::fromString(day, Qt::ISODate).addDays(-2).toString(Qt::ISODate);
    const QString olderName = QFileInfo(first).fileName().replace(day, olderDay);
    // The folder is renamed first, so the file is then renamed inside the folder's new name.
    QVERIFY(QDir(box.taskFolder()).rename(day, olderDay));
    const QString olderBackup = box.taskFolder() + u'/' + olderDay + u'/' + olderName;
    QVERIFY(QFile::rename(box.taskFolder() + u'/' + olderDay + u'/' + QFileInfo(first).fileName(),
                          olderBackup));

    QVERIFY(writeFile(source.file, "第二版"));
    QVERIFY(writeFile(source.folder + QStringLiteral("/新 文件.txt"), "new"));
    const QString newer = backUp(box, id);
    QVERIFY(!newer.isEmpty() && newer != olderBackup);
    const QMap<QString, QByteArray> newest = snapshotTree(source.parent);

    QVERIFY(damage(source, Folder, true));
    const Outcome fromOlder = box.run(restoreArgs(id, {QStringLiteral("--from"), olderBackup}));
    QVERIFY2(fromOlder.exited(0) && fromOlder.out.contains(olderBackup),
             qPrintable(fromOlder.describe()));
    // With --from the program does not announce which backup it uses.
    QVERIFY2(!fromOlder.err.contains(Restoring), qPrintable(fromOlder.describe()));
    QCOMPARE(snapshotTree(source.parent), older);

    // Without --from the newest comes back over it.
    const Outcome fromNewest = box.run(restoreArgs(id));
    QVERIFY2(fromNewest.exited(0) && fromNewest.err.contains(Restoring + newer),
             qPrintable(fromNewest.describe()));
    QCOMPARE(snapshotTree(source.parent), newest);
}

void TestCliRestore::restoreTakesTheBackupMadeLast()
{
    Sandbox box;
    const Source source(box);
    QString first;
    const int id = taskWithBackup(box, source, Folder, true, &first);
    QVERIFY(id > 0);
    // A fixed time years ahead of any clock the test runs at.
    const QString ahead =
        madeAtClockAhead(box, first, QDateTime(QDate(2036, 12, 13), QTime(10, 0)));
    QVERIFY(!ahead.isEmpty());

    // Made after the clock was put right, with a lower date in its name.
    QVERIFY(writeFile(source.file, "第二版"));
    const Outcome run = box.run({QStringLiteral("--run"), QString::number(id)});
    QVERIFY2(run.exited(0), qPrintable(run.describe()));
    QStringList backups = backupsIn(box.taskFolder());
    QCOMPARE(backups.size(), 2);
    // Drops the moved backup by its relative path; what remains is the one just made, which must
    // be chosen despite the lower date in its name.
    backups.removeAll(QFileInfo(ahead).dir().dirName() + u'/' + QFileInfo(ahead).fileName());
    QCOMPARE(backups.size(), 1);
    const QString newest = box.taskFolder() + u'/' + backups.constFirst();
    const QMap<QString, QByteArray> expected = snapshotTree(source.parent);

    QVERIFY(damage(source, Folder, false));
    const Outcome restore = box.run(restoreArgs(id));
    QVERIFY2(restore.exited(0) && restore.err.contains(Restoring + newest),
             qPrintable(restore.describe()));
    QCOMPARE(snapshotTree(source.parent), expected);
}

void TestCliRestore::restoreToAnotherFolder_data()
{
    QTest::addColumn<QString>("targetType");
    QTest::addColumn<bool>("zip");
    // Relative rows are typed as they stand and resolve against the sandbox home; absolute rows
    // pass the resolved folder.
    QTest::addColumn<QString>("to");    // from the program's working folder, the sandbox home
    QTest::addColumn<bool>("absolute"); // else typed as it stands

    QTest::newRow("folder copy, relative") << Folder << false << "恢复 到/这里" << false;
    QTest::newRow("file copy, relative") << File << false << "./恢复 到/" << false;
    QTest::newRow("folder zip, absolute") << Folder << true << "../别 处" << true;
    QTest::newRow("file zip, absolute") << File << true << "../别 处" << true;
}

void TestCliRestore::restoreToAnotherFolder()
{
    QFETCH(QString, targetType);
    QFETCH(bool, zip);
    QFETCH(QString, to);
    QFETCH(bool, absolute);

    Sandbox box;
    const Source source(box);
    QString backup;
    const int id = taskWithBackup(box, source, targetType, zip, &backup);
    QVERIFY(id > 0);
    const QMap<QString, QByteArray> original = snapshotTree(source.target(targetType));
    const QByteArray originalFile = readFile(source.file);
    QVERIFY(damage(source, targetType, false));
    const QMap<QString, QByteArray> damaged = snapshotTree(source.parent);

    // "../别 处" cleans to <sandbox>/别 处, and "./恢复 到/" to <sandbox>/home/恢复 到.
    const QString folder = QDir::cleanPath(box.path(QStringLiteral("home/")) + to);
    const Outcome restore =
        box.run(restoreArgs(id, {QStringLiteral("--to"), absolute ? folder : to}));
    QVERIFY2(restore.exited(0) && restore.out.contains(folder), qPrintable(restore.describe()));

    // The target lands under its own name inside the chosen folder, and the folder must hold
    // nothing else.
    const QString restored = folder + u'/' + QFileInfo(source.target(targetType)).fileName();
    if (targetType == File) {
        QCOMPARE(entryNames(folder), QStringList{QFileInfo(source.file).fileName()});
        QCOMPARE(readFile(restored), originalFile);
    } else {
        QCOMPARE(entryNames(folder), QStringList{QFileInfo(source.folder).fileName()});
        QCOMPARE(snapshotTree(restored), original);
    }
    // The target's own folder is left as it was.
    QCOMPARE(snapshotTree(source.parent), damaged);
}

void TestCliRestore::failedRestoreSaysWhy_data()
{
    QTest::addColumn<QString>("backup"); // what --from gets, "" for none

    QTest::newRow("no backup yet") << "";
    // "missing" matches none of the branches below, so no file is written and --from names a path
    // that doesn't exist.
    QTest::newRow("missing file") << "missing";
    QTest::newRow("not a zip") << "garbage";
    QTest::newRow("truncated zip") << "truncated";
    QTest::newRow("flipped byte") << "flipped";
}

void TestCliRestore::failedRestoreSaysWhy()
{
    QFETCH(QString, backup);

    Sandbox box;
    const Source source(box);
    QVERIFY(source.write());
    TaskRow task(source.folder);
    task.zip = true;
    const int id = box.insertTask(task);
    QVERIFY(id > 0);
    QStringList args = restoreArgs(id);
    const QMap<QString, QByteArray> backedUp = snapshotTree(source.parent);
    // Each row but the first makes a good backup and writes its broken form to a file of its own,
    // leaving the real backup whole.
    if (!backup.isEmpty()) {
        const QString good = backUp(box, id);
        QVERIFY(!good.isEmpty());
        const QByteArray zip = readFile(good);
        const QString bad = box.path(QStringLiteral("坏 的.zip"));
        // truncated keeps the first half, garbage is random bytes of the same size, and flipped
        // changes the middle byte.
        if (backup == QStringLiteral("truncated"))
            QVERIFY(writeFile(bad, zip.left(zip.size() / 2)));
        else if (backup == QStringLiteral("garbage"))
            QVERIFY(writeFile(bad, randomBytes(zip.size())));
        else if (backup == QStringLiteral("flipped"))
            QVERIFY(writeFile(bad, flipByte(zip, zip.size() / 2)));
        args << QStringLiteral("--from") << bad;
        // The data changed since: a failed restore must leave the new version alone.
        QVERIFY(source.write());
    }
    const QMap<QString, QByteArray> before = snapshotTree(source.parent);

    const Outcome restore = box.run(args);
    QVERIFY2(restore.exited(1), qPrintable(restore.describe()));
    // Nothing may reach standard output, and Failed must be followed by a reason.
    QVERIFY2(restore.out.isEmpty(), qPrintable(restore.describe()));
    const qsizetype reason = restore.err.indexOf(Failed);
    QVERIFY2(reason >= 0 && !restore.err.mid(reason + Failed.size()).trimmed().isEmpty(),
             qPrintable(restore.describe()));
    // The task folder is no backup, and is not named as one.
    if (backup.isEmpty())
        QVERIFY2(
            restore.err.contains(Failed + QStringLiteral("任务“%1”还没有备份").arg(task.name)) &&
                !restore.err.contains(Restoring + box.taskFolder()),
            qPrintable(restore.describe()));
    // Each file is its version from before the restore or, restored whole from a
    // good entry, its backed-up one; the damaged entry's file is left alone.
    const QMap<QString, QByteArray> after = snapshotTree(source.parent);
    // No file may appear or vanish. In the "no backup yet" row before and backedUp are the same,
    // so every file must be unchanged.
    QCOMPARE(after.keys(), before.keys());
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        QVERIFY2(it.value() == before.value(it.key()) || it.value() == backedUp.value(it.key()),
                 qPrintable(it.key()));
        // A file named on standard error is taken as the damaged entry's and must keep its version
        // from before the restore.
        if (restore.err.contains(QFileInfo(it.key()).fileName()))
            QVERIFY2(it.value() == before.value(it.key()), qPrintable(it.key()));
    }
    if (backup == QStringLiteral("flipped"))
        QVERIFY2(restore.err.contains(QStringLiteral("校验失败")), qPrintable(restore.describe()));
}

void TestCliRestore::wrongCommandLinesRestoreNothing_data()
{
    QTest::addColumn<QStringList>("args"); // "ID" stands for the task's id
    // Code 2 is expected for command lines the program can't parse or combine, and 1 for an id no
    // task has.
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("said"); // on standard error

    const QString restore = QStringLiteral("--restore");
    const QString id = QStringLiteral("ID");
    // The sandbox holds only the one inserted task, and the test expects 4711 to be an unknown id.
    QTest::newRow("unknown id") << QStringList{restore, QStringLiteral("4711")} << 1 << "4711";
    QTest::newRow("not a number") << QStringList{restore, QStringLiteral("abc")} << 2 << "abc";
    QTest::newRow("no id") << QStringList{restore} << 2 << "restore";
    QTest::newRow("--from alone") << QStringList{QStringLiteral("--from"), QStringLiteral("x.zip")}
                                  << 2 << "--restore";
    QTest::newRow("--to with --run")
        << QStringList{QStringLiteral("--run"), id, QStringLiteral("--to"), QStringLiteral("x")}
        << 2 << "--restore";
    QTest::newRow("with --run") << QStringList{restore, id, QStringLiteral("--run"), id} << 2
                                << "只能选一个";
    QTest::newRow("with --list") << QStringList{restore, id, QStringLiteral("--list")} << 2
                                 << "只能选一个";
    QTest::newRow("with --headless")
        << QStringList{QStringLiteral("--headless"), restore, id} << 2 << "只能选一个";
}

void TestCliRestore::wrongCommandLinesRestoreNothing()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, said);

    Sandbox box;
    const Source source(box);
    QString backup;
    const int id = taskWithBackup(box, source, Folder, false, &backup);
    QVERIFY(id > 0);
    QVERIFY(damage(source, Folder, false));
    const QMap<QString, QByteArray> damaged = snapshotTree(source.parent);
    // A snapshot of the backup folder shows whether any run made a backup.
    const QMap<QString, QByteArray> backups = snapshotTree(box.save());
    // Puts the real id in place of ID in every argument.
    args.replaceInStrings(QStringLiteral("ID"), QString::number(id));

    const Outcome run = box.run(args);
    QVERIFY2(run.exited(code), qPrintable(run.describe()));
    QVERIFY2(run.err.contains(said) && run.out.isEmpty(), qPrintable(run.describe()));
    // Neither restored nor backed up.
    QCOMPARE(snapshotTree(source.parent), damaged);
    QCOMPARE(snapshotTree(box.save()), backups);
}

QTEST_GUILESS_MAIN(TestCliRestore)
#include "tst_cli_restore.moc"
