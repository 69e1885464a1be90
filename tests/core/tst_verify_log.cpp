/*
 * Tests of the verification log store. Each test gets a fresh temporary database from init and
 * loses it in cleanup. A test makes backup files on disk with backup(), records checks built by
 * check() through ModDB::RecordVerification, and reads them back through VerificationsOf,
 * DamagedBackups, DamagedBackupPaths or LoggedBackupSizes. Between these calls it changes the disk
 * by deleting, renaming or locking folders. This shows how the log follows which backups still
 * exist.
 */
#include "as_nobody.h"
#include "store/database.h"
#include "store/run_log.h"
#include "store/schema.h"
#include "store/verify_log.h"
#include "temp_database.h"
#include "tree_snapshot.h"

#include <QDir>
#include <QSqlQuery>
#include <QTest>

#include <optional>

using Verdict = VerifyLogRecord::Verdict;

namespace {

// Base time of every check. The minutes argument of check() shifts from it, so 5 gives 12:05, and
// later calls can be made to sort later.
const QDateTime Noon(QDate(2026, 12, 14), QTime(12, 0));

// The text and damagedFiles follow from the verdict alone, so two calls with the same arguments
// build equal records, and a stored row can be compared whole against a fresh call. The bytes
// value is larger than a 32-bit integer holds.
VerifyLogRecord check(int taskId, const QString& path, Verdict verdict, int minutes = 0)
{
    VerifyLogRecord record;
    record.taskId = taskId;
    record.backupPath = path;
    record.verified = Noon.addSecs(minutes * 60);
    record.verdict = verdict;
    record.text = verdict == Verdict::Intact ? QStringLiteral("完好")
                                             : QStringLiteral("“a.txt”：内容与校验和不符");
    record.damagedFiles = verdict == Verdict::Damaged ? 1 : 0;
    record.bytes = 5'000'000'000;
    return record;
}

// Keeps the order of the list, so comparing its result also checks the order DamagedBackups
// returns.
QStringList pathsOf(const QList<VerifyLogRecord>& records)
{
    QStringList paths;
    for (const VerifyLogRecord& record : records)
        paths << record.backupPath;
    return paths;
}

} // namespace

// The log of checks: one row per backup, forgotten once the backup is gone.
class TestVerifyLog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs before each test function, so every test starts from a new, empty database that cleanup
    // destroys afterwards.
    void init();
    void cleanup();
    void lastCheckOfEachBackup();
    void goneBackupsAreForgotten();
    void unreadableFolderIsNoGoneBackup();
    void damagedBackupsOfEveryTask();
    void sizesFromTheRunLog();
    void olderFileGetsTheTable();

private:
    // A backup of a task folder in the temporary folder, made on disk.
    QString backup(const QString& task, const QString& name);

    // Optional, so the database can be made and dropped once per test function rather than once
    // for the whole object.
    std::optional<TempDatabase> m_db;
};

void TestVerifyLog::init()
{
    m_db.emplace();
}

void TestVerifyLog::cleanup()
{
    m_db.reset();
}

// Lays a backup out as task/first ten characters of the name/name.zip, so "2026-12-13" becomes
// task/2026-12-13/2026-12-13.zip. The path is empty when writeFile fails.
QString TestVerifyLog::backup(const QString& task, const QString& name)
{
    const QString path =
        m_db->filePath(task + u'/' + name.left(10) + u'/' + name + QStringLiteral(".zip"));
    return writeFile(path, "zip") ? path : QString();
}

void TestVerifyLog::lastCheckOfEachBackup()
{
    const QString first = backup(QStringLiteral("张三's 文档"), QStringLiteral("2026-12-13"));
    const QString second = backup(QStringLiteral("张三's 文档"), QStringLiteral("2026-12-14"));
    // Recorded first and Damaged. The Intact check of the same file at 12:05 must replace it.
    QVERIFY(ModDB::RecordVerification(check(1, first, Verdict::Damaged)).ok());
    // Spelled otherwise, the same backup.
    const QString spelled =
        QFileInfo(first).path() + QStringLiteral("//./") + QFileInfo(first).fileName();
    // Same file reached through "//./". The log stores one row per backup, so this later check
    // replaces the Damaged one instead of adding a row.
    QVERIFY(ModDB::RecordVerification(check(1, spelled, Verdict::Intact, 5)).ok());
    QVERIFY(ModDB::RecordVerification(check(1, second, Verdict::NoManifest, 7)).ok());
    QVERIFY(
        ModDB::RecordVerification(
            check(2, backup(QStringLiteral("照片"), QStringLiteral("2026-12-14")), Verdict::Intact))
            .ok());

    const auto checks = ModDB::VerificationsOf(1);
    QVERIFY2(checks.ok(), qPrintable(checks.error));
    // Two rows, not four: the two spellings merged, and task 2's check is left out. The map is
    // keyed by the plain spelling.
    QCOMPARE(checks.value.size(), 2);
    QCOMPARE(checks.value.value(first), check(1, first, Verdict::Intact, 5));
    QCOMPARE(checks.value.value(second), check(1, second, Verdict::NoManifest, 7));

    // Made anew under its name: no longer the backup that was checked.
    QVERIFY(ModDB::ForgetVerification(spelled).ok());
    // Forgetting by the other spelling still removes the row for first.
    QCOMPARE(ModDB::VerificationsOf(1).value.keys(), QList<QString>{second});
}

