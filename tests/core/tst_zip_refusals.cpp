#include "platform/archiver.h"
#include "platform/zip_refusal.h"
#include "test_bytes.h"
#include "tree_snapshot.h"
#include "zip_fixtures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <archive.h>
#include <archive_entry.h>

#include <memory>

#include <sys/stat.h>

using ZipFixtures::HandEntry;

namespace {

QString text(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// What another program writes: a folder, a good file and one more entry.
QByteArray foreignZip(const HandEntry& odd)
{
    return ZipFixtures::handMade({{"Docs/", {}, 3, 0, 0, quint32(S_IFDIR | 0755) << 16, {}},
                                  {"Docs/good.txt", "good"},
                                  odd});
}

} // namespace

class TestZipRefusals : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void refusedBeforeAnyWrite_data();
    void refusedBeforeAnyWrite();
    void methodsAsLibarchiveDecodes();

private:
    QTemporaryDir m_work;
};

void TestZipRefusals::initTestCase()
{
    QVERIFY(m_work.isValid());
}

void TestZipRefusals::refusedBeforeAnyWrite_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<QByteArray>("odd"); // the entry refused, there before
    QTest::addColumn<QStringList>("reason");

    const QString folder = m_work.path();
    const QByteArray data = randomBytes(1000, 2);
    const QString unsupported = text("不支持的压缩方式");
    QTest::newRow("Deflate64") << ZipFixtures::crafted(
                                      folder, {{"Docs/old.dat", S_IFREG | 0644, 0, 9, 5000}}, data)
                               << QByteArray("Docs/old.dat")
                               << QStringList{unsupported, text("Deflate64，方法 9"),
                                              QStringLiteral("Docs/old.dat")};
    QTest::newRow("WavPack") << ZipFixtures::crafted(
                                    folder, {{"Docs/a.wav", S_IFREG | 0644, 0, 97, 5000}}, data)
                             << QByteArray("Docs/a.wav")
                             << QStringList{unsupported, text("WavPack，方法 97")};
    QTest::newRow("a method without a name")
        << ZipFixtures::crafted(folder, {{"Docs/x.bin", S_IFREG | 0644, 0, 200, 5000}}, data)
        << QByteArray("Docs/x.bin") << QStringList{unsupported, text("（方法 200）")};
    QTest::newRow("ZipCrypto") << foreignZip({"Docs/secret.txt", data, 0, 1, 8})
                               << QByteArray("Docs/secret.txt")
                               << QStringList{text("已加密"), QStringLiteral("Docs/secret.txt")};
    QTest::newRow("AES") << foreignZip({"Docs/secret.txt", data, 0, 1, 99})
                         << QByteArray("Docs/secret.txt") << QStringList{text("已加密")};
    // Info-ZIP stores what it read from a pipe as a FIFO entry with data; libarchive
    // hands that out as a plain file, which would replace the user's with its data.
    QTest::newRow("FIFO from another program")
        << foreignZip({"Docs/pipe", "piped", 3, 0, 0, quint32(S_IFIFO | 0644) << 16})
        << QByteArray("Docs/pipe") << QStringList{text("管道"), QStringLiteral("Docs/pipe")};
    QTest::newRow("FIFO") << ZipFixtures::crafted(folder, {{"Docs/pipe", S_IFIFO | 0644, 0, 0, 5}},
                                                  "piped")
                          << QByteArray("Docs/pipe")
                          << QStringList{text("管道"), QStringLiteral("Docs/pipe")};
    QTest::newRow("character device")
        << ZipFixtures::crafted(folder, {{"Docs/tty", S_IFCHR | 0666, 0, 0, 0}}, {})
        << QByteArray("Docs/tty") << QStringList{text("设备"), QStringLiteral("Docs/tty")};
    QTest::newRow("block device") << ZipFixtures::crafted(
                                         folder, {{"Docs/disk", S_IFBLK | 0660, 0, 0, 0}}, {})
                                  << QByteArray("Docs/disk")
                                  << QStringList{text("设备"), QStringLiteral("Docs/disk")};
    QTest::newRow("socket") << ZipFixtures::crafted(folder,
                                                    {{"Docs/sock", S_IFSOCK | 0755, 0, 0, 0}}, {})
                            << QByteArray("Docs/sock")
                            << QStringList{text("套接字"), QStringLiteral("Docs/sock")};
}

// The whole restore is refused before anything is written, even the destination folder.
void TestZipRefusals::refusedBeforeAnyWrite()
{
    QFETCH(QByteArray, archive);
    QFETCH(QByteArray, odd);
    QFETCH(QStringList, reason);
    QVERIFY(!archive.isEmpty());

    QTemporaryDir tmp;
    const QString zip = tmp.filePath(text("备份.zip"));
    QVERIFY(writeFile(zip, archive));
    const QString destination = tmp.filePath(QStringLiteral("dest"));
    QVERIFY(writeFile(destination + QStringLiteral("/Docs/good.txt"), "the old one"));
    QVERIFY(writeFile(destination + u'/' + QString::fromUtf8(odd), "the old one"));
    const QMap<QString, QByteArray> before = snapshotTree(tmp.path());

    const TransferResult result = Archiver::Extract(zip, destination);
    QVERIFY(!result.ok());
    for (const QString& part : std::as_const(reason))
        QVERIFY2(result.error.contains(part), qPrintable(result.error));
    QVERIFY2(result.error.endsWith(text("未恢复任何文件")), qPrintable(result.error));
    QCOMPARE(result.files, 0);
    // Nothing was restored, so the reason alone tells it; no list of every file.
    QVERIFY(result.notRestored.isEmpty());

    const QString absent = tmp.filePath(QStringLiteral("absent"));
    QVERIFY(!Archiver::Extract(zip, absent).ok());
    QCOMPARE(snapshotTree(tmp.path()), before);
}

// The list of methods the refusal knows agrees with what libarchive, as built here, says it
// can't decode.
void TestZipRefusals::methodsAsLibarchiveDecodes()
{
    for (quint16 method = 0; method < 256; ++method) {
        const QByteArray zip = ZipFixtures::handMade({{"x.bin",
                                                       randomBytes(64, method),
                                                       3,
                                                       0,
                                                       method,
                                                       quint32(S_IFREG | 0644) << 16,
                                                       {},
                                                       1000}});
        const std::unique_ptr<archive, decltype(&archive_read_free)> a(archive_read_new(),
                                                                       &archive_read_free);
        archive_read_support_format_zip_seekable(a.get());
        QCOMPARE(archive_read_open_memory(a.get(), zip.constData(), size_t(zip.size())),
                 ARCHIVE_OK);
        archive_entry* entry = nullptr;
        QCOMPARE(archive_read_next_header(a.get(), &entry), ARCHIVE_OK);
        char buffer[4096];
        while (archive_read_data(a.get(), buffer, sizeof buffer) > 0) {
        }
        const QByteArray error = archive_error_string(a.get());
        const bool unsupported = error.contains("Unsupported ZIP compression method");
        QVERIFY2(
            unsupported != ZipRefusal::CanDecode(method),
            qPrintable(QStringLiteral("method %1: %2").arg(method).arg(QString::fromUtf8(error))));
    }
}

QTEST_GUILESS_MAIN(TestZipRefusals)
#include "tst_zip_refusals.moc"
