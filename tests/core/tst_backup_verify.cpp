/*
 * Checks VerifyBackup on folder copies, single-file copies and zip archives by damaging them in
 * set ways and comparing the report's verdict, damaged items, file and byte counts with what each
 * case should give. The helpers read and write through raw POSIX calls on encoded byte paths, so
 * names with newlines, backslashes or bytes that are not UTF-8 reach the disk unchanged.
 * makeFolderCopy builds a dated folder holding such names and can add a manifest made by
 * coreutils' b2sum through a shell. Where b2sum is present, `b2sum -c` runs on the same manifest
 * so the verifier's findings can be set beside coreutils'. Cases that need b2sum skip without it,
 * and the permission cases return early when RerunAsNobody() says so.
 */
#include "as_nobody.h"
#include "platform/archiver.h"
#include "platform/b2sum_line.h"
#include "platform/backup_verify.h"
#include "test_bytes.h"
#include "zip_fixtures.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Name of the backup inside its dated folder; its manifest sits beside it as "." + Stamp +
// ".b2sum".
const QString Stamp = QStringLiteral("2026-12-14 10_00_00");

QByteArray nativeOf(const QString& path)
{
    // Local 8-bit bytes of the name, which the raw open/read/write helpers below take as the path.
    return QFile::encodeName(path);
}

bool writeNative(const QByteArray& path, const QByteArray& data)
{
    // O_TRUNC makes a rewrite replace the whole file, which flipByte and the "grow" case rely on;
    // O_CLOEXEC keeps the descriptor out of the sh children that shell() starts.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    // One write call only: a short write counts as failure and is not retried.
    const bool written = ::write(fd, data.constData(), size_t(data.size())) == data.size();
    // Both the write and the close must succeed for true.
    return ::close(fd) == 0 && written;
}

QByteArray readNative(const QByteArray& path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    // A failed open gives an empty array, the same as an empty file, so flipByte then fails for
    // every offset.
    if (fd < 0)
        return {};
    QByteArray data;
    char buffer[65536];
    ssize_t n;
    // Reads 64 KiB at a time until read returns 0 at the end or -1 on error; an error just stops
    // the loop with what was read so far.
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        data.append(buffer, n);
    ::close(fd);
    return data;
}

bool flipByte(const QByteArray& path, qint64 at)
{
    QByteArray data = readNative(path);
    // An offset at or past the end fails rather than writing out of range; an empty or unreadable
    // file fails at every offset.
    if (at >= data.size())
        return false;
    // XOR with 0x20 always changes the byte, for example 'a' (0x61) becomes 'A' (0x41), so the
    // length stays the same and only the content differs.
    data[at] = char(data[at] ^ 0x20);
    return writeNative(path, data);
}

// Runs a shell command in the folder; its standard output and exit code.
std::pair<QByteArray, int> shell(const QString& folder, const QString& command)
{
    // Output is stdout and stderr joined, and the exit code becomes -1 when the shell did not exit
    // normally; the wait is capped at 60 seconds.
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(QStringLiteral("sh"), {QStringLiteral("-c"), command});
    process.waitForFinished(60000);
    return {process.readAllStandardOutput() + process.readAllStandardError(),
            process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1};
}

// The manifest coreutils makes of a backup in its dated folder.
bool b2sumManifest(const QString& dated, const QString& name)
{
    // find -type f skips the symlink, -print0, sort -z and xargs -0 keep newline names whole and
    // the order fixed, and paths come out relative to the dated folder, so each starts with the
    // backup's name; "$0" is replaced as text by that name inside double quotes.
    return shell(dated, QStringLiteral("find \"$0\" -type f -print0 | sort -z | xargs -0 b2sum "
                                       ">\".$0.b2sum\"")
                            .replace(QStringLiteral("$0"), name))
               .second == 0;
}

