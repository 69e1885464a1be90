/*
 * Tests that each backup run writes a b2sum-format manifest beside its backup, and that the system
 * b2sum tool accepts that manifest. The helpers in the anonymous namespace read a finished backup
 * back from disk: regularFiles walks the backup's tree, listed reads the manifest's names, and
 * coreutilsAccepts runs `b2sum -c` on the manifest. Before every test, init builds a fresh
 * temporary source tree and resets a ManualClock. Each run then goes through runAt, which sets the
 * clock first, so run times and the names derived from them are fixed. The tests cover files
 * shared with an earlier copy, copies marked damaged, same-day replacement, partial copies and
 * failed runs.
 */
#include "engine/backup_job.h"
#include "engine/task_texts.h"
#include "platform/b2sum_line.h"
#include "platform/backup_manifest.h"
#include "platform/shell_copy.h"
#include "tree_snapshot.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {

// Later runs are offset from this time by 60, 120 or 3600 seconds. Each run gets its own
// timestamp, and 3600 seconds after 14:07:09 is still the same day, as the one-copy-a-day tests
// need.
const QDateTime FirstRun(QDate(2024, 3, 5), QTime(14, 7, 9));

// `b2sum -c` run where it is meant to run, in the backup's dated folder.
bool coreutilsAccepts(const QString& backupPath)
{
    QProcess b2sum;
    // Manifest lines start with the backup's own folder name, as regularFiles builds them, so
    // b2sum must resolve them from the parent folder.
    b2sum.setWorkingDirectory(QFileInfo(backupPath).path());
    b2sum.start(QStringLiteral("b2sum"),
                {QStringLiteral("-c"), QStringLiteral("--quiet"),
                 QFileInfo(BackupManifest::PathFor(backupPath)).fileName()});
    // This is false if b2sum could not be started, timed out, crashed or reported any line as
    // failing.
    return b2sum.waitForFinished() && b2sum.exitStatus() == QProcess::NormalExit &&
           b2sum.exitCode() == 0;
}

// The regular files a backup holds, as its manifest names them.
QSet<QByteArray> regularFiles(const QString& backupPath)
{
    const QByteArray name = QFile::encodeName(QFileInfo(backupPath).fileName());
    // A single-file or zip backup is itself the one regular file, named as it stands.
    if (!QFileInfo(backupPath).isDir())
        return {name};
    QSet<QByteArray> files;
    // Hidden and System are needed so dot files and special entries are visited at all. Links are
    // then dropped below, because the manifest names none.
    QDirIterator it(backupPath, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!it.fileInfo().isSymLink())
            files.insert(name + '/' + QFile::encodeName(path.mid(backupPath.size() + 1)));
    }
    return files;
}

QSet<QByteArray> listed(const QString& backupPath)
{
    const auto keys =
        BackupManifest::Read(BackupManifest::PathFor(backupPath)).value.digests.keys();
    // As a set, the comparison checks which names appear and ignores their order.
    return {keys.cbegin(), keys.cend()};
}

QByteArray digestOf(const QByteArray& data)
{
    // This uses the manifest's own hasher, so tests can build expected lines without running
    // b2sum.
    B2sumLine::Hasher hasher;
    hasher.add(data.constData(), data.size());
    return hasher.finish();
}

} // namespace

// Qt runs init before every private slot, so each test starts from its own temporary folder and
// clock.
class TestBackupManifest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void checkedByCoreutils_data();
    void checkedByCoreutils();
    void sharedFilesTakeTheEarlierDigest();
    void damagedCopyIsNotSharedWith();
    void replacedCopyGetsTheNewManifest();
    void partialCopyBesideTheDaysKeepsItsOwn();
    void failedRunLeavesNoManifest();

