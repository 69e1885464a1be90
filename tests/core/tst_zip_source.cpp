/*
 * Packs small source trees with ZipPack::Pack or Archiver::PackZip and checks what comes out. A
 * file rewritten during its read is read again until one whole version is stored. Entries that
 * vanish or become unreadable are left out and named, and sources that are neither file nor folder
 * are refused. The archive's permission bits must never open it wider than the source. A read hook
 * passed to ZipPack::Pack lets a test rewrite or delete files at a chosen point of a read. Results
 * are checked through the TransferResult fields, the archive's own central directory,
 * Archiver::Extract and, when it is installed, the system unzip.
 */
#include "engine/skipped_text.h"
#include "as_nobody.h"
#include "platform/archiver.h"
#include "platform/backup_manifest.h"
#include "platform/zip_pack.h"
#include "test_bytes.h"
#include "tree_snapshot.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Converts a path to the file-system encoding for the POSIX calls below.
QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

// Returns the permission bits plus the setuid, setgid and sticky bits of the path itself, since
// lstat does not follow a symlink; returns 0 when lstat fails, so a missing archive matches no
// expected mode.
uint modeOf(const QString& path)
{
    struct stat st = {};
    return ::lstat(native(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Sets both access and modification time to whole seconds since the epoch, so each rewrite can be
// given a time that differs from the one before.
void setMtime(const QString& path, qint64 seconds)
{
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    QCOMPARE(::utimensat(AT_FDCWD, native(path).constData(), times, 0), 0);
}

// The entry names of a small ZIP (no ZIP64), read straight from its central directory.
QStringList zipNames(const QString& zipPath)
{
    const QByteArray zip = readFile(zipPath);
    // The end-of-central-directory record starts with this signature; searching from the back
    // finds the record at the end of the file.
    const qsizetype end = zip.lastIndexOf(QByteArray("PK\x05\x06", 4));
    if (end < 0)
        return {};
    const auto u16 = [&](qsizetype at) {
        return qFromLittleEndian<quint16>(zip.constData() + at);
    };
    QStringList names;
    // Offset 16 of that record holds where the central directory starts, and offset 10 holds its
    // total entry count.
    qsizetype at = qFromLittleEndian<quint32>(zip.constData() + end + 16);
    // Each central header is 46 fixed bytes followed by the name, the extra field and the comment,
    // whose lengths sit at offsets 28, 30 and 32; the size check stops at a truncated directory
    // instead of reading past the data.
    for (int i = 0; i < u16(end + 10) && at + 46 <= zip.size(); ++i) {
        names.append(QString::fromUtf8(zip.mid(at + 46, u16(at + 28))));
        at += 46 + u16(at + 28) + u16(at + 30) + u16(at + 32);
    }
    // Sorted so tests can compare against a fixed list whatever order the packer wrote the entries
    // in.
    names.sort();
    return names;
}

// Version n of a file that keeps being rewritten; odd ones compress, even ones don't.
QByteArray version(int n, qint64 size)
{
    // Even versions are random bytes seeded by n + 1, so each one differs and none compresses.
    if (n % 2 == 0)
        return randomBytes(size, quint32(n + 1));
    // Odd versions begin with their number, so two text versions of the same size still differ;
    // left() cuts the result to size, and version(1, 0) is empty.
    return (QByteArray::number(n) + ' ' + textBytes(size)).left(size);
}

} // namespace

class TestZipSource : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void changingFile_data();
    void changingFile();
    void leftOut_data();
    void leftOut();
    void sourceNeitherFileNorFolder_data();
    void sourceNeitherFileNorFolder();
    void archiveMode_data();
    void archiveMode();
    void privateEntryKeepsTheArchivePrivate();
};

// Each row gives the file's first size, the point at which the hook rewrites it, how many rewrites
// are allowed, the size of each new version, and whether the pack must report the file as changed.
void TestZipSource::changingFile_data()
{
    QTest::addColumn<qint64>("size");
    // How much of the file is read when it is rewritten; -1: once each read is complete.
    QTest::addColumn<qint64>("changeAt");
    QTest::addColumn<int>("changes"); // at most
    QTest::addColumn<qint64>("newSize");
    QTest::addColumn<bool>("listed"); // as changed during the backup

    constexpr qint64 mib = 1024 * 1024;
    QTest::newRow("rewritten in the middle of a read")
        << 3 * mib + 5 << mib << 1 << 3 * mib + 5 << false;
    QTest::newRow("cut short in the middle of a read")
        << 3 * mib + 5 << mib << 1 << mib + mib / 2 << false;
    // A newSize of zero makes version(1, 0) empty, so the stored file is empty and the byte total
    // is 5005.
    QTest::newRow("emptied in the middle of a read") << 3 * mib + 5 << mib << 1 << 0ll << false;
    QTest::newRow("grown after a read") << 3 * mib + 5 << -1ll << 1 << 4 * mib << false;
    // With 99 rewrites allowed, the file changes after every complete read, so it never holds
    // still and must be reported.
    QTest::newRow("rewritten after every read") << 3 * mib + 5 << -1ll << 99 << 2 * mib << true;
    QTest::newRow("small, rewritten after every read") << 1000ll << -1ll << 99 << 1000ll << true;
}

// A file rewritten while it is packed is read again; what is stored is always one whole
// version of it, and a file that never holds still is named in the result.
void TestZipSource::changingFile()
{
    QFETCH(qint64, size);
    QFETCH(qint64, changeAt);
    QFETCH(int, changes);
    QFETCH(qint64, newSize);
    QFETCH(bool, listed);

    QTemporaryDir tmp;
    const QString source = tmp.filePath(QStringLiteral("Docs"));
    const QString busy = source + QStringLiteral("/busy.bin");
    // a.txt and z.txt surround busy.bin by name, which checks that the files next to the rewritten
    // one are still packed whole.
    QVERIFY(writeFile(source + QStringLiteral("/a.txt"), textBytes(5000)));
    QVERIFY(writeFile(busy, version(0, size)));
    QVERIFY(writeFile(source + QStringLiteral("/z.txt"), "after"));
    // A fixed starting mtime; each rewrite moves it by whole seconds, so every version has its own
    // mtime.
    setMtime(busy, 1600000000);

    // versions holds every content busy.bin has had, in order; versions[0] is what it holds before
    // packing starts.
    QList<QByteArray> versions = {version(0, size)};
    const ZipPack::ReadHook rewrite = [&](const QByteArray& path, qint64 done) {
        // With changeAt < 0, the hook fires when done reaches the size of the current version,
        // that is after a complete read; otherwise it fires when exactly changeAt bytes have been
        // read.
        const bool now = changeAt < 0 ? done == versions.last().size() : done == changeAt;
        // Only busy.bin is rewritten, and at most changes times, because versions.size() is always
        // one more than the rewrites done so far.
        if (!path.endsWith("/busy.bin") || !now || versions.size() > changes)
            return;
        // Each new version's number is its index, so contents alternate between text and random
        // bytes.
        versions.append(version(int(versions.size()), newSize));
        QFile file(busy);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(versions.last()), versions.last().size());
        file.close();
        // As a program would that takes longer than a clock tick.
        setMtime(busy, 1600000000 + versions.size());
    };
    const QString zip = tmp.filePath(QStringLiteral("backup.zip"));
    const TransferResult packed = ZipPack::Pack(source, zip, {}, rewrite);
    QVERIFY2(packed.ok(), qPrintable(packed.error));

    // Three reads at most; the last one is kept.
    QCOMPARE(versions.size(), listed ? 4 : 2);
    // Trace of a listed row: read 1 of v0 completes and v1 is written; read 2 completes and v2 is
    // written; read 3 completes and v3 is written. That makes four versions, and v2 from the third
    // read is stored. An unlisted row rewrites only once, so the second read, of v1, is stored.
    const QByteArray stored = versions[listed ? 2 : 1];
    // A changed file is named in curly quotes, the same form the skipped texts use.
    QCOMPARE(packed.changed, listed ? QStringList{u'“' + busy + u'”'} : QStringList{});
    QVERIFY(packed.skipped.isEmpty());
    QCOMPARE(packed.files, 3);
    // bytes is the stored content: 5000 for a.txt, the kept version of busy.bin, and 5 for
    // "after".
    QCOMPARE(packed.bytes, 5000 + stored.size() + 5);
    // Taken as it was written, entries written again included: the zip as it ends.
    QCOMPARE(packed.archiveDigest, BackupManifest::FileDigest(zip).value);

    // The system unzip, when found on PATH, tests every entry quietly with -tqq; exit code 0 means
    // an independent reader accepts the archive.
    const QString unzip = QStandardPaths::findExecutable(QStringLiteral("unzip"));
    if (!unzip.isEmpty())
        QCOMPARE(QProcess::execute(unzip, {QStringLiteral("-tqq"), zip}), 0);
    const QString out = tmp.filePath(QStringLiteral("out"));
    const TransferResult restored = Archiver::Extract(zip, out);
    QVERIFY2(restored.ok(), qPrintable(restored.error));
    // The extracted file must equal the version that was kept, not the one left on disk.
    QVERIFY(readFile(out + QStringLiteral("/Docs/busy.bin")) == stored);
    QCOMPARE(readFile(out + QStringLiteral("/Docs/a.txt")), textBytes(5000));
    QCOMPARE(readFile(out + QStringLiteral("/Docs/z.txt")), QByteArray("after"));
}

