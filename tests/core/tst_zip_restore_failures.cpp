#include "platform/archiver.h"
#include "test_bytes.h"
#include "tree_snapshot.h"
#include "zip_fixtures.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <csignal>
#include <memory>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using ZipFixtures::flipped;

Q_DECLARE_METATYPE(ZipEntry)

namespace {

QString text(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// The files of the test archive, in its order: text is deflated, noise (.jpg) stored.
const QStringList kFiles = {QStringLiteral("a.txt"), QStringLiteral("b.jpg"),
                            QStringLiteral("c.txt"), QStringLiteral("d.jpg"),
                            QStringLiteral("e.txt")};

// The first file is small enough for the size limit below, the others are not.
QByteArray contentOf(const QString& name)
{
    if (name.endsWith(QStringLiteral(".jpg")))
        return randomBytes(64 * 1024, quint32(name.at(0).unicode()));
    return textBytes(name == QStringLiteral("a.txt") ? 4 * 1024 : 64 * 1024) + name.toUtf8();
}

// A deflate stream whose first block has the reserved type: zlib gives up on it, and
// libarchive on the whole archive.
QByteArray brokenDeflate(QByteArray zip, qsizetype at)
{
    zip[at] = char(zip[at] | 0x06);
    return zip;
}

QList<QByteArray> pathsIn(const QString& folder, const QStringList& names)
{
    QList<QByteArray> paths;
    for (const QString& name : names)
        paths.append(QFile::encodeName(folder + u'/' + name));
    return paths;
}

TransferResult extractUnderSizeLimit(const QString& zip, const QString& destination, rlim_t limit)
{
    rlimit saved = {};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    limited.rlim_cur = limit;
    ::setrlimit(RLIMIT_FSIZE, &limited);
    const TransferResult result = Archiver::Extract(zip, destination);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    return result;
}

} // namespace

class TestZipRestoreFailures : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void damagedEntries_data();
    void damagedEntries();
    void manyEntriesBehindDamage_data();
    void manyEntriesBehindDamage();
    void destinationFails_data();
    void destinationFails();
    void refusedBeforeTheFirstWrite_data();
    void refusedBeforeTheFirstWrite();
    void cancelled_data();
    void cancelled();

private:
    std::unique_ptr<QTemporaryDir> m_work;
    QByteArray m_packed; // Docs with kFiles, as PackZip writes it
};

void TestZipRestoreFailures::initTestCase()
{
    m_work = std::make_unique<QTemporaryDir>();
    const QString source = m_work->filePath(QStringLiteral("Docs"));
    for (const QString& name : kFiles)
        QVERIFY(writeFile(source + u'/' + name, contentOf(name)));
    const QString zip = m_work->filePath(QStringLiteral("packed.zip"));
    const TransferResult packed = Archiver::PackZip(source, zip);
    QVERIFY2(packed.ok(), qPrintable(packed.error));
    m_packed = readFile(zip);
    // The damage below means what it says only with these methods.
    const QMap<QByteArray, ZipFixtures::Member> members = ZipFixtures::members(m_packed);
    QCOMPARE(members.value("Docs/a.txt").method, quint16(8));
    QCOMPARE(members.value("Docs/b.jpg").method, quint16(0));
}

void TestZipRestoreFailures::damagedEntries_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<QStringList>("damaged"); // in the archive's order
    QTest::addColumn<QString>("reason");

    const QByteArray zip = m_packed;
    const QMap<QByteArray, ZipFixtures::Member> members = ZipFixtures::members(zip);
    const auto data = [&](const char* name) {
        return members.value(name).data;
    };
    const QString checksum = text("校验失败");
    const QString unreadable = text("无法读取");
    QTest::newRow("bad CRC in a stored entry") << flipped(zip, data("Docs/b.jpg") + 100)
                                               << QStringList{QStringLiteral("b.jpg")} << checksum;
    QTest::newRow("two bad CRCs") << flipped(flipped(zip, data("Docs/b.jpg") + 100),
                                             data("Docs/d.jpg") + 5)
                                  << QStringList{QStringLiteral("b.jpg"), QStringLiteral("d.jpg")}
                                  << checksum;
    // libarchive gives up on the archive there; the restore goes on behind it.
    QTest::newRow("deflate stream broken") << brokenDeflate(zip, data("Docs/c.txt"))
                                           << QStringList{QStringLiteral("c.txt")} << unreadable;
    QTest::newRow("deflate stream of the first file broken")
        << brokenDeflate(zip, data("Docs/a.txt")) << QStringList{QStringLiteral("a.txt")}
        << unreadable;
    QTest::newRow("deflate stream of the last file broken")
        << brokenDeflate(zip, data("Docs/e.txt")) << QStringList{QStringLiteral("e.txt")}
        << unreadable;
    QTest::newRow("local header gone") << flipped(zip, members.value("Docs/c.txt").local, 0x7f)
                                       << QStringList{QStringLiteral("c.txt")} << unreadable;
    QTest::newRow("bad CRC, then a broken stream")
        << brokenDeflate(flipped(zip, data("Docs/b.jpg") + 100), data("Docs/e.txt"))
        << QStringList{QStringLiteral("b.jpg"), QStringLiteral("e.txt")} << checksum;
}