private:
    BackupJob job(bool zip, bool oneADay = false) const;
    BackupResult runAt(const QDateTime& when, const BackupJob& backup)
    {
        // The clock must be set before execute, because the run takes its time, and hence its
        // dated names, from it.
        m_clock->set(when);
        return backup.execute();
    }
    QString source(const QString& relative = {}) const
    {
        // With no argument this returns the source folder with a trailing slash, which
        // checkedByCoreutils relies on to append a raw byte name.
        return m_dir->filePath(QStringLiteral("源/") + relative);
    }

    // Replacing these in init discards the previous test's temporary folder.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ManualClock> m_clock;
};

void TestBackupManifest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_clock = std::make_unique<ManualClock>(FirstRun);
    QVERIFY(writeFile(source(QStringLiteral("a.txt")), "first"));
    // This is 3 << 20 = 3,145,728 bytes of 0x5a. It is the file whose manifest line
    // sharedFilesTakeTheEarlierDigest rewrites.
    QVERIFY(writeFile(source(QStringLiteral("子/深.bin")), QByteArray(3 << 20, '\x5a')));
}

// Builds a folder backup of the source tree into a sibling save folder. The zip argument sets
// canRar and oneADay sets overrideIntraDay.
BackupJob TestBackupManifest::job(bool zip, bool oneADay) const
{
    BackupJob job;
    job.taskId = 1;
    job.name = QStringLiteral("文档");
    job.targetType = TaskText::folder();
    job.target = m_dir->filePath(QStringLiteral("源"));
    job.canRar = zip;
    job.overrideIntraDay = oneADay;
    job.savePath = m_dir->filePath(QStringLiteral("备份"));
    // The run expects the save path to exist already, so it is made here.
    QDir().mkpath(job.savePath);
    job.saveDays = 30;
    job.clock = m_clock.get();
    return job;
}

// Rows back up a folder, a single file, and a folder into an archive.
void TestBackupManifest::checkedByCoreutils_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("folder copy") << "folder";
    QTest::newRow("file copy") << "file";
    QTest::newRow("zip") << "zip";
}

// Names b2sum escapes or can't decode, a sparse file, an empty one, a second name of a
// file and a link that points out of the backup: the manifest names every regular file
// once and coreutils agrees with every line.
void TestBackupManifest::checkedByCoreutils()
{
    QFETCH(QString, kind);
    QVERIFY(writeFile(source(QStringLiteral("行\n二")), "newline"));
    QVERIFY(writeFile(source(QStringLiteral("back\\slash")), "backslash"));
    QVERIFY(writeFile(source(QStringLiteral("empty")), {}));
    // The name is built from bytes, not from a QString, so it reaches the file system exactly as
    // these bytes.
    const QByteArray gbk = QFile::encodeName(source()) + "\xc4\xe3\xba\xc3.txt";
    QVERIFY(QFile(QFile::decodeName(gbk)).open(QIODevice::WriteOnly));
    // This link points outside the backup, so it must be neither followed nor listed.
    QVERIFY(QFile::link(QStringLiteral("/etc/hostname"), source(QStringLiteral("外链"))));
    // A hard link gives a.txt a second name. Both names are regular files, so each needs a line.
    QVERIFY(::link(QFile::encodeName(source(QStringLiteral("a.txt"))).constData(),
                   QFile::encodeName(source(QStringLiteral("子/a2.txt"))).constData()) == 0);
    QVERIFY(writeFile(source(QStringLiteral("子/sparse")), {}));
    // The file is extended to 8 << 20 = 8,388,608 bytes without writing data, so it reads as
    // zeros.
    QVERIFY(::truncate(QFile::encodeName(source(QStringLiteral("子/sparse"))).constData(),
                       8 << 20) == 0);

    BackupJob backup = job(kind == QStringLiteral("zip"));
    // The file row backs up only the 3 MiB file, so the backup is a single file.
    if (kind == QStringLiteral("file")) {
        backup.targetType = TaskText::file();
        backup.target = source(QStringLiteral("子/深.bin"));
    }
    const BackupResult result = runAt(FirstRun, backup);
    QVERIFY2(result.success, qPrintable(result.reason));
    // None of these inputs may count as skipped or changed.
    QVERIFY(result.reason.isEmpty());
    QCOMPARE(listed(result.outputPath), regularFiles(result.outputPath));
    QVERIFY(coreutilsAccepts(result.outputPath));

    // One flipped byte, and coreutils sees it too.
    const QString victim = kind == QStringLiteral("folder")
                               ? result.outputPath + QStringLiteral("/行\n二")
                               : result.outputPath;
    QFile file(victim);
    QVERIFY(file.open(QIODevice::ReadWrite));
    const QByteArray first = file.read(1);
    QVERIFY(file.seek(0));
    // XOR with 0x01 changes the byte whatever its value was, so exactly one byte differs.
    file.write(QByteArray(1, char(first.at(0) ^ 0x01)));
    file.close();
    QVERIFY(!coreutilsAccepts(result.outputPath));
}