void TestVerifyLog::goneBackupsAreForgotten()
{
    const QString task = m_db->filePath(QStringLiteral("任务"));
    // Three backups of one task, each made to go missing in a different way below, and one kept.
    const QString pruned = backup(QStringLiteral("任务"), QStringLiteral("2026-12-01"));
    const QString deleted = backup(QStringLiteral("任务"), QStringLiteral("2026-12-02"));
    const QString kept = backup(QStringLiteral("任务"), QStringLiteral("2026-12-03"));
    for (const QString& path : {pruned, deleted, kept})
        QVERIFY(ModDB::RecordVerification(check(1, path, Verdict::Damaged)).ok());
    const QString away = backup(QStringLiteral("外接盘/任务"), QStringLiteral("2026-12-01"));
    // One minute before Noon, so away sorts after kept in DamagedBackups, which puts the latest
    // check first.
    QVERIFY(ModDB::RecordVerification(check(2, away, Verdict::Damaged, -1)).ok());

    // Retention takes a dated folder, the user a backup; a drive goes away whole.
    QVERIFY(QDir(QFileInfo(pruned).path()).removeRecursively());
    QVERIFY(QFile::remove(deleted));
    const QString drive = m_db->filePath(QStringLiteral("外接盘"));
    QVERIFY(QDir().rename(drive, drive + QStringLiteral(".away")));

    // The removed backups are left out at once by both readers, and the task-2 backup on the
    // renamed drive is left out too.
    QCOMPARE(ModDB::VerificationsOf(1).value.keys(), QList<QString>{kept});
    QCOMPARE(pathsOf(ModDB::DamagedBackups().value), QStringList{kept});
    QVERIFY(ModDB::VerificationsOf(2).value.isEmpty());
    // Back again, and still known as damaged.
    QVERIFY(QDir().rename(drive + QStringLiteral(".away"), drive));
    // Once the drive is back, its row shows again. Reading only hides missing backups and does not
    // delete their rows.
    QCOMPARE(pathsOf(ModDB::DamagedBackups().value), (QStringList{kept, away}));

    // Recording a check forgets the task's backups gone by then.
    QVERIFY(QFile::remove(kept));
    const QString made = backup(QStringLiteral("任务"), QStringLiteral("2026-12-04"));
    QVERIFY(ModDB::RecordVerification(check(1, made, Verdict::Intact)).ok());
    // Reads the table directly. Only made (task 1) and away (task 2) remain, ordered by Task_Id.
    // The new record dropped every task-1 row whose file was gone, while away's row stayed.
    QSqlQuery query(ModDB::GetDB().value);
    QVERIFY(query.exec(QStringLiteral("SELECT group_concat(Backup_Path, '|') FROM"
                                      " (SELECT Backup_Path FROM T_VerifyLog ORDER BY Task_Id)")));
    QVERIFY(query.next());
    QCOMPARE(query.value(0).toString(), made + u'|' + away);
    // Dropping those rows leaves the task folder itself in place.
    QVERIFY(QFileInfo(task).isDir());
}

// A folder the user can't search now says nothing of what it holds.
void TestVerifyLog::unreadableFolderIsNoGoneBackup()
{
    // The rest runs only when RerunAsNobody returns false.
    if (RerunAsNobody())
        return;
    const QString path = backup(QStringLiteral("任务"), QStringLiteral("2026-12-14"));
    QVERIFY(ModDB::RecordVerification(check(1, path, Verdict::Damaged)).ok());
    const QString day = QFileInfo(path).path();
    // With no permissions on the dated folder, the backup can't be reached, and VerificationsOf
    // leaves it out.
    QVERIFY(QFile::setPermissions(day, QFileDevice::Permissions()));
    QVERIFY(ModDB::VerificationsOf(1).value.isEmpty());
    QVERIFY(QFile::setPermissions(day, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                           QFileDevice::ExeOwner));
    // After search rights are restored, the row is still there: an unreadable folder did not count
    // as a gone backup.
    QCOMPARE(pathsOf(ModDB::DamagedBackups().value), QStringList{path});
}