// The lines `b2sum -c` fails, with its exit code.
std::pair<int, int> b2sumCheck(const QString& dated, const QString& name)
{
    const auto [output, code] =
        shell(dated, QStringLiteral("b2sum -c --quiet \".%1.b2sum\"").arg(name));
    // --quiet drops the OK lines, so each ": FAILED" is one failing line; a missing file prints
    // "FAILED open or read" and counts as one too.
    return {int(output.count(": FAILED")), code};
}

// The paths that the damaged items name, as shown.
QStringList damagedPaths(const VerifyReport& report)
{
    QStringList paths;
    for (const QString& item : report.damaged) {
        // Each item is an opening quote, the path, a closing quote with a fullwidth colon, then
        // the reason; mid(1, end - 1) keeps just the path. Without that marker, end is -1 and
        // mid's negative length keeps everything after the first character.
        const qsizetype end = item.indexOf(QStringLiteral("”："));
        paths.append(item.mid(1, end - 1));
    }
    return paths;
}

// A temporary folder that goes with names that are not UTF-8 too.
class TempDir : public QTemporaryDir
{
public:
    // Runs rm -rf on the raw path before QTemporaryDir's own destructor removes the folder, so
    // that removal finds nothing left.
    ~TempDir() { QProcess::execute(QStringLiteral("rm"), {QStringLiteral("-rf"), path()}); }
};

bool hasB2sum()
{
    // Looks b2sum up on PATH; the cases that call coreutils skip when it is absent.
    return !QStandardPaths::findExecutable(QStringLiteral("b2sum")).isEmpty();
}

} // namespace

// Each slot is one QTest case; a slot with a _data partner runs once per row of that table.
class TestBackupVerify : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void folderCopy_data();
    void folderCopy();
    void manifestDamage_data();
    void manifestDamage();
    void fileCopy_data();
    void fileCopy();
    void zipEntries_data();
    void zipEntries();
    void zipCutShort();
    void oldBackups_data();
    void oldBackups();
    void unreadableFile_data();
    void unreadableFile();
    void unopenable_data();
    void unopenable();
    void notThere();
    void cancelled();

private:
    // A task folder's dated folder with a folder copy of awkward names and its manifest.
    QString makeFolderCopy(const TempDir& dir, bool manifest);
};

// Builds a non-ASCII task folder, its dated folder and Stamp inside it with sub/deeper, writes
// eight files and a relative symlink, then on request the manifest. Any failed step returns an
// empty string, which every caller checks before going on.
QString TestBackupVerify::makeFolderCopy(const TempDir& dir, bool manifest)
{
    const QString dated = dir.filePath(QStringLiteral("任务/2026-12-14"));
    const QString copy = dated + u'/' + Stamp;
    if (!QDir().mkpath(copy + QStringLiteral("/sub/deeper")))
        return {};
    // Names are joined to the base as bytes and never decoded, so the newline, backslash and
    // GBK-named entries reach the disk exactly as written.
    const QByteArray base = nativeOf(copy);
    // Sizes sum to 3000 + 200000 + 70000 + 7 + 9 + 3 + 6 + 0 = 273025 bytes, the total oldBackups
    // expects across its eight files.
    const QList<std::pair<QByteArray, QByteArray>> files = {
        {"plain.txt", textBytes(3000)},
        {"sub/noise.bin", randomBytes(200000, 7)},
        {"sub/deeper/年度 报告.doc", textBytes(70000)},
        {"two\nlines", "newline"},
        {"back\\slash", "backslash"},
        {"sub/\xb1\xa8\xb8\xe6.txt", "gbk"},
        {".hidden", "hidden"},
        {"empty", ""},
    };
    for (const auto& [name, data] : files) {
        if (!writeNative(base + '/' + name, data))
            return {};
    }
    // The link points at plain.txt inside the copy; oldBackups still expects eight files, so the
    // link is not counted as one.
    if (::symlink("plain.txt", (base + "/link").constData()) != 0)
        return {};
    // The manifest comes last so that it covers every file written above.
    if (manifest && !b2sumManifest(dated, Stamp))
        return {};
    return copy;
}