// A file shared with the earlier copy is not read again: its line comes from that
// copy's manifest, whatever it says. Without that manifest it is read.
void TestBackupManifest::sharedFilesTakeTheEarlierDigest()
{
    BackupJob backup = job(false);
    // linkCopies lets unchanged files be shared with the earlier copy.
    backup.linkCopies = true;
    const BackupResult first = runAt(FirstRun, backup);
    QVERIFY2(first.success, qPrintable(first.reason));

    const QString manifestPath = BackupManifest::PathFor(first.outputPath);
    const QByteArray name = QFile::encodeName(QFileInfo(first.outputPath).fileName());
    // This is 64 bytes, the length of a default b2sum digest, but not the real one. Finding it
    // later proves the line was copied, not rehashed.
    const QByteArray marker(64, '\x11');
    {
        QFile manifest(manifestPath);
        QVERIFY(manifest.open(QIODevice::ReadOnly));
        QByteArray lines = manifest.readAll();
        manifest.close();
        const QByteArray line = B2sumLine::Format(digestOf(QByteArray(3 << 20, '\x5a')),
                                                  name + QByteArray("/子/深.bin"));
        // This check ensures the replace below actually rewrites a line.
        QVERIFY(lines.contains(line));
        lines.replace(line, B2sumLine::Format(marker, name + QByteArray("/子/深.bin")));
        QVERIFY(writeFile(manifestPath, lines));
    }
    // Only 深.bin stays unchanged, so it is the one file shared in the second run.
    QVERIFY(writeFile(source(QStringLiteral("a.txt")), "second, longer"));

    const BackupResult second = runAt(FirstRun.addSecs(60), backup);
    QVERIFY2(second.success, qPrintable(second.reason));
    QCOMPARE(second.sharedFiles, qint64(1));
    const QHash<QByteArray, QByteArray> digests = BackupManifest::DigestsBelow(second.outputPath);
    // DigestsBelow keys are relative to the backup, without the backup-name prefix that manifest
    // lines carry.
    QCOMPARE(digests.value(QByteArray("子/深.bin")), marker);
    QCOMPARE(digests.value(QByteArray("a.txt")), digestOf("second, longer"));

    // With the second copy's manifest gone, the third run must read both shared files itself.
    QVERIFY(QFile::remove(BackupManifest::PathFor(second.outputPath)));
    const BackupResult third = runAt(FirstRun.addSecs(120), backup);
    QVERIFY2(third.success, qPrintable(third.reason));
    QCOMPARE(third.sharedFiles, qint64(2));
    // The digests were read from the files, so no marker survives and b2sum agrees.
    QVERIFY(coreutilsAccepts(third.outputPath));
}

// A copy whose last check found damage passes none of its files on.
void TestBackupManifest::damagedCopyIsNotSharedWith()
{
    BackupJob backup = job(false);
    backup.linkCopies = true;
    const BackupResult first = runAt(FirstRun, backup);
    QVERIFY2(first.success, qPrintable(first.reason));
    // The first copy is marked damaged, so both unchanged files are copied rather than shared.
    backup.damagedBackups = {first.outputPath};
    const BackupResult second = runAt(FirstRun.addSecs(60), backup);
    QVERIFY2(second.success, qPrintable(second.reason));
    QCOMPARE(second.sharedFiles, qint64(0));
    // Once the mark is cleared, the third run shares both files with the second copy.
    backup.damagedBackups.clear();
    const BackupResult third = runAt(FirstRun.addSecs(120), backup);
    QCOMPARE(third.sharedFiles, qint64(2));
}

