/*
 * Runs the real program in a sandbox while a preloaded library makes disk calls fail, then checks
 * what each failure leaves behind. useFailingDisk only sets environment variables on the sandbox,
 * so it must come before the run it is meant for. The settings then stay for every later run of
 * the same sandbox until healDisk or another setEnvironment call changes them. Every test runs
 * twice from the shared zip column, once as a plain copy and once as a zip backup.
 */
#include "cli_sandbox.h"
#include "tree_snapshot.h"

#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

#include <cerrno>

// A disk that fills up, takes writes in pieces or has a bad sector, staged for the
// real program by a library loaded before it: no root and no tmpfs needed.

namespace {

// Hands the library its settings: the path to hit, the operation, the errno to report and a byte
// count. The tests pass the backup folder, a source folder or a bare file name as path, and
// "write" or "read" as op.
void useFailingDisk(Sandbox& box, const QString& path, const char* op, int errnum, qint64 after)
{
    box.setEnvironment(QStringLiteral("LD_PRELOAD"), QStringLiteral(VARNIK_FAIL_IO));
    // The library comes before the sanitizer's runtime in the list of libraries.
    box.setEnvironment(QStringLiteral("ASAN_OPTIONS"),
                       qEnvironmentVariable("ASAN_OPTIONS") +
                           QStringLiteral(":verify_asan_link_order=0"));
    box.setEnvironment(QStringLiteral("VARNIK_FAIL_PATH"), path);
    box.setEnvironment(QStringLiteral("VARNIK_FAIL_OP"), QString::fromLatin1(op));
    box.setEnvironment(QStringLiteral("VARNIK_FAIL_ERRNO"), QString::number(errnum));
    box.setEnvironment(QStringLiteral("VARNIK_FAIL_AFTER"), QString::number(after));
}

// Puts the failing path and the short-write switch back to empty strings; the operation, errno and
// count stay as they were.
void healDisk(Sandbox& box)
{
    box.setEnvironment(QStringLiteral("VARNIK_FAIL_PATH"), QString());
    box.setEnvironment(QStringLiteral("VARNIK_FAIL_SHORT"), QString());
}

// Each file is 512 KiB of random bytes, which do not compress, so a zip of four files still needs
// about 2 MiB, well past the 700 KiB the full-disk tests pass as count. Returns false at the first
// file that can't be written.
bool writeRandomSource(const QString& folder, int files)
{
    for (int i = 0; i < files; ++i) {
        QByteArray random(512 * 1024, Qt::Uninitialized);
        for (char& byte : random)
            byte = static_cast<char>(QRandomGenerator::global()->generate());
        if (!writeFile(folder + QStringLiteral("/%1.bin").arg(i), random))
            return false;
    }
    return true;
}

} // namespace

class TestCliFailingDisk : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void diskFillsUp_data();
    void diskFillsUp();
    void shortWritesStillMakeAWholeBackup_data();
    void shortWritesStillMakeAWholeBackup();
    void badSectorInTheSource_data();
    void badSectorInTheSource();
    void restoreOntoAFullDisk_data();
    void restoreOntoAFullDisk();
};

void TestCliFailingDisk::diskFillsUp_data()
{
    QTest::addColumn<bool>("zip");
    QTest::newRow("copy") << false;
    QTest::newRow("zip") << true;
}

// The run fails and says why; no half backup stays, and the older ones are kept.
void TestCliFailingDisk::diskFillsUp()
{
    QFETCH(bool, zip);
    Sandbox box;
    const QString source = box.path(QStringLiteral("数据"));
    QVERIFY(writeRandomSource(source, 4));
    TaskRow row(source);
    row.zip = zip;
    const int id = box.insertTask(row);
    QVERIFY(id > 0);
    // An older backup in a dated folder, which the failed run must leave in place as the only
    // backup.
    const QString older = box.taskFolder() + QStringLiteral("/2020-01-01/old");
    QVERIFY(writeFile(older + QStringLiteral("/x"), "older backup"));

    // ENOSPC on writes under the backup folder, with a count of 700 KiB against about 2 MiB of
    // source.
    useFailingDisk(box, box.save(), "write", ENOSPC, 700 * 1024);
    const Outcome run = box.run({QStringLiteral("--run"), QString::number(id)});
    QVERIFY2(run.exited(1), qPrintable(run.describe()));
    QVERIFY2(run.out.contains(QStringLiteral("磁盘空间不足")) ||
                 run.err.contains(QStringLiteral("磁盘空间不足")),
             qPrintable(run.describe()));
    // backupsIn lists backups by path relative to the task folder; the failed run must add none
    // and leave no temporary entry.
    QCOMPARE(backupsIn(box.taskFolder()), QStringList{QStringLiteral("2020-01-01/old")});
    QCOMPARE(temporariesIn(box.taskFolder()), QStringList());
}

void TestCliFailingDisk::shortWritesStillMakeAWholeBackup_data()
{
    diskFillsUp_data();
}