// Each damaged entry is skipped and named, the first reason kept, and the rest restored.
void TestZipRestoreFailures::damagedEntries()
{
    QFETCH(QByteArray, archive);
    QFETCH(QStringList, damaged);
    QFETCH(QString, reason);

    QTemporaryDir tmp;
    const QString zip = tmp.filePath(text("备份.zip"));
    QVERIFY(writeFile(zip, archive));
    const QString destination = tmp.filePath(QStringLiteral("dest"));
    const QString docs = destination + QStringLiteral("/Docs");
    for (const QString& name : kFiles)
        QVERIFY(writeFile(docs + u'/' + name, "the old one"));

    const TransferResult result = Archiver::Extract(zip, destination);
    QVERIFY(!result.ok());
    QVERIFY(!result.cancelled);
    QVERIFY2(result.error.contains(reason) &&
                 result.error.contains(QStringLiteral("Docs/") + damaged.first()),
             qPrintable(result.error));
    QCOMPARE(result.notRestored, pathsIn(docs, damaged));
    QCOMPARE(result.files, kFiles.size() - damaged.size());
    for (const QString& name : kFiles) {
        const QByteArray expected = damaged.contains(name) ? "the old one" : contentOf(name);
        QVERIFY2(readFile(docs + u'/' + name) == expected, qPrintable(name));
    }
    QCOMPARE(entryNames(docs), (QStringList{kFiles}));
}

void TestZipRestoreFailures::manyEntriesBehindDamage_data()
{
    QTest::addColumn<int>("damaged");

    QTest::newRow("the first") << 0;
    QTest::newRow("an early one") << 2;
    QTest::newRow("one far behind") << 300;
}

// After libarchive gives up, the entries behind the damage are read in groups: every one
// of many is still restored, whichever entry was hit.
void TestZipRestoreFailures::manyEntriesBehindDamage()
{
    QFETCH(int, damaged);
    constexpr int count = 600;

    QTemporaryDir tmp;
    const QString zip = tmp.filePath(QStringLiteral("many.zip"));
    {
        const int fd = ::open(QFile::encodeName(zip).constData(), O_WRONLY | O_CREAT, 0644);
        QVERIFY(fd >= 0);
        ZipWriter writer(fd);
        for (int i = 0; i < count; ++i) {
            const QByteArray data = QByteArray::number(i);
            const ZipEntry entry = {data + ".txt", S_IFREG | 0644, 0, 0, quint64(data.size())};
            QVERIFY(writer.addEntry(entry, crc32(data), data.constData(), data.size()));
        }
        QVERIFY(writer.finish());
        ::close(fd);
    }
    const QByteArray name = QByteArray::number(damaged) + ".txt";
    // Its local header gone: libarchive stops at it.
    QVERIFY(writeFile(
        zip, flipped(readFile(zip), ZipFixtures::members(readFile(zip)).value(name).local, 0x7f)));

    const QString destination = tmp.filePath(QStringLiteral("dest"));
    const TransferResult result = Archiver::Extract(zip, destination);
    QVERIFY2(result.error.contains(QString::fromUtf8(name)), qPrintable(result.error));
    QCOMPARE(result.notRestored, pathsIn(destination, {QString::fromUtf8(name)}));
    QCOMPARE(result.files, count - 1);
    QCOMPARE(entryNames(destination).size(), count - 1);
    QCOMPARE(readFile(destination + QStringLiteral("/599.txt")), QByteArray("599"));
}