void TestBackupVerify::folderCopy_data()
{
    // The damage is one of flip, grow, remove, add or link, or empty for none.
    QTest::addColumn<QByteArray>("damage"); // what happens to the copy
    QTest::addColumn<QByteArray>("path");   // to this path below it
    QTest::addColumn<bool>("b2sumSees");    // coreutils fails that line too
    QTest::newRow("intact") << QByteArray() << QByteArray() << false;
    QTest::newRow("byte flipped") << QByteArray("flip") << QByteArray("sub/noise.bin") << true;
    QTest::newRow("flipped in a Chinese name")
        << QByteArray("flip") << QByteArray("sub/deeper/年度 报告.doc") << true;
    QTest::newRow("flipped in a newline name")
        << QByteArray("flip") << QByteArray("two\nlines") << true;
    QTest::newRow("flipped in a backslash name")
        << QByteArray("flip") << QByteArray("back\\slash") << true;
    QTest::newRow("flipped in a GBK name")
        << QByteArray("flip") << QByteArray("sub/\xb1\xa8\xb8\xe6.txt") << true;
    QTest::newRow("flipped in a hidden file")
        << QByteArray("flip") << QByteArray(".hidden") << true;
    // The empty file is rewritten as "x", so its digest no longer matches the manifest.
    QTest::newRow("grown empty file") << QByteArray("grow") << QByteArray("empty") << true;
    QTest::newRow("missing") << QByteArray("remove") << QByteArray("plain.txt") << true;
    QTest::newRow("missing newline name")
        << QByteArray("remove") << QByteArray("two\nlines") << true;
    // `b2sum -c` checks only the lines it lists, so a file added later escapes it while the
    // verifier still has to report it.
    QTest::newRow("extra") << QByteArray("add") << QByteArray("sub/new.txt") << false;
    QTest::newRow("extra GBK name") << QByteArray("add") << QByteArray("\xd6\xd0.txt") << false;
    // coreutils follows the link and finds the content it expects.
    QTest::newRow("link in place of a file")
        << QByteArray("link") << QByteArray("sub/noise.bin") << false;
}

// Each fault is found, named, and agrees with what coreutils finds on the same manifest.
void TestBackupVerify::folderCopy()
{
    QFETCH(QByteArray, damage);
    QFETCH(QByteArray, path);
    QFETCH(bool, b2sumSees);
    if (!hasB2sum())
        QSKIP("needs coreutils' b2sum");
    const TempDir dir;
    const QString copy = makeFolderCopy(dir, true);
    QVERIFY(!copy.isEmpty());
    // The target is joined from native bytes, so the newline and GBK rows hit the exact file that
    // makeFolderCopy wrote.
    const QByteArray target = nativeOf(copy) + '/' + path;
    if (damage == "flip")
        QVERIFY(flipByte(target, readNative(target).size() / 2));
    else if (damage == "grow")
        QVERIFY(writeNative(target, "x"));
    else if (damage == "remove")
        QCOMPARE(::unlink(target.constData()), 0);
    else if (damage == "add")
        QVERIFY(writeNative(target, "extra"));
    else if (damage == "link") {
        // To the same content outside the copy.
        const QByteArray outside = nativeOf(dir.filePath(QStringLiteral("outside")));
        // The real file moves outside the copy and an absolute symlink takes its place, so the
        // content reached is unchanged but the entry now leads out of the backup.
        QVERIFY(::rename(target.constData(), outside.constData()) == 0 &&
                ::symlink(outside.constData(), target.constData()) == 0);
    }

    const VerifyReport report = VerifyBackup(copy);
    QVERIFY(report.hadManifest);
    QCOMPARE(report.backupPath, copy);
    // The expected name is Stamp and the damaged path, joined as bytes and decoded once, the same
    // way a non-UTF-8 name has to appear in the report.
    const QStringList expected = damage.isEmpty()
                                     ? QStringList()
                                     : QStringList{QFile::decodeName(nativeOf(Stamp) + '/' + path)};
    QCOMPARE(damagedPaths(report), expected);
    QCOMPARE(report.verdict,
             damage.isEmpty() ? VerifyReport::Verdict::Intact : VerifyReport::Verdict::Damaged);
    // Eight files are written and the remove rows leave seven, so only a lower bound holds for
    // every row.
    QVERIFY(report.files >= 7);

    // Runs coreutils from the dated folder, where the manifest's relative paths resolve: exactly
    // one failed line and a nonzero exit when b2sumSees, none and exit 0 otherwise.
    const auto [failed, code] = b2sumCheck(QFileInfo(copy).path(), Stamp);
    QCOMPARE(failed, b2sumSees ? 1 : 0);
    QCOMPARE(code != 0, b2sumSees);
}