// Each row blocks one path, either by deleting it while a.txt is read or by a chmod to mode. It
// also gives the skip text expected and the entries the archive must then hold.
void TestZipSource::leftOut_data()
{
    QTest::addColumn<QString>("blocked"); // below the source folder, or empty for itself
    QTest::addColumn<bool>("removed");    // during the pack; else it gets this mode
    QTest::addColumn<uint>("mode");
    QTest::addColumn<QString>("skipped"); // and why; empty when the pack fails
    QTest::addColumn<QStringList>("entries");

    // The two reason suffixes follow the closing quote of the skipped path.
    const QString vanished = QStringLiteral("”：已在备份过程中被删除");
    const QString denied = QStringLiteral("”：没有访问权限");
    const QStringList withoutB = {QStringLiteral("Docs/"), QStringLiteral("Docs/a.txt"),
                                  QStringLiteral("Docs/c/"), QStringLiteral("Docs/c/d.txt")};
    const QStringList withoutC = {QStringLiteral("Docs/"), QStringLiteral("Docs/a.txt"),
                                  QStringLiteral("Docs/b.txt")};
    QTest::newRow("file vanished")
        << QStringLiteral("b.txt") << true << 0u << QStringLiteral("b.txt") + vanished << withoutB;
    QTest::newRow("folder vanished")
        << QStringLiteral("c") << true << 0u << QStringLiteral("c") + vanished << withoutC;
    QTest::newRow("file unreadable")
        << QStringLiteral("b.txt") << false << 0u << QStringLiteral("b.txt") + denied << withoutB;
    QTest::newRow("folder unreadable")
        << QStringLiteral("c") << false << 0u << QStringLiteral("c") + denied << withoutC;
    // Mode 0444 lets the folder be listed but not entered, so c/ is still stored as an entry while
    // d.txt inside it is skipped.
    QTest::newRow("folder listed but not entered")
        << QStringLiteral("c") << false << 0444u << QStringLiteral("c/d.txt") + denied
        << withoutC + QStringList{QStringLiteral("Docs/c/")};
    // Blocking the source itself makes the whole pack fail, so this row has no skip text and no
    // entry list.
    QTest::newRow("source unreadable") << QString() << false << 0u << QString() << QStringList();
}