void TestCliFailingDisk::shortWritesStillMakeAWholeBackup()
{
    QFETCH(bool, zip);
    Sandbox box;
    const QString source = box.path(QStringLiteral("数据"));
    QVERIFY(writeRandomSource(source, 2));
    TaskRow row(source);
    row.zip = zip;
    const int id = box.insertTask(row);
    QVERIFY(id > 0);

    // An errno of 0 and a count of 0, together with VARNIK_FAIL_SHORT set, stage writes taken in
    // pieces rather than failed ones, and the run must still succeed.
    useFailingDisk(box, box.save(), "write", 0, 0);
    box.setEnvironment(QStringLiteral("VARNIK_FAIL_SHORT"), QStringLiteral("1"));
    const Outcome run = box.run({QStringLiteral("--run"), QString::number(id)});
    QVERIFY2(run.exited(0), qPrintable(run.describe()));
    const QStringList made = backupsIn(box.taskFolder());
    QCOMPARE(made.size(), 1);
    const QString backup = box.taskFolder() + u'/' + made.first();
    // unzip -tqq quietly tests every entry and exits 0 only when all of them check out; a plain
    // copy is instead compared with the source byte for byte.
    if (zip) {
        const int tested =
            QProcess::execute(QStringLiteral("unzip"), {QStringLiteral("-tqq"), backup});
        QCOMPARE(tested, 0);
        return;
    }
    QCOMPARE(snapshotTree(backup), snapshotTree(source));
}

void TestCliFailingDisk::badSectorInTheSource_data()
{
    diskFillsUp_data();
}

// One file can't be read: it is named, the rest is backed up, and the run says partial.
void TestCliFailingDisk::badSectorInTheSource()
{
    QFETCH(bool, zip);
    Sandbox box;
    const QString source = box.path(QStringLiteral("数据"));
    QVERIFY(writeRandomSource(source, 3));
    // 300 KiB, well past the 64 KiB passed as count for its read failure.
    QVERIFY(writeFile(source + QStringLiteral("/坏扇区.doc"), QByteArray(300 * 1024, 'b')));
    TaskRow row(source);
    row.zip = zip;
    const int id = box.insertTask(row);
    QVERIFY(id > 0);

    // Only the file name is passed as path, not its full source path.
    useFailingDisk(box, QStringLiteral("坏扇区.doc"), "read", EIO, 64 * 1024);
    const Outcome run = box.run({QStringLiteral("--run"), QString::number(id)});
    // This test takes exit code 3 as partial; the unreadable file must be named with its full path
    // on either stream, and one backup must still be made.
    QVERIFY2(run.exited(3), qPrintable(run.describe()));
    QVERIFY2((run.out + run.err).contains(source + QStringLiteral("/坏扇区.doc")),
             qPrintable(run.describe()));
    QCOMPARE(backupsIn(box.taskFolder()).size(), 1);
}

void TestCliFailingDisk::restoreOntoAFullDisk_data()
{
    diskFillsUp_data();
}

// Files already in place when the disk fills stay whole, and every other one as it was.
void TestCliFailingDisk::restoreOntoAFullDisk()
{
    QFETCH(bool, zip);
    Sandbox box;
    const QString source = box.path(QStringLiteral("数据"));
    QVERIFY(writeRandomSource(source, 4));
    TaskRow row(source);
    row.zip = zip;
    const int id = box.insertTask(row);
    QVERIFY(id > 0);
    // A good backup first; every file is then overwritten with a short marker, so after the
    // restore each file shows whether it came back.
    const Outcome made = box.run({QStringLiteral("--run"), QString::number(id)});
    QVERIFY2(made.exited(0), qPrintable(made.describe()));
    const QMap<QString, QByteArray> backedUp = snapshotTree(source);
    for (int i = 0; i < 4; ++i)
        QVERIFY(writeFile(source + QStringLiteral("/%1.bin").arg(i), "changed since"));

    useFailingDisk(box, source, "write", ENOSPC, 700 * 1024);
    const Outcome restored = box.run({QStringLiteral("--restore"), QString::number(id)});
    // The failing path is emptied right after the restore it was meant for.
    healDisk(box);
    QVERIFY2(restored.exited(1), qPrintable(restored.describe()));
    // Said on standard error and kept in the log of restores alike.
    QVERIFY2(restored.err.contains(QStringLiteral("个未能恢复：")),
             qPrintable(restored.describe()));
    const QString logged = LastRestoreLogged(box);
    // The logged entry must begin with "0|" and carry the same unrestored message as standard
    // error.
    QVERIFY2(logged.startsWith(QStringLiteral("0|")) &&
                 logged.contains(QStringLiteral("个未能恢复：")),
             qPrintable(logged));
    const QMap<QString, QByteArray> now = snapshotTree(source);
    int restoredFiles = 0;
    // Each file must hold either its backed-up bytes or the marker, never a mix, and at least one
    // must have stayed unrestored.
    for (auto it = now.cbegin(); it != now.cend(); ++it) {
        if (it.value() == backedUp.value(it.key()))
            ++restoredFiles;
        else
            QCOMPARE(it.value(), QByteArray("changed since"));
    }
    QVERIFY(restoredFiles < 4);
    // Exactly four files, hidden ones counted, so the restore left no temporary file beside them.
    QCOMPARE(QDir(source).entryList(QDir::Hidden | QDir::Files | QDir::NoDotAndDotDot).size(), 4);
}

QTEST_GUILESS_MAIN(TestCliFailingDisk)
#include "tst_cli_failing_disk.moc"