void TestBackupVerify::manifestDamage_data()
{
    // Text to find in a manifest line and its replacement; an empty replacement means flipping the
    // line's first digest digit instead. The why column is text that exactly one damaged item must
    // contain, and items is the expected item count.
    QTest::addColumn<QByteArray>("from");
    QTest::addColumn<QByteArray>("to");
    QTest::addColumn<QString>("why");
    QTest::addColumn<int>("items");
    // The first digit of the plain file's line, and its name. A line that no longer
    // names its file leaves that file unlisted: extra.
    QTest::newRow("digest changed")
        << QByteArray("plain.txt") << QByteArray() << QStringLiteral("内容与校验清单不符") << 1;
    // Two spaces separate digest and name in b2sum's output; " ? " breaks that, so the line cannot
    // be read and its file also turns up unlisted, giving two items.
    QTest::newRow("unreadable line") << QByteArray("  ") << QByteArray(" ? ")
                                     << QStringLiteral("校验清单中有 1 行无法识别") << 2;
    // A path that climbs out of the copy gives an item for the foreign line and one for the now
    // unlisted plain.txt.
    QTest::newRow("line of another folder")
        << QByteArray("/plain.txt") << QByteArray("/../plain.txt")
        << QStringLiteral("不属于这份备份") << 2;
}

void TestBackupVerify::manifestDamage()
{
    QFETCH(QByteArray, from);
    QFETCH(QByteArray, to);
    QFETCH(QString, why);
    QFETCH(int, items);
    if (!hasB2sum())
        QSKIP("needs coreutils' b2sum");
    const TempDir dir;
    const QString copy = makeFolderCopy(dir, true);
    QVERIFY(!copy.isEmpty());
    const QString dated = QFileInfo(copy).path();
    const QByteArray manifest =
        nativeOf(dated + QStringLiteral("/.") + Stamp + QStringLiteral(".b2sum"));
    // b2sum escapes newlines inside names, so splitting on '\n' gives whole lines; the empty piece
    // after the final newline lets join put that newline back.
    QList<QByteArray> lines = readNative(manifest).split('\n');
    bool changed = false;
    for (QByteArray& line : lines) {
        // Only the first line that matches is changed, so exactly one line of the manifest
        // differs.
        if (changed || !line.contains(from))
            continue;
        if (to.isEmpty())
            line[0] = line[0] == '0' ? '1' : '0';
        else
            line.replace(line.indexOf(from), from.size(), to);
        changed = true;
    }
    QVERIFY(changed);
    QVERIFY(writeNative(manifest, lines.join('\n')));

    const VerifyReport report = VerifyBackup(copy);
    QCOMPARE(report.verdict, VerifyReport::Verdict::Damaged);
    QCOMPARE(report.damaged.size(), items);
    QCOMPARE(report.damaged.filter(why).size(), 1);
    // coreutils rejects the edited manifest as well.
    QVERIFY(b2sumCheck(dated, Stamp).second != 0);
}

void TestBackupVerify::fileCopy_data()
{
    QTest::addColumn<bool>("manifest");
    QTest::addColumn<bool>("flip");
    QTest::addColumn<VerifyReport::Verdict>("verdict");
    QTest::newRow("intact") << true << false << VerifyReport::Verdict::Intact;
    QTest::newRow("flipped") << true << true << VerifyReport::Verdict::Damaged;
    // Without a manifest nothing tells a changed byte: what can be read counts.
    QTest::newRow("old, flipped") << false << true << VerifyReport::Verdict::NoManifest;
}