void TestVerifyLog::damagedBackupsOfEveryTask()
{
    // Two tasks with mixed verdicts, recorded at minutes 1 to 5 so that every check has its own
    // time.
    const QString a1 = backup(QStringLiteral("a"), QStringLiteral("2026-12-01"));
    const QString a2 = backup(QStringLiteral("a"), QStringLiteral("2026-12-02"));
    const QString a3 = backup(QStringLiteral("a"), QStringLiteral("2026-12-03"));
    const QString b1 = backup(QStringLiteral("b"), QStringLiteral("2026-12-01"));
    const QString b2 = backup(QStringLiteral("b"), QStringLiteral("2026-12-02"));
    QVERIFY(ModDB::RecordVerification(check(1, a1, Verdict::Damaged, 1)).ok());
    QVERIFY(ModDB::RecordVerification(check(1, a2, Verdict::Intact, 2)).ok());
    QVERIFY(ModDB::RecordVerification(check(2, b1, Verdict::Unreadable, 3)).ok());
    QVERIFY(ModDB::RecordVerification(check(2, b2, Verdict::NoManifest, 4)).ok());
    QVERIFY(ModDB::RecordVerification(check(1, a3, Verdict::Damaged, 5)).ok());

    // Those that can't be restored as made, the latest found first.
    const auto damaged = ModDB::DamagedBackups();
    QVERIFY2(damaged.ok(), qPrintable(damaged.error));
    // Damaged and Unreadable count, while Intact and NoManifest do not. Ordered by check time,
    // latest first: a3 (5), b1 (3), a1 (1).
    QCOMPARE(pathsOf(damaged.value), (QStringList{a3, b1, a1}));
    QCOMPARE(damaged.value.first(), check(1, a3, Verdict::Damaged, 5));
    // Same rule for one task only, as a list of paths.
    QCOMPARE(ModDB::DamagedBackupPaths(1).value, (QStringList{a3, a1}));
    // Found intact again: no longer damaged.
    QVERIFY(ModDB::RecordVerification(check(1, a3, Verdict::Intact, 6)).ok());
    QCOMPARE(ModDB::DamagedBackupPaths(1).value, QStringList{a1});
}

void TestVerifyLog::sizesFromTheRunLog()
{
    const auto run = [](int taskId, const QString& path, bool success, qint64 bytes) {
        RunLogRecord record;
        record.taskId = taskId;
        record.success = success;
        record.outputPath = path;
        record.bytes = bytes;
        return ModDB::AppendRunLog(record).ok();
    };
    // These paths are only names in the run log, and nothing is written on disk.
    const QString day = QStringLiteral("/备份/任务/2026-12-14/2026-12-14.zip");
    const QString other = QStringLiteral("/备份/任务/2026-12-13/2026-12-13 10_00_00.zip");
    QVERIFY(run(1, day, true, 100));
    QVERIFY(run(1, other, true, 50));
    // The day's copy made again, then a failed run; another task's.
    QVERIFY(run(1, QStringLiteral("/备份//任务/2026-12-14/2026-12-14.zip"), true, 120));
    QVERIFY(run(1, QString(), false, 0));
    QVERIFY(run(2, QStringLiteral("/备份/照片/2026-12-14/2026-12-14.zip"), true, 7));

    const auto sizes = ModDB::LoggedBackupSizes(1);
    QVERIFY2(sizes.ok(), qPrintable(sizes.error));
    // Two entries: the failed run with no path and task 2's run are left out.
    QCOMPARE(sizes.value.size(), 2);
    QCOMPARE(sizes.value.value(day), qint64(120));
    QCOMPARE(sizes.value.value(other), qint64(50));
}

void TestVerifyLog::olderFileGetsTheTable()
{
    QVERIFY(ModDB::GetDB().ok());
    // Makes the file look like one from before the log existed: no table, and schema version 7.
    QVERIFY(QSqlQuery(ModDB::GetDB().value).exec(QStringLiteral("DROP TABLE T_VerifyLog")));
    QVERIFY(QSqlQuery(ModDB::GetDB().value).exec(QStringLiteral("PRAGMA user_version = 7")));
    // Closing means the next ModDB call opens the file again and upgrades it.
    ModDB::CloseDB();

    const QString path = backup(QStringLiteral("任务"), QStringLiteral("2026-12-14"));
    QVERIFY(ModDB::RecordVerification(check(1, path, Verdict::Intact)).ok());
    QCOMPARE(ModDB::VerificationsOf(1).value.size(), 1);
    QSqlQuery query(ModDB::GetDB().value);
    QVERIFY(query.exec(QStringLiteral("PRAGMA user_version")) && query.next());
    // The upgrade both created the table and raised the version to the current one.
    QCOMPARE(query.value(0).toInt(), Schema::currentVersion());
}

QTEST_GUILESS_MAIN(TestVerifyLog)
#include "tst_verify_log.moc"
