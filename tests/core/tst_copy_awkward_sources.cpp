/*
 * Tests CopyOrRestore on sources that are awkward to copy: sparse files, files rewritten while
 * they are read, entries removed right after they are listed, and entries without read permission.
 * Each case builds a tree in a QTemporaryDir and calls CopyOrRestore(source, destination, atomic,
 * options) with optional CopyHooks. The hooks' callbacks let the test change the source in the
 * middle of the copy. The TransferResult's error, byte and file counts and changed and skipped
 * lists are checked, and the destination is compared with the source through readFile or
 * snapshotTree. With atomic set, the tests expect a vanished or unreadable entry, or a file that
 * never holds still, to fail the whole transfer instead of being skipped or reported as changed.
 */
#include "as_nobody.h"
#include "copy_or_restore.h"
#include "engine/skipped_text.h"
#include "platform/shell_copy.h"
#include "tree_snapshot.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Converts a path to the local 8-bit encoding used for POSIX calls.
QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

// Uses lstat, so a link describes itself rather than its target; the return value is not checked,
// and the struct starts zeroed.
struct stat statOf(const QString& path)
{
    struct stat st = {};
    ::lstat(native(path).constData(), &st);
    return st;
}

// Counts snapshot entries other than the "<dir>" marker, so regular files and links both count.
qint64 nonFolders(const QMap<QString, QByteArray>& tree)
{
    return std::count_if(tree.cbegin(), tree.cend(),
                         [](const QByteArray& entry) { return entry != "<dir>"; });
}

} // namespace

class TestCopyAwkwardSources : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sparseFileKeepsItsHoles_data();
    void sparseFileKeepsItsHoles();
    void fileChangingWhileRead_data();
    void fileChangingWhileRead();
    void vanishedEntry_data();
    void vanishedEntry();
    void unreadableEntry_data();
    void unreadableEntry();
};

void TestCopyAwkwardSources::sparseFileKeepsItsHoles_data()
{
    QTest::addColumn<qint64>("dataAt"); // where 4 kB of data lie, -1: nowhere
    QTest::addColumn<bool>("atomic");
    // 10 << 20 is 10 MiB, 10485760 bytes. The data lies at 0, at Size / 2 = 5242880, at Size -
    // 4096 = 10481664, or nowhere.
    constexpr qint64 Size = 10 << 20;
    QTest::newRow("data first") << qint64(0) << false;
    QTest::newRow("data in the middle") << Size / 2 << false;
    QTest::newRow("data last") << Size - 4096 << false;
    QTest::newRow("no data") << qint64(-1) << false;
    QTest::newRow("data in the middle, replaced atomically") << Size / 2 << true;
}