void TestBackupVerify::fileCopy()
{
    QFETCH(bool, manifest);
    QFETCH(bool, flip);
    QFETCH(VerifyReport::Verdict, verdict);
    if (!hasB2sum())
        QSKIP("needs coreutils' b2sum");
    const TempDir dir;
    const QString dated = dir.filePath(QStringLiteral("2026-12-14"));
    QVERIFY(QDir().mkpath(dated));
    const QString name = Stamp + QStringLiteral(".txt");
    const QByteArray path = nativeOf(dated + u'/' + name);
    // 5 << 20 is 5242880 bytes; the flip at 4 << 20 = 4194304 falls inside it.
    QVERIFY(writeNative(path, textBytes(5 << 20)));
    if (manifest)
        QCOMPARE(shell(dated, QStringLiteral("b2sum \"%1\" >\".%1.b2sum\"").arg(name)).second, 0);
    if (flip)
        QVERIFY(flipByte(path, 4 << 20));

    const VerifyReport report = VerifyBackup(QFile::decodeName(path));
    QCOMPARE(report.verdict, verdict);
    QCOMPARE(report.files, 1);
    QCOMPARE(report.bytes, 5 << 20);
    if (manifest) {
        QCOMPARE(damagedPaths(report), flip ? QStringList{name} : QStringList());
        QCOMPARE(b2sumCheck(dated, name).second != 0, flip);
    }
}

void TestBackupVerify::zipEntries_data()
{
    // An entry name ending in ":name" means the flip goes into the name stored in the entry's
    // local header rather than into its data.
    QTest::addColumn<QByteArray>("entry"); // whose data gets a flipped byte; "" for none
    QTest::addColumn<bool>("manifest");
    QTest::addColumn<QString>("why");
    QTest::newRow("intact") << QByteArray() << true << QString();
    QTest::newRow("old, intact") << QByteArray() << false << QString();
    // A picture is stored as it is, text deflated; the large one is streamed.
    QTest::newRow("stored entry") << QByteArray("src/photo.jpg") << true
                                  << QStringLiteral("CRC 校验失败");
    QTest::newRow("deflated entry") << QByteArray("src/notes.txt") << false << QString();
    QTest::newRow("large deflated entry") << QByteArray("src/big.log") << true << QString();
    QTest::newRow("name in the local header")
        << QByteArray("src/photo.jpg:name") << false << QStringLiteral("文件头与目录不符");
}