// What vanishes or can't be read below the source is left out and named; the rest is
// packed. The source itself unreadable fails the pack.
void TestZipSource::leftOut()
{
    QFETCH(QString, blocked);
    QFETCH(bool, removed);
    QFETCH(uint, mode);
    QFETCH(QString, skipped);
    QFETCH(QStringList, entries);
    // When RerunAsNobody() returns true, this run of the test ends here.
    if (RerunAsNobody())
        return;

    QTemporaryDir tmp;
    const QString source = tmp.filePath(QStringLiteral("Docs"));
    QVERIFY(writeFile(source + QStringLiteral("/a.txt"), textBytes(100000)));
    QVERIFY(writeFile(source + QStringLiteral("/b.txt"), "b"));
    QVERIFY(writeFile(source + QStringLiteral("/c/d.txt"), "d"));
    // An empty blocked stands for the source folder itself.
    const QString path = blocked.isEmpty() ? source : source + u'/' + blocked;
    // Mode 0 in the unreadable rows clears every permission bit.
    if (!removed)
        QCOMPARE(::chmod(native(path).constData(), mode), 0);
    // The folder is listed before a.txt is read; b.txt and c come after it.
    const ZipPack::ReadHook remove = [&](const QByteArray& file, qint64) {
        // a.txt is 100000 bytes, so the hook can fire more than once while it is read; the exists
        // check makes only the first call delete the path.
        if (removed && file.endsWith("/a.txt") && QFileInfo::exists(path))
            QVERIFY(QFileInfo(path).isDir() ? QDir(path).removeRecursively() : QFile::remove(path));
    };
    const QString zip = tmp.filePath(QStringLiteral("backup.zip"));
    const TransferResult packed = ZipPack::Pack(source, zip, {}, remove);
    // Permissions are restored right after packing, so extraction, the later checks and the
    // temporary dir's cleanup can reach the path.
    if (!removed)
        QCOMPARE(::chmod(native(path).constData(), 0755), 0);

    // Only the unreadable-source row expects failure. The error must name the path and the access
    // reason, and no partial archive may be left behind.
    if (skipped.isEmpty()) {
        QVERIFY(!packed.ok());
        QVERIFY2(packed.error.contains(path) &&
                     packed.error.contains(QStringLiteral("没有访问权限")),
                 qPrintable(packed.error));
        QVERIFY(!QFileInfo::exists(zip));
        return;
    }
    QVERIFY2(packed.ok(), qPrintable(packed.error));
    // Exactly one skipped entry is expected: an opening quote, the full path, then the row's
    // suffix.
    QCOMPARE(SkippedTexts(packed.skipped), QStringList{u'“' + source + u'/' + skipped});
    QVERIFY(packed.changed.isEmpty());
    QCOMPARE(zipNames(zip), entries);
    // The reported digest must match the archive as it lies on disk after packing.
    QCOMPARE(packed.archiveDigest, BackupManifest::FileDigest(zip).value);
    const QString out = tmp.filePath(QStringLiteral("out"));
    const TransferResult restored = Archiver::Extract(zip, out);
    QVERIFY2(restored.ok(), qPrintable(restored.error));
    // a.txt, which was being read during the deletion, still comes back whole.
    QCOMPARE(readFile(out + QStringLiteral("/Docs/a.txt")), textBytes(100000));
}

