#include "platform/archiver.h"
#include "test_bytes.h"
#include "tree_snapshot.h"
#include "zip_fixtures.h"

#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <zlib.h>

namespace {

// The job size of the packer: a file up to it is deflated whole, a longer one in pieces.
constexpr qsizetype kJob = 1024 * 1024;

// The entry's data as zlib reads a raw deflate stream, or as stored.
QByteArray readBack(const QByteArray& zip, const ZipFixtures::Member& member, quint64 packed,
                    quint64 size)
{
    const QByteArray data = zip.mid(member.data, qsizetype(packed));
    if (member.method == 0)
        return data;
    QByteArray out(qsizetype(size), Qt::Uninitialized);
    z_stream stream = {};
    if (inflateInit2(&stream, -15) != Z_OK)
        return {};
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    const int status = inflate(&stream, Z_FINISH);
    const bool whole = status == Z_STREAM_END && stream.avail_in == 0 && stream.avail_out == 0;
    inflateEnd(&stream);
    return whole ? out : QByteArray("not one whole deflate stream");
}

} // namespace

class TestZipDeflateKinds : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void zlibReadsWhatWeWrite_data();
    void zlibReadsWhatWeWrite();
};

void TestZipDeflateKinds::zlibReadsWhatWeWrite_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("deflated");

    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("one byte") << QByteArray("x") << false;
    QTest::newRow("incompressible") << randomBytes(64 * 1024, 1) << false;
    QTest::newRow("highly compressible") << QByteArray(300 * 1024, 'a') << true;
    QTest::newRow("text") << textBytes(200 * 1024) << true;
    QTest::newRow("one job less a byte") << textBytes(kJob - 1) << true;
    QTest::newRow("one job") << textBytes(kJob) << true;
    QTest::newRow("one job and a byte") << textBytes(kJob + 1) << true;
    QTest::newRow("several jobs") << textBytes(3 * kJob + 12345) << true;
    // Its method is chosen before the pieces are seen: they go in stored blocks.
    QTest::newRow("several jobs of noise") << randomBytes(2 * kJob + 7, 2) << true;
}

// Whole files and files in pieces alike come out as one deflate stream per entry that
// zlib reads back to the byte, with the CRC the directory names.
void TestZipDeflateKinds::zlibReadsWhatWeWrite()
{
    QFETCH(QByteArray, data);
    QFETCH(bool, deflated);

    QTemporaryDir tmp;
    const QString source = tmp.filePath(QStringLiteral("data.bin"));
    QVERIFY(writeFile(source, data));
    const QString zipPath = tmp.filePath(QStringLiteral("backup.zip"));
    const TransferResult packed = Archiver::PackZip(source, zipPath);
    QVERIFY2(packed.ok(), qPrintable(packed.error));

    const QByteArray zip = readFile(zipPath);
    const ZipFixtures::Member member = ZipFixtures::members(zip).value("data.bin");
    QCOMPARE(member.method, quint16(deflated ? 8 : 0));
    const char* central = zip.constData() + member.central;
    const quint32 crc = qFromLittleEndian<quint32>(central + 16);
    quint64 packedSize = qFromLittleEndian<quint32>(central + 20);
    const quint64 size = qFromLittleEndian<quint32>(central + 24);
    QCOMPARE(size, quint64(data.size()));
    if (!deflated)
        packedSize = size;
    const QByteArray back = readBack(zip, member, packedSize, size);
    QVERIFY(back == data);
    QCOMPARE(crc, crc32(data));
}

QTEST_GUILESS_MAIN(TestZipDeflateKinds)
#include "tst_zip_deflate_kinds.moc"