// A flipped byte inside an entry fails its CRC (or its deflate stream), and with a
// manifest the zip's own hash as well, which coreutils sees too.
void TestBackupVerify::zipEntries()
{
    QFETCH(QByteArray, entry);
    QFETCH(bool, manifest);
    QFETCH(QString, why);
    if (!hasB2sum())
        QSKIP("needs coreutils' b2sum");
    const TempDir dir;
    const QString source = dir.filePath(QStringLiteral("src"));
    QVERIFY(QDir().mkpath(source));
    QVERIFY(writeNative(nativeOf(source + QStringLiteral("/photo.jpg")), randomBytes(40000, 3)));
    QVERIFY(writeNative(nativeOf(source + QStringLiteral("/notes.txt")), textBytes(60000)));
    // 17 << 20 = 17825792 bytes, the entry that is expected to be streamed.
    QVERIFY(writeNative(nativeOf(source + QStringLiteral("/big.log")), textBytes(17 << 20)));
    const QString dated = dir.filePath(QStringLiteral("2026-12-14"));
    QVERIFY(QDir().mkpath(dated));
    const QString name = Stamp + QStringLiteral(".zip");
    const QString zipPath = dated + u'/' + name;
    QVERIFY(Archiver::PackZip(source, zipPath).ok());
    if (manifest)
        QCOMPARE(shell(dated, QStringLiteral("b2sum \"%1\" >\".%1.b2sum\"").arg(name)).second, 0);
    if (!entry.isEmpty()) {
        const bool inName = entry.endsWith(":name");
        const QByteArray member = inName ? entry.chopped(5) : entry;
        const QByteArray zip = readNative(nativeOf(zipPath));
        const auto members = ZipFixtures::members(zip);
        QVERIFY(members.contains(member));
        // Checks the archiver's choice: method 0 (stored) for the jpg, 8 (deflate) for the text
        // files.
        QCOMPARE(members[member].method, member.endsWith(".jpg") ? 0 : 8);
        // The fixed part of a local header is 30 bytes and the name follows it, so +5 hits the
        // sixth byte of "src/photo.jpg", turning 'h' into 'H'; otherwise the flip lands 1000 bytes
        // into the entry's data.
        const qsizetype at = inName ? members[member].local + 30 + 5 : members[member].data + 1000;
        QVERIFY(writeNative(nativeOf(zipPath), ZipFixtures::flipped(zip, at)));
    }

    const VerifyReport report = VerifyBackup(zipPath);
    QCOMPARE(report.hadManifest, manifest);
    QCOMPARE(report.files, 4); // the folder and its three files
    if (entry.isEmpty()) {
        QVERIFY2(report.damaged.isEmpty(), qPrintable(report.damaged.join(u'\n')));
        QCOMPARE(report.verdict,
                 manifest ? VerifyReport::Verdict::Intact : VerifyReport::Verdict::NoManifest);
        return;
    }
    QCOMPARE(report.verdict, VerifyReport::Verdict::Damaged);
    const QString member = QString::fromUtf8(entry.endsWith(":name") ? entry.chopped(5) : entry);
    // Keeps the items that name this member in the zip-entry form of the message.
    const QStringList onEntry = report.damaged.filter(QStringLiteral("中的“%1”").arg(member));
    QCOMPARE(onEntry.size(), 1);
    QVERIFY2(onEntry.first().contains(why), qPrintable(onEntry.first()));
    if (manifest) {
        // With a manifest the zip's own digest mismatch comes first, then the entry's item, and
        // coreutils fails the one line for the zip.
        QCOMPARE(report.damaged.size(), 2);
        QVERIFY(report.damaged.first().endsWith(QStringLiteral("”：内容与校验清单不符")));
        QCOMPARE(b2sumCheck(dated, name).first, 1);
    } else {
        QCOMPARE(report.damaged.size(), 1);
    }
}

// A zip that lost its end has lost its directory: damaged, not unreadable.
void TestBackupVerify::zipCutShort()
{
    const TempDir dir;
    const QString source = dir.filePath(QStringLiteral("src"));
    // Here the source is a single file of 100000 bytes, not a folder.
    QVERIFY(writeNative(nativeOf(source), textBytes(100000)));
    const QString zipPath = dir.filePath(Stamp + QStringLiteral(".zip"));
    QVERIFY(Archiver::PackZip(source, zipPath).ok());
    // Halving the file cuts off the end of the archive, which holds its central directory.
    QVERIFY(QFile::resize(zipPath, QFileInfo(zipPath).size() / 2));
    const VerifyReport report = VerifyBackup(zipPath);
    QCOMPARE(report.verdict, VerifyReport::Verdict::Damaged);
    QCOMPARE(
        report.damaged,
        QStringList{QStringLiteral("“%1.zip”：ZIP 目录已损坏，无法读出其中的文件").arg(Stamp)});
}

void TestBackupVerify::oldBackups_data()
{
    QTest::addColumn<bool>("manifestNow"); // the copy gets one later
    QTest::newRow("without a manifest") << false;
    QTest::newRow("with one") << true;
}

