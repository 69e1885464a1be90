/*
 * Checks that ShellCopy, RestoreJob and Archiver carry setuid and setgid bits only together with
 * the owner they belong to. Tests that give files to Nobody need root and skip otherwise. The test
 * of a user copying root's program reruns itself as nobody through RerunAsNobody. Results are read
 * with lstat and compared on the low twelve mode bits and the owner ids. One test watches the copy
 * folder's mode while it is being written, through a CopyHooks callback.
 */
#include "as_nobody.h"
#include "engine/restore_job.h"
#include "engine/task_texts.h"
#include "platform/archiver.h"
#include "platform/shell_copy.h"
#include "tree_snapshot.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

// A setuid or setgid bit stays only with the owner or group it was meant for:
// a copy root makes of a user's setuid program must never become a setuid-root
// program that any local user can run.

namespace {

// The user and group id given to the test programs.
constexpr uid_t Nobody = 65534;

// Uses lstat, so a link is described itself rather than its target. A failed call leaves the
// zeroed struct, which reads as mode 0 and owner 0.
struct stat statOf(const QString& path)
{
    struct stat st = {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st;
}

// `name` in `folder`, owned by nobody, with `mode`.
bool makeProgram(const QString& folder, const QString& name, mode_t mode)
{
    // chown may clear setuid and setgid, so chmod comes after it to set the full mode. chown to
    // another user fails without root, making the result false.
    const QByteArray path = QFile::encodeName(folder + u'/' + name);
    return writeFile(folder + u'/' + name, "#!/bin/sh\n") &&
           ::chown(path.constData(), Nobody, Nobody) == 0 && ::chmod(path.constData(), mode) == 0;
}

} // namespace

class TestOwnerBits : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void copyBackup_data();
    void copyBackup();
    void copyByAnotherUserDropsTheBits();
    void copyRestoreOfANewFile();
    void halfWrittenCopyIsPrivate();
    void zipOfASetuidProgramRestores();
    void zipRestoreKeepsTheOwnerOfAReplacedFile();
};

void TestOwnerBits::copyBackup_data()
{
    QTest::addColumn<uint>("mode");

    // Rows with the setuid bit, the setgid bit and neither.
    QTest::newRow("setuid") << 04755u;
    QTest::newRow("setgid") << 02755u;
    QTest::newRow("plain") << 0750u;
}

// Root keeps every owner, and with it the bits meant for that owner.
void TestOwnerBits::copyBackup()
{
    QFETCH(uint, mode);
    if (::geteuid() != 0)
        QSKIP("only root can give files to another user");

    QTemporaryDir tmp;
    const QString source = tmp.filePath(QStringLiteral("源"));
    QVERIFY(makeProgram(source, QStringLiteral("prog"), mode));
    // Copies the whole source folder, so the program lands at copy/prog.
    const TransferResult copied = ShellCopy(source, tmp.filePath(QStringLiteral("copy")));
    QVERIFY2(copied.ok(), qPrintable(copied.error));

    const struct stat st = statOf(tmp.filePath(QStringLiteral("copy/prog")));
    // The mask keeps the setuid, setgid and sticky bits along with the permissions, so a dropped
    // bit shows as a mismatch.
    QCOMPARE(uint(st.st_mode & 07777), mode);
    // Owner and group both stay Nobody, the ones the bits were meant for.
    QCOMPARE(uint(st.st_uid), uint(Nobody));
    QCOMPARE(uint(st.st_gid), uint(Nobody));
}

// A user copying root's setuid program gets a plain program of their own.
void TestOwnerBits::copyByAnotherUserDropsTheBits()
{
    // When RerunAsNobody returns true, this run ends here; the checks below run only where it
    // returns false.
    if (RerunAsNobody())
        return;
    QString program;
    for (const char* candidate : {"/usr/bin/passwd", "/usr/bin/su", "/usr/bin/mount"}) {
        const struct stat st = statOf(QString::fromLatin1(candidate));
        // A candidate must be owned by root, setuid, and readable by others, or the unprivileged
        // run could not read it to copy.
        if (st.st_uid == 0 && (st.st_mode & S_ISUID) && (st.st_mode & S_IROTH)) {
            program = QString::fromLatin1(candidate);
            break;
        }
    }
    if (program.isEmpty())
        QSKIP("no setuid-root program readable by others here");
    QTemporaryDir tmp;
    const QString copy = tmp.filePath(QStringLiteral("prog"));
    const TransferResult copied = ShellCopy(program, copy);
    QVERIFY2(copied.ok(), qPrintable(copied.error));
    const struct stat st = statOf(copy);
    // The copy belongs to the user who made it, not to root.
    QCOMPARE(uint(st.st_uid), uint(::geteuid()));
    // Neither bit survives on the copy.
    QCOMPARE(uint(st.st_mode & (S_ISUID | S_ISGID)), 0u);
}