void TestZipRestoreFailures::destinationFails_data()
{
    QTest::addColumn<QByteArray>("archive");
    // Made in the destination beforehand, "/" ending a folder.
    QTest::addColumn<QStringList>("inTheWay");
    QTest::addColumn<qint64>("sizeLimit"); // 0 for none
    QTest::addColumn<QStringList>("notRestored");
    QTest::addColumn<QString>("reason");

    QTest::newRow("file size limit")
        << m_packed << QStringList() << qint64(32 * 1024)
        << QStringList{QStringLiteral("b.jpg"), QStringLiteral("c.txt"), QStringLiteral("d.jpg"),
                       QStringLiteral("e.txt")}
        << text("文件太大");
    QTest::newRow("damaged, then the size limit")
        << flipped(m_packed, ZipFixtures::members(m_packed).value("Docs/a.txt").data + 10)
        << QStringList() << qint64(32 * 1024) << QStringList(kFiles)
        << QStringLiteral("Docs/a.txt");
}

// A failing destination stops the restore: the file it failed on and every one behind
// it are named, what was in place stays.
void TestZipRestoreFailures::destinationFails()
{
    QFETCH(QByteArray, archive);
    QFETCH(QStringList, inTheWay);
    QFETCH(qint64, sizeLimit);
    QFETCH(QStringList, notRestored);
    QFETCH(QString, reason);

    QTemporaryDir tmp;
    const QString zip = tmp.filePath(QStringLiteral("backup.zip"));
    QVERIFY(writeFile(zip, archive));
    const QString destination = tmp.filePath(QStringLiteral("dest"));
    const QString docs = destination + QStringLiteral("/Docs");
    QVERIFY(QDir().mkpath(docs));
    for (const QString& path : std::as_const(inTheWay))
        QVERIFY(QDir().mkpath(docs + u'/' + path));

    const TransferResult result = sizeLimit
                                      ? extractUnderSizeLimit(zip, destination, rlim_t(sizeLimit))
                                      : Archiver::Extract(zip, destination);
    QVERIFY(!result.ok());
    QVERIFY2(result.error.contains(reason), qPrintable(result.error));
    QCOMPARE(result.notRestored, pathsIn(docs, notRestored));
    QCOMPARE(result.files, kFiles.size() - notRestored.size());
    for (const QString& name : kFiles) {
        if (!notRestored.contains(name))
            QVERIFY2(readFile(docs + u'/' + name) == contentOf(name), qPrintable(name));
        else if (inTheWay.isEmpty())
            QVERIFY2(!QFile::exists(docs + u'/' + name), qPrintable(name));
    }
    for (const QString& path : std::as_const(inTheWay))
        QVERIFY(QFileInfo(docs + u'/' + path).isDir());
    for (const QString& name : entryNames(docs))
        QVERIFY2(!name.startsWith(u'.'), qPrintable(name));
}

void TestZipRestoreFailures::refusedBeforeTheFirstWrite_data()
{
    // Made in the destination beforehand, "/" ending a folder.
    QTest::addColumn<QStringList>("inTheWay");
    QTest::addColumn<int>("diskKiB"); // a file system of this size for the destination
    QTest::addColumn<QString>("reason");

    QTest::newRow("a folder where a file goes")
        << QStringList{QStringLiteral("Docs/c.txt/inside/")} << 0
        << text("Docs/c.txt”在恢复位置是文件夹，备份中是文件");
    QTest::newRow("a file where a folder goes") << QStringList{QStringLiteral("Docs")} << 0
                                                << text("Docs”在恢复位置是文件，备份中是文件夹");
    QTest::newRow("too little room")
        << QStringList{QStringLiteral("Docs/a.txt")} << 128 << text("的空间不足：需要 ");
}