// Backups made before manifests read as such, and everything in them is read.
void TestBackupVerify::oldBackups()
{
    QFETCH(bool, manifestNow);
    const TempDir dir;
    const QString copy = makeFolderCopy(dir, manifestNow);
    QVERIFY(!copy.isEmpty());
    const VerifyReport report = VerifyBackup(copy);
    QCOMPARE(report.hadManifest, manifestNow);
    QCOMPARE(report.verdict,
             manifestNow ? VerifyReport::Verdict::Intact : VerifyReport::Verdict::NoManifest);
    QCOMPARE(report.files, 8);
    // 273025 bytes: every file that makeFolderCopy writes is read in full.
    QCOMPARE(report.bytes, 3000 + 200000 + 70000 + 7 + 9 + 3 + 6);
    QVERIFY(report.damaged.isEmpty());
    // As a folder is often typed.
    QCOMPARE(VerifyBackup(copy + u'/').verdict, report.verdict);
}

void TestBackupVerify::unreadableFile_data()
{
    QTest::addColumn<bool>("manifest");
    QTest::newRow("with a manifest") << true;
    QTest::newRow("without") << false;
}

// A file the user can't read is damage, named with the system's reason.
void TestBackupVerify::unreadableFile()
{
    // When RerunAsNobody() returns true this run of the case stops at once.
    if (RerunAsNobody())
        return;
    QFETCH(bool, manifest);
    if (manifest && !hasB2sum())
        QSKIP("needs coreutils' b2sum");
    const TempDir dir;
    const QString copy = makeFolderCopy(dir, manifest);
    QVERIFY(!copy.isEmpty());
    // Mode 0 on one file: the report must name only that file, with the permission reason, whether
    // or not there is a manifest.
    QCOMPARE(::chmod(nativeOf(copy + QStringLiteral("/plain.txt")).constData(), 0), 0);
    const VerifyReport report = VerifyBackup(copy);
    QCOMPARE(report.verdict, VerifyReport::Verdict::Damaged);
    QCOMPARE(report.damaged,
             QStringList{QStringLiteral("“%1/plain.txt”：无法读取：没有访问权限").arg(Stamp)});
}

void TestBackupVerify::unopenable_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("folder copy") << Stamp;
    QTest::newRow("zip") << Stamp + QStringLiteral(".zip");
}

// A backup that can't be opened at all can't be checked: that is not damage found in it.
void TestBackupVerify::unopenable()
{
    if (RerunAsNobody())
        return;
    QFETCH(QString, name);
    const TempDir dir;
    const QString path = dir.filePath(name);
    // The zip is a 2-byte file and the folder copy an empty folder; both get mode 0 below.
    if (name.endsWith(QStringLiteral(".zip")))
        QVERIFY(writeNative(nativeOf(path), "PK"));
    else
        QVERIFY(QDir().mkpath(path));
    QCOMPARE(::chmod(nativeOf(path).constData(), 0), 0);
    const VerifyReport report = VerifyBackup(path);
    QCOMPARE(report.verdict, VerifyReport::Verdict::Unreadable);
    QCOMPARE(report.error, QStringLiteral("无法打开：没有访问权限"));
    // The verdict Unreadable comes with an error text and no damaged items at all.
    QCOMPARE(report.damaged, QStringList());
}

void TestBackupVerify::notThere()
{
    const TempDir dir;
    // Nothing was ever created at this path.
    const VerifyReport report = VerifyBackup(dir.filePath(Stamp));
    QCOMPARE(report.verdict, VerifyReport::Verdict::Unreadable);
    QCOMPARE(report.error, QStringLiteral("备份不存在"));
}

void TestBackupVerify::cancelled()
{
    const TempDir dir;
    const QString copy = makeFolderCopy(dir, false);
    QVERIFY(!copy.isEmpty());
    // The flag is set before the call, so no file is counted and the report is marked cancelled.
    const std::atomic<bool> cancel = true;
    VerifyOptions options;
    options.cancel = &cancel;
    const VerifyReport report = VerifyBackup(copy, options);
    QVERIFY(report.cancelled);
    QCOMPARE(report.files, 0);
}

QTEST_GUILESS_MAIN(TestBackupVerify)
#include "tst_backup_verify.moc"