void TestZipSource::sourceNeitherFileNorFolder_data()
{
    QTest::addColumn<QString>("source"); // "@": a pipe in the test's folder

    QTest::newRow("pipe") << QStringLiteral("@");
    QTest::newRow("device") << QStringLiteral("/dev/null");
}

// Nothing that a backup could hold: no empty archive that passes for one.
void TestZipSource::sourceNeitherFileNorFolder()
{
    QFETCH(QString, source);
    QTemporaryDir tmp;
    // The pipe's path depends on the temporary dir, so the FIFO is made here with mkfifo instead
    // of in the data rows.
    if (source == QStringLiteral("@")) {
        source = tmp.filePath(QStringLiteral("pipe"));
        QCOMPARE(::mkfifo(native(source).constData(), 0600), 0);
    }
    const QString zip = tmp.filePath(QStringLiteral("backup.zip"));
    const TransferResult packed = Archiver::PackZip(source, zip);
    QVERIFY(!packed.ok());
    // The exact message must name the source, and no archive may exist at the zip path.
    QCOMPARE(packed.error, QStringLiteral("无法打包“%1”：它既不是文件也不是文件夹").arg(source));
    QVERIFY(!QFileInfo::exists(zip));
}

// In every row, expected is 0666 with the umask bits cleared, narrowed to 0600 when the source
// grants others no read access. For example, 0755 with umask 022 gives 0644, and 0777 with umask 0
// gives 0666.
void TestZipSource::archiveMode_data()
{
    QTest::addColumn<bool>("folder");
    QTest::addColumn<uint>("sourceMode");
    QTest::addColumn<uint>("umask");
    QTest::addColumn<uint>("expected");

    QTest::newRow("private folder") << true << 0700u << 022u << 0600u;
    QTest::newRow("shared folder") << true << 0755u << 022u << 0644u;
    // Its files are not readable by others.
    QTest::newRow("folder for the group") << true << 0750u << 022u << 0600u;
    QTest::newRow("private file") << false << 0600u << 022u << 0600u;
    QTest::newRow("open folder, strict umask") << true << 0777u << 077u << 0600u;
    QTest::newRow("open folder, no umask") << true << 0777u << 0u << 0666u;
}