// One copy a day: the day's backup and manifest are replaced together, and no manifest of
// the earlier copy is left.
void TestBackupManifest::replacedCopyGetsTheNewManifest()
{
    // The same steps run for a folder copy and for an archive.
    for (const bool zip : {false, true}) {
        const BackupResult first = runAt(FirstRun, job(zip, true));
        QVERIFY2(first.success, qPrintable(first.reason));
        QVERIFY(writeFile(source(QStringLiteral("a.txt")), "changed later that day"));
        // An hour later is still the same day, so with overrideIntraDay the second run replaces
        // the first at the same path.
        const BackupResult second = runAt(FirstRun.addSecs(3600), job(zip, true));
        QVERIFY2(second.success, qPrintable(second.reason));
        QCOMPARE(second.outputPath, first.outputPath);
        // The dated folder must hold only the backup and its manifest, as backupWithManifest names
        // them.
        QCOMPARE(entryNames(QFileInfo(second.outputPath).path()),
                 backupWithManifest(QFileInfo(second.outputPath).fileName()));
        QVERIFY(coreutilsAccepts(second.outputPath));
        // Restoring the source and removing the save path lets the zip pass start like the first.
        QVERIFY(writeFile(source(QStringLiteral("a.txt")), "first"));
        QVERIFY(QDir(job(zip).savePath).removeRecursively());
    }
}

// A partial copy never replaces the day's copy: it stands beside it under a timed name,
// with a manifest of that name, and the day's keeps its own.
void TestBackupManifest::partialCopyBesideTheDaysKeepsItsOwn()
{
    const BackupResult first = runAt(FirstRun, job(false, true));
    QVERIFY2(first.success, qPrintable(first.reason));
    QVERIFY(writeFile(source(QStringLiteral("a.txt")), "changed"));

    BackupJob partial = job(false, true);
    // The copy itself succeeds, but one invented unreadable file with EACCES is reported, making
    // the run partial.
    partial.transfer = [](const QString& from, const QString& to, const TransferOptions& options) {
        TransferResult copied = ShellCopy(from, to, options);
        copied.skipped.append({QByteArray("/gone"),
                               SkippedItem::Kind::File,
                               SkippedItem::Why::Unreadable,
                               EACCES,
                               {}});
        return copied;
    };
    const BackupResult second = runAt(FirstRun.addSecs(3600), partial);
    QVERIFY2(second.success && second.partial(), qPrintable(second.reason));
    QVERIFY(second.outputPath != first.outputPath);
    // The four entries are the day's copy and its manifest, plus the partial copy and its
    // manifest.
    QCOMPARE(entryNames(QFileInfo(first.outputPath).path()).size(), 4);
    QVERIFY(coreutilsAccepts(first.outputPath));
    QVERIFY(coreutilsAccepts(second.outputPath));
    QCOMPARE(BackupManifest::DigestsBelow(second.outputPath).value("a.txt"), digestOf("changed"));
}

void TestBackupManifest::failedRunLeavesNoManifest()
{
    BackupJob failing = job(false);
    // The files are copied, then an error is reported, so the run must fail with data already on
    // disk.
    failing.transfer = [](const QString& from, const QString& to, const TransferOptions& options) {
        TransferResult copied = ShellCopy(from, to, options);
        copied.error = QStringLiteral("磁盘已满");
        return copied;
    };
    const BackupResult result = runAt(FirstRun, failing);
    QVERIFY(!result.success);
    const QString taskFolder = failing.savePath + QStringLiteral("/文档");
    // Neither a backup, a manifest nor a dated folder remains in the task folder.
    QCOMPARE(entryNames(taskFolder), QStringList{});
}

QTEST_GUILESS_MAIN(TestBackupManifest)
#include "tst_backup_manifest.moc"