// What the directory tells is checked before anything is written: the destination stays
// as it was, and no file is named as not restored.
void TestZipRestoreFailures::refusedBeforeTheFirstWrite()
{
    QFETCH(QStringList, inTheWay);
    QFETCH(int, diskKiB);
    QFETCH(QString, reason);

    QTemporaryDir tmp;
    const QString zip = tmp.filePath(QStringLiteral("backup.zip"));
    QVERIFY(writeFile(zip, m_packed));
    const QString destination = tmp.filePath(QStringLiteral("dest"));
    QVERIFY(QDir().mkpath(destination));
    const QByteArray mountPoint = QFile::encodeName(destination);
    if (diskKiB) {
        const QByteArray options = "size=" + QByteArray::number(diskKiB) + "k,mode=0755";
        if (::mount("tmpfs", mountPoint.constData(), "tmpfs", 0, options.constData()) != 0)
            QSKIP("mounting a small file system is not permitted here");
    }
    const auto unmount = qScopeGuard([&] {
        if (diskKiB)
            ::umount2(mountPoint.constData(), MNT_DETACH);
    });
    for (const QString& path : std::as_const(inTheWay)) {
        if (path.endsWith(u'/'))
            QVERIFY(QDir().mkpath(destination + u'/' + path));
        else
            QVERIFY(writeFile(destination + u'/' + path, "in the way"));
    }
    const auto before = snapshotTree(destination);

    const TransferResult result = Archiver::Extract(zip, destination);
    QVERIFY2(result.error.contains(reason), qPrintable(result.error));
    QVERIFY2(result.error.endsWith(text("，未恢复任何文件")), qPrintable(result.error));
    QCOMPARE(result.files, 0);
    QCOMPARE(result.notRestored, QList<QByteArray>());
    QCOMPARE(snapshotTree(destination), before);
}

void TestZipRestoreFailures::cancelled_data()
{
    QTest::addColumn<QList<ZipEntry>>("entries");
    QTest::addColumn<QStringList>("restored");
    QTest::addColumn<QStringList>("notRestored");

    const ZipEntry link = {"link", S_IFLNK | 0777, 0, 0, 5};
    const ZipEntry a = {"a.txt", S_IFREG | 0644, 0, 0, 5};
    const ZipEntry b = {"b.txt", S_IFREG | 0644, 0, 0, 5};
    // Asked before the first block of data.
    QTest::newRow("in a file") << QList<ZipEntry>{a, b} << QStringList()
                               << QStringList{QStringLiteral("a.txt"), QStringLiteral("b.txt")};
    QTest::newRow("between entries")
        << QList<ZipEntry>{link, a, b} << QStringList{QStringLiteral("link")}
        << QStringList{QStringLiteral("a.txt"), QStringLiteral("b.txt")};
}

// Cancelled, a restore stops: what is in place stays, the file being written goes.
void TestZipRestoreFailures::cancelled()
{
    QFETCH(QList<ZipEntry>, entries);
    QFETCH(QStringList, restored);
    QFETCH(QStringList, notRestored);

    QTemporaryDir tmp;
    const QString zip = tmp.filePath(QStringLiteral("backup.zip"));
    {
        const int fd = ::open(QFile::encodeName(zip).constData(), O_WRONLY | O_CREAT, 0644);
        QVERIFY(fd >= 0);
        ZipWriter writer(fd);
        for (const ZipEntry& entry : std::as_const(entries)) {
            const QByteArray data = S_ISLNK(entry.mode) ? "a.txt" : "fresh";
            QVERIFY(writer.addEntry(entry, crc32(data), data.constData(), data.size()));
        }
        QVERIFY(writer.finish());
        ::close(fd);
    }
    const QString destination = tmp.filePath(QStringLiteral("dest"));
    QVERIFY(writeFile(destination + QStringLiteral("/a.txt"), "old"));

    std::atomic<bool> cancel = true;
    TransferOptions options;
    options.cancel = &cancel;
    const TransferResult result = Archiver::Extract(zip, destination, options);
    QVERIFY(result.cancelled);
    QCOMPARE(result.error, text("恢复已中断"));
    QCOMPARE(result.files, restored.size());
    QCOMPARE(result.notRestored, pathsIn(destination, notRestored));
    QCOMPARE(readFile(destination + QStringLiteral("/a.txt")), QByteArray("old"));
    QStringList expected = restored + QStringList{QStringLiteral("a.txt")};
    expected.sort();
    QCOMPARE(entryNames(destination), expected);
}

QTEST_GUILESS_MAIN(TestZipRestoreFailures)
#include "tst_zip_restore_failures.moc"