void TestOwnerBits::copyRestoreOfANewFile()
{
    // Restored by root where no file of that name is, a program gets back the
    // owner it had, and with it its bit.
    if (::geteuid() != 0)
        QSKIP("only root can give files to another user");
    QTemporaryDir tmp;
    // A backup folder named by its time, under the save path given below.
    const QString backup = tmp.filePath(QStringLiteral("备份/2024-03-05 10_00_00"));
    QVERIFY(makeProgram(backup, QStringLiteral("prog"), 04755));
    RestoreJob restore;
    restore.targetType = TaskText::folder();
    restore.target = tmp.filePath(QStringLiteral("数据/源"));
    restore.backupPath = backup;
    restore.restoreFolder = tmp.filePath(QStringLiteral("数据"));
    restore.savePath = tmp.filePath(QStringLiteral("备份"));
    restore.taskName = QStringLiteral("源");
    // Nothing exists at the target's place beforehand, so the restore creates the program fresh.
    const TransferResult restored = restore.execute();
    QVERIFY2(restored.ok(), qPrintable(restored.error));

    const struct stat st = statOf(tmp.filePath(QStringLiteral("数据/源/prog")));
    // Root's restore gives the program back its owner Nobody, and with that owner the 04755 mode
    // including setuid.
    QCOMPARE(uint(st.st_uid), uint(Nobody));
    QCOMPARE(uint(st.st_mode & 07777), 04755u);
}

void TestOwnerBits::halfWrittenCopyIsPrivate()
{
    QTemporaryDir tmp;
    const QString source = tmp.filePath(QStringLiteral("源"));
    QVERIFY(writeFile(source + QStringLiteral("/a.txt"), "a"));
    QVERIFY(writeFile(source + QStringLiteral("/b.txt"), "b"));
    // Sets the source folder to 0755 so the mode expected at the end does not depend on how it was
    // created.
    QCOMPARE(::chmod(QFile::encodeName(source).constData(), 0755), 0);
    const QString copy = tmp.filePath(QStringLiteral(".copy.partial"));
    QList<uint> whileWritten;
    CopyHooks hooks;
    // The hook runs during the copy; each call records the copy folder's mode at that moment. Two
    // calls are expected here.
    hooks.listed = [&](const QString&) {
        whileWritten.append(statOf(copy).st_mode & 07777);
    };
    const TransferResult copied = ShellCopy(source, copy, {}, hooks);
    QVERIFY2(copied.ok(), qPrintable(copied.error));
    // While being written the copy is 0700, reachable only by its owner. Once done it gets the
    // source's 0755.
    QCOMPARE(whileWritten, (QList<uint>{0700, 0700}));
    QCOMPARE(uint(statOf(copy).st_mode & 07777), 0755u);
}

// A zip backup reported complete must restore: the program is stored without the bit.
void TestOwnerBits::zipOfASetuidProgramRestores()
{
    QTemporaryDir tmp;
    const QString source = tmp.filePath(QStringLiteral("源"));
    QVERIFY(writeFile(source + QStringLiteral("/prog"), "#!/bin/sh\n"));
    // 06755 sets both setuid and setgid on a program the test's own user owns.
    QCOMPARE(::chmod(QFile::encodeName(source + QStringLiteral("/prog")).constData(), 06755), 0);
    const QString zip = tmp.filePath(QStringLiteral("备份.zip"));
    const TransferResult packed = Archiver::PackZip(source, zip);
    // Nothing skipped is what makes the backup count as complete.
    QVERIFY2(packed.ok() && packed.skipped.isEmpty(), qPrintable(packed.error));

    const QString into = tmp.filePath(QStringLiteral("恢复"));
    const TransferResult restored = Archiver::Extract(zip, into);
    QVERIFY2(restored.ok(), qPrintable(restored.error));
    // The restored program has 0755: both bits were left out of the zip.
    QCOMPARE(uint(statOf(into + QStringLiteral("/源/prog")).st_mode & 07777), 0755u);
}

void TestOwnerBits::zipRestoreKeepsTheOwnerOfAReplacedFile()
{
    if (::geteuid() != 0)
        QSKIP("only root can give files to another user");
    QTemporaryDir tmp;
    const QString source = tmp.filePath(QStringLiteral("源"));
    QVERIFY(writeFile(source + QStringLiteral("/a.txt"), "backed up"));
    QVERIFY(writeFile(source + QStringLiteral("/new.txt"), "new"));
    const QString zip = tmp.filePath(QStringLiteral("备份.zip"));
    QVERIFY(Archiver::PackZip(source, zip).ok());

    const QString into = tmp.filePath(QStringLiteral("恢复"));
    // A file owned by Nobody with mode 0644 already stands where the zip will write a.txt.
    QVERIFY(makeProgram(into + QStringLiteral("/源"), QStringLiteral("a.txt"), 0644));
    const TransferResult restored = Archiver::Extract(zip, into);
    QVERIFY2(restored.ok(), qPrintable(restored.error));
    // The content is replaced by the backed-up one.
    QCOMPARE(readFile(into + QStringLiteral("/源/a.txt")), QByteArray("backed up"));
    // The replaced file keeps its owner Nobody.
    QCOMPARE(uint(statOf(into + QStringLiteral("/源/a.txt")).st_uid), uint(Nobody));
    // The file that did not exist before is owned by uid 0, the root user running the test.
    QCOMPARE(uint(statOf(into + QStringLiteral("/源/new.txt")).st_uid), 0u);
}

QTEST_GUILESS_MAIN(TestOwnerBits)
#include "tst_owner_bits.moc"
