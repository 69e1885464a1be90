#include "byte_tree.h"
#include "platform/archiver.h"
#include "test_bytes.h"
#include "zip_fixtures.h"

#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

using ZipFixtures::HandEntry;

Q_DECLARE_METATYPE(HandEntry)

namespace {

constexpr quint8 kDos = 0;
constexpr quint8 kUnix = 3;
constexpr quint8 kNtfs = 10;

QByteArray utf8(const char* text)
{
    return QByteArray(text);
}

// An Info-ZIP Unicode Path field for `stored`, naming it `name`.
QByteArray unicodePath(const QByteArray& stored, const QByteArray& name)
{
    QByteArray field(9, '\0');
    qToLittleEndian<quint16>(0x7075, field.data());
    qToLittleEndian<quint16>(quint16(5 + name.size()), field.data() + 2);
    field[4] = 1;
    qToLittleEndian<quint32>(crc32(stored), field.data() + 5);
    return field + name;
}

} // namespace

class TestZipDosNames : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void names_data();
    void names();
};

void TestZipDosNames::names_data()
{
    QTest::addColumn<HandEntry>("entry");
    QTest::addColumn<QByteArray>("restored"); // the path below the destination

    // 报告 and 文档 in GBK.
    const QByteArray report = "\xb1\xa8\xb8\xe6";
    const QByteArray documents = "\xce\xc4\xb5\xb5";
    QTest::newRow("GBK from MS-DOS")
        << HandEntry{.name = report + ".txt", .host = kDos} << utf8("报告.txt");
    QTest::newRow("GBK from NTFS, in a folder")
        << HandEntry{.name = documents + '\\' + report + ".txt", .host = kNtfs}
        << utf8("文档/报告.txt");
    // Its second byte is "\", which only a decoded name tells from a separator.
    QTest::newRow("GBK character ending in a backslash byte")
        << HandEntry{.name = "\x81\x5c.txt", .host = kDos} << utf8("乗.txt");
    QTest::newRow("not GBK: code page 437")
        << HandEntry{.name = "caf\x82.txt", .host = kDos} << utf8("café.txt");
    QTest::newRow("ASCII with DOS separators")
        << HandEntry{.name = "dir\\a.txt", .host = kDos} << utf8("dir/a.txt");
    // 0x5C as the second byte of a double-byte character is no folder separator.
    QTest::newRow("GBK with 0x5C in a folder")
        << HandEntry{.name = documents + '\\' + "\x9c\x5c.txt", .host = kNtfs}
        << utf8("文档/淺.txt");
    // Shift-JIS 表 and Big5 許 are valid GBK: read as GBK, they make no folder.
    QTest::newRow("Shift-JIS with 0x5C")
        << HandEntry{.name = "\x95\x5c.txt", .host = kDos} << utf8("昞.txt");
    QTest::newRow("Big5 with 0x5C")
        << HandEntry{.name = "\xb3\x5c.txt", .host = kNtfs} << utf8("砛.txt");
    QTest::newRow("backslash in a name that uses slashes")
        << HandEntry{.name = "dir/a\\b.txt", .host = kDos} << QByteArray("dir/a\\b.txt");
    QTest::newRow("UTF-8 flag from Windows")
        << HandEntry{.name = utf8("报告.txt"), .host = kDos, .flags = 0x800} << utf8("报告.txt");
    QTest::newRow("Unicode Path field")
        << HandEntry{.name = "caf\x82.txt",
                     .host = kDos,
                     .extra = unicodePath("caf\x82.txt", utf8("咖啡.txt"))}
        << utf8("咖啡.txt");
    QTest::newRow("Unicode Path field of another name")
        << HandEntry{.name = "caf\x82.txt",
                     .host = kDos,
                     .extra = unicodePath("other.txt", utf8("咖啡.txt"))}
        << utf8("café.txt");
    // Unix names are bytes: whatever they are, they come back as they were.
    QTest::newRow("GBK bytes from Unix")
        << HandEntry{.name = report + ".txt", .host = kUnix} << report + ".txt";
    QTest::newRow("backslash from Unix")
        << HandEntry{.name = "back\\slash.txt", .host = kUnix} << QByteArray("back\\slash.txt");
}

// Names of DOS and Windows archives without the UTF-8 flag are in the code page of the
// computer that made them: GBK on a Chinese Windows, else mostly code page 437.
void TestZipDosNames::names()
{
    QFETCH(HandEntry, entry);
    QFETCH(QByteArray, restored);

    QTemporaryDir tmp;
    const QByteArray root = QFile::encodeName(tmp.path());
    const auto cleanUp = qScopeGuard([&] { ByteTree::remove(root); });
    entry.data = "data";
    const QString zip = tmp.filePath(QStringLiteral("windows.zip"));
    QFile file(zip);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.write(ZipFixtures::handMade({entry})) > 0);
    file.close();

    const TransferResult result = Archiver::Extract(zip, tmp.filePath(QStringLiteral("out")));
    QVERIFY2(result.ok(), qPrintable(result.error));
    QCOMPARE(result.files, 1);
    QMap<QByteArray, QByteArray> expected = {{restored, "data"}};
    if (const qsizetype slash = restored.lastIndexOf('/'); slash > 0)
        expected.insert(restored.left(slash), "<dir>");
    QCOMPARE(ByteTree::snapshot(root + "/out"), expected);
}

QTEST_GUILESS_MAIN(TestZipDosNames)
#include "tst_zip_dos_names.moc"
