#include "platform/shell_copy.h"
#include "tree_snapshot.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

struct stat statOf(const QString& path)
{
    struct stat st = {};
    ::lstat(native(path).constData(), &st);
    return st;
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
};

void TestCopyAwkwardSources::sparseFileKeepsItsHoles_data()
{
    QTest::addColumn<qint64>("dataAt"); // where 4 kB of data lie, -1: nowhere
    QTest::addColumn<bool>("atomic");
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
        const int fd = ::open(native(file).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        QVERIFY(fd >= 0);
        const auto closeFile = qScopeGuard([fd] { ::close(fd); });
        QCOMPARE(::ftruncate(fd, Size), 0);
        const QByteArray data(4096, 'x');
        if (dataAt >= 0)
            QCOMPARE(::pwrite(fd, data.constData(), data.size(), dataAt), ssize_t(data.size()));
    }
    const struct stat source = statOf(file);
    if (source.st_blocks * 512 >= Size)
        QSKIP("this file system does not keep holes");

    const QString dst = tmp.filePath(QStringLiteral("dst"));
    TransferOptions options;
    options.replaceAtomically = atomic;
    const TransferResult result = ShellCopy(src, dst, options);
    QCOMPARE(result.error, QString());
    QCOMPARE(result.bytes, Size);
    const QString copy = dst + QStringLiteral("/磁盘映像.img");
    QCOMPARE(readFile(copy), readFile(file));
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
    const QString copy = inFolder ? dst + QStringLiteral("/数据库.db") : dst;
    QVERIFY(writeFile(copy, "the old version"));

    int rewrites = 0;
    CopyHooks hooks;
    hooks.copiedPart = [&](const QString& path) {
        QCOMPARE(path, file);
        if (always || rewrites == 0)
            QVERIFY(writeFile(file, versions[++rewrites % 2]));
    };
    TransferOptions options;
    options.replaceAtomically = atomic;
    const TransferResult result = ShellCopy(inFolder ? src : file, dst, options, hooks);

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
        QCOMPARE(rewrites, 3);
        QCOMPARE(result.changed, QStringList{QStringLiteral("“%1”").arg(file)});
    } else {
        QCOMPARE(kept, versions[1]);
        QCOMPARE(result.changed, QStringList());
    }
}

QTEST_GUILESS_MAIN(TestCopyAwkwardSources)
#include "tst_copy_awkward_sources.moc"