// The archive lets no one in whom the source keeps out.
void TestZipSource::archiveMode()
{
    QFETCH(bool, folder);
    QFETCH(uint, sourceMode);
    QFETCH(uint, umask);
    QFETCH(uint, expected);

    QTemporaryDir tmp;
    const QString source = tmp.filePath(folder ? QStringLiteral("Docs") : QStringLiteral("a.txt"));
    QVERIFY(writeFile(folder ? source + QStringLiteral("/a.txt") : source, "a"));
    QCOMPARE(::chmod(native(source).constData(), sourceMode), 0);
    const QString zip = tmp.filePath(QStringLiteral("backup.zip"));
    // umask is process-wide, so it is changed only around the pack and put back before any check.
    const mode_t saved = ::umask(umask);
    const TransferResult packed = Archiver::PackZip(source, zip);
    ::umask(saved);
    QVERIFY2(packed.ok(), qPrintable(packed.error));
    QCOMPARE(modeOf(zip), expected);
}

// A home of 0755 holding .ssh (0700) with its key (0600): anyone who could read the
// archive could read the key.
void TestZipSource::privateEntryKeepsTheArchivePrivate()
{
    // a.zip holds a 0600 key inside a 0755 .ssh, b.zip a 0644 key inside a 0700 .ssh, and c.zip no
    // private entry at all; either kind of private entry must make the archive 0600.
    QTemporaryDir tmp;
    const QString home = tmp.filePath(QStringLiteral("home"));
    QVERIFY(writeFile(home + QStringLiteral("/readme.txt"), "public"));
    QVERIFY(writeFile(home + QStringLiteral("/.ssh/id_rsa"), "secret"));
    QCOMPARE(::chmod(native(home).constData(), 0755), 0);
    QCOMPARE(::chmod(native(home + QStringLiteral("/readme.txt")).constData(), 0644), 0);
    QCOMPARE(::chmod(native(home + QStringLiteral("/.ssh")).constData(), 0755), 0);
    QCOMPARE(::chmod(native(home + QStringLiteral("/.ssh/id_rsa")).constData(), 0600), 0);
    // Umask 022 alone would give 0644, so any 0600 below must come from a private entry.
    const mode_t saved = ::umask(022);
    const TransferResult withKey = Archiver::PackZip(home, tmp.filePath(QStringLiteral("a.zip")));
    QCOMPARE(::chmod(native(home + QStringLiteral("/.ssh")).constData(), 0700), 0);
    QCOMPARE(::chmod(native(home + QStringLiteral("/.ssh/id_rsa")).constData(), 0644), 0);
    const TransferResult inPrivate = Archiver::PackZip(home, tmp.filePath(QStringLiteral("b.zip")));
    // Removing the key and reopening .ssh leaves only entries that others can read, so c.zip may
    // be 0644.
    QVERIFY(QFile::remove(home + QStringLiteral("/.ssh/id_rsa")));
    QCOMPARE(::chmod(native(home + QStringLiteral("/.ssh")).constData(), 0755), 0);
    const TransferResult open = Archiver::PackZip(home, tmp.filePath(QStringLiteral("c.zip")));
    ::umask(saved);
    QVERIFY(withKey.ok() && inPrivate.ok() && open.ok());
    QCOMPARE(modeOf(tmp.filePath(QStringLiteral("a.zip"))), 0600u);
    QCOMPARE(modeOf(tmp.filePath(QStringLiteral("b.zip"))), 0600u);
    QCOMPARE(modeOf(tmp.filePath(QStringLiteral("c.zip"))), 0644u);
}

QTEST_GUILESS_MAIN(TestZipSource)
#include "tst_zip_source.moc"