void TestCopyAwkwardSources::sparseFileKeepsItsHoles()
{
    QFETCH(qint64, dataAt);
    QFETCH(bool, atomic);
    constexpr qint64 Size = 10 << 20;
    QTemporaryDir tmp;
    const QString src = tmp.filePath(QStringLiteral("src"));
    const QString file = src + QStringLiteral("/磁盘映像.img");
    QVERIFY(QDir().mkpath(src));
    {
        // ftruncate extends the empty file to Size without writing, which leaves a hole; pwrite
        // then fills only 4096 bytes at dataAt.
        const int fd = ::open(native(file).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        QVERIFY(fd >= 0);
        const auto closeFile = qScopeGuard([fd] { ::close(fd); });
        QCOMPARE(::ftruncate(fd, Size), 0);
        const QByteArray data(4096, 'x');
        if (dataAt >= 0)
            QCOMPARE(::pwrite(fd, data.constData(), data.size(), dataAt), ssize_t(data.size()));
    }
    const struct stat source = statOf(file);
    // st_blocks counts 512-byte units. A fully allocated 10 MiB file has 20480 blocks, and
    // reaching that means the file system stored no holes, so there is nothing to test.
    if (source.st_blocks * 512 >= Size)
        QSKIP("this file system does not keep holes");

    const QString dst = tmp.filePath(QStringLiteral("dst"));
    TransferOptions options;
    const TransferResult result = CopyOrRestore(src, dst, atomic, options);
    QCOMPARE(result.error, QString());
    // The byte count is the logical size, holes included, not the space allocated.
    QCOMPARE(result.bytes, Size);
    const QString copy = dst + QStringLiteral("/磁盘映像.img");
    QCOMPARE(readFile(copy), readFile(file));
    // The copy must not take more blocks than the source; a copy that wrote the zeros out would
    // take up to 20480.
    QVERIFY2(
        statOf(copy).st_blocks <= source.st_blocks,
        qPrintable(
            QStringLiteral("%1 blocks for %2").arg(statOf(copy).st_blocks).arg(source.st_blocks)));
}

void TestCopyAwkwardSources::fileChangingWhileRead_data()
{
    QTest::addColumn<bool>("always");   // rewritten during every copy, else during the first only
    QTest::addColumn<bool>("inFolder"); // else the file is the source itself
    QTest::addColumn<bool>("atomic");
    QTest::newRow("rewritten once, in a folder") << false << true << false;
    QTest::newRow("rewritten once, the source itself") << false << false << false;
    QTest::newRow("rewritten once, replaced atomically") << false << true << true;
    QTest::newRow("always rewritten, in a folder") << true << true << false;
    QTest::newRow("always rewritten, the source itself") << true << false << false;
    QTest::newRow("always rewritten, replaced atomically") << true << true << true;
}

void TestCopyAwkwardSources::fileChangingWhileRead()
{
    QFETCH(bool, always);
    QFETCH(bool, inFolder);
    QFETCH(bool, atomic);
    // Once: a file of more than one piece, rewritten after its first piece, which
    // without a second copy would be stored half old, half new. Always: a file of
    // one piece, rewritten after each copy, so that every copy is whole. The two
    // versions differ in size as well, as file times may be too coarse to tell.
    const qsizetype size = always ? 100 : (9 << 20);
    const QByteArray versions[2] = {QByteArray(size, 'a'), QByteArray(size + 1000, 'b')};
    QTemporaryDir tmp;
    const QString src = tmp.filePath(QStringLiteral("src"));
    const QString file = src + QStringLiteral("/数据库.db");
    QVERIFY(writeFile(file, versions[0]));
    const QString dst = tmp.filePath(QStringLiteral("dst"));
    // In a folder, the file's copy lies inside dst; otherwise dst itself is the copy. It is first
    // filled with "the old version" so the test can see whether a failed atomic copy left it
    // alone.
    const QString copy = inFolder ? dst + QStringLiteral("/数据库.db") : dst;
    QVERIFY(writeFile(copy, "the old version"));

    int rewrites = 0;
    CopyHooks hooks;
    // Called after each copied piece. ++rewrites % 2 alternates the versions: the first rewrite
    // writes versions[1], the second versions[0], the third versions[1].
    hooks.copiedPart = [&](const QString& path) {
        QCOMPARE(path, file);
        if (always || rewrites == 0)
            QVERIFY(writeFile(file, versions[++rewrites % 2]));
    };
    TransferOptions options;
    const TransferResult result = CopyOrRestore(inFolder ? src : file, dst, atomic, options, hooks);

    // A file that changes during every atomic copy must fail the transfer, keep the old copy, and
    // leave nothing else in dst.
    if (always && atomic) {
        QCOMPARE(result.error,
                 QStringLiteral("无法完整复制文件“%1”：它在复制时一直在变化").arg(file));
        QCOMPARE(readFile(copy), QByteArray("the old version"));
        QCOMPARE(entryNames(dst), QStringList{QStringLiteral("数据库.db")});
        return;
    }
    QCOMPARE(result.error, QString());
    QCOMPARE(result.files, 1);
    const QByteArray kept = readFile(copy);
    QVERIFY2(kept == versions[0] || kept == versions[1], kept.left(40).constData());
    QCOMPARE(result.bytes, kept.size());
    if (always) {
        // A one-piece file fires the hook once per copy, so three calls mean three copies were
        // made. The file is then reported as changed, and the kept copy may be either version.
        QCOMPARE(rewrites, 3);
        QCOMPARE(result.changed, QStringList{QStringLiteral("“%1”").arg(file)});
    } else {
        // After the single rewrite, another copy reads the new version whole, so the file is not
        // reported as changed.
        QCOMPARE(kept, versions[1]);
        QCOMPARE(result.changed, QStringList());
    }
}

void TestCopyAwkwardSources::vanishedEntry_data()
{
    QTest::addColumn<QString>("gone"); // removed as soon as it is listed
    // kind is the word the error message uses for the entry, for example 文件夹 for a folder.
    QTest::addColumn<QString>("kind"); // as a failure names it, when nothing may be left out
    QTest::addColumn<bool>("atomic");
    QTest::newRow("file") << QStringLiteral("子目录/走了.txt") << QStringLiteral("文件") << false;
    QTest::newRow("folder") << QStringLiteral("走了") << QStringLiteral("文件夹") << false;
    QTest::newRow("link") << QStringLiteral("子目录/link") << QStringLiteral("符号链接") << false;
    QTest::newRow("file, restored")
        << QStringLiteral("子目录/走了.txt") << QStringLiteral("文件") << true;
}

void TestCopyAwkwardSources::vanishedEntry()
{
    QFETCH(QString, gone);
    QFETCH(QString, kind);
    QFETCH(bool, atomic);
    QTemporaryDir tmp;
    const QString src = tmp.filePath(QStringLiteral("src"));
    QVERIFY(writeFile(src + QStringLiteral("/a.txt"), "a"));
    QVERIFY(writeFile(src + QStringLiteral("/子目录/b.txt"), "b"));
    QVERIFY(writeFile(src + QStringLiteral("/子目录/走了.txt"), "gone"));
    QVERIFY(writeFile(src + QStringLiteral("/走了/c.txt"), "c"));
    // A relative link to b.txt, plus a dangling link; the snapshot comparison below also expects
    // the dangling link in the copy.
    QVERIFY(QFile::link(QStringLiteral("b.txt"), src + QStringLiteral("/子目录/link")));
    QVERIFY(QFile::link(QStringLiteral("nowhere"), src + QStringLiteral("/dangling")));
    const QString victim = src + u'/' + gone;

    CopyHooks hooks;
    // Called with each entry's path as it is listed. Removing the victim there makes it vanish
    // between being listed and being read. A real folder is removed recursively; a file or link is
    // removed with QFile::remove.
    hooks.listed = [&](const QString& path) {
        if (path == victim)
            QVERIFY(QFileInfo(path).isDir() && !QFileInfo(path).isSymLink()
                        ? QDir(path).removeRecursively()
                        : QFile::remove(path));
    };
    TransferOptions options;
    const QString dst = tmp.filePath(QStringLiteral("dst"));
    const TransferResult result = CopyOrRestore(src, dst, atomic, options, hooks);
    // exists() follows links, so the isSymLink check confirms that a removed link is really gone.
    QVERIFY(!QFileInfo::exists(victim) && !QFileInfo(victim).isSymLink());

    if (atomic) {
        QCOMPARE(result.error,
                 QStringLiteral("无法读取%1“%2”：文件或文件夹不存在").arg(kind, victim));
        return;
    }
    QCOMPARE(result.error, QString());
    // Without atomic, the vanished entry is only reported as skipped and the transfer succeeds.
    QCOMPARE(SkippedTexts(result.skipped),
             QStringList{QStringLiteral("“%1”：已在备份过程中被删除").arg(victim)});
    const auto copied = snapshotTree(dst);
    // The victim is gone from the source too, so the source's snapshot equals the destination's.
    QCOMPARE(copied, snapshotTree(src));
    // Links count as files, as they do in a zip.
    QCOMPARE(result.files, nonFolders(copied));
}

void TestCopyAwkwardSources::unreadableEntry_data()
{
    QTest::addColumn<QString>("source"); // below the test folder
    QTest::addColumn<QString>("locked"); // given `mode`
    QTest::addColumn<uint>("mode");
    // Mode 0 locks a file or folder entirely. 0300 lets a folder be entered but not listed, so the
    // folder is skipped. 0600 lets it be listed but not entered, so its inner.txt is skipped.
    QTest::addColumn<QString>("skipped"); // named as left out; empty: the copy fails
    QTest::addColumn<bool>("atomic");
    const QString src = QStringLiteral("src");
    const QString secret = QStringLiteral("src/子目录/secret.txt");
    const QString locked = QStringLiteral("src/locked");
    QTest::newRow("file") << src << secret << 0u << secret << false;
    QTest::newRow("folder") << src << locked << 0u << locked << false;
    QTest::newRow("folder that can't be listed") << src << locked << 0300u << locked << false;
    QTest::newRow("folder that can't be entered")
        << src << locked << 0600u << QStringLiteral("src/locked/inner.txt") << false;
    QTest::newRow("file, restored") << src << secret << 0u << QString() << true;
    QTest::newRow("the source file") << secret << secret << 0u << QString() << false;
}

void TestCopyAwkwardSources::unreadableEntry()
{
    // When RerunAsNobody returns true, the test body is not run in this process.
    if (RerunAsNobody())
        return;
    QFETCH(QString, source);
    QFETCH(QString, locked);
    QFETCH(uint, mode);
    QFETCH(QString, skipped);
    QFETCH(bool, atomic);

    QTemporaryDir tmp;
    const QString root = tmp.path() + u'/';
    QVERIFY(writeFile(root + QStringLiteral("src/a.txt"), "a"));
    QVERIFY(writeFile(root + QStringLiteral("src/子目录/b.txt"), "b"));
    QVERIFY(writeFile(root + QStringLiteral("src/子目录/secret.txt"), "secret"));
    QVERIFY(writeFile(root + QStringLiteral("src/locked/inner.txt"), "inner"));
    QVERIFY(QFile::link(QStringLiteral("a.txt"), root + QStringLiteral("src/link")));
    const QString dst = root + QStringLiteral("dst");
    // Restores 0755 or 0644 on the locked path and its copy, so that snapshotTree can read them
    // and the temporary folder can be removed. The scope guard runs it on every exit, including a
    // failed check.
    const auto unlock = [&] {
        for (const QString& path : {root + locked, dst + QStringLiteral("/locked")}) {
            if (QFileInfo::exists(path))
                ::chmod(native(path).constData(), QFileInfo(path).isDir() ? 0755 : 0644);
        }
    };
    const auto cleanUp = qScopeGuard(unlock);
    // Permission bits only hold for a user who is not exempt from them, which the RerunAsNobody
    // step above exists for.
    QCOMPARE(::chmod(native(root + locked).constData(), mode), 0);

    TransferOptions options;
    const TransferResult result = CopyOrRestore(root + source, dst, atomic, options);
    if (skipped.isEmpty()) {
        // An unreadable source file, or any unreadable entry in atomic mode, fails the transfer
        // and names the locked path.
        QCOMPARE(result.error, QStringLiteral("无法读取文件“%1”：没有访问权限").arg(root + locked));
        return;
    }
    QCOMPARE(result.error, QString());
    QCOMPARE(SkippedTexts(result.skipped),
             QStringList{QStringLiteral("“%1”：没有访问权限").arg(root + skipped)});
    unlock();
    auto expected = snapshotTree(root + source);
    // Strips the source and its slash from the skipped path: "src/locked/inner.txt" with source
    // "src" gives "locked/inner.txt". That key and everything below it are then dropped from the
    // expected tree.
    const QString left = skipped.mid(source.size() + 1);
    expected.removeIf([&](const auto& entry) {
        return entry.key() == left || entry.key().startsWith(left + u'/');
    });
    const auto copied = snapshotTree(dst);
    QCOMPARE(copied, expected);
    QCOMPARE(result.files, nonFolders(copied));
}

QTEST_GUILESS_MAIN(TestCopyAwkwardSources)
#include "tst_copy_awkward_sources.moc"
