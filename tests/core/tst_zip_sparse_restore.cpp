#include "platform/archiver.h"
#include "test_bytes.h"
#include "tree_snapshot.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

// Data written at an offset of an otherwise empty file.
struct Piece
{
    qint64 offset = 0;
    QByteArray data;
};

qint64 allocated(const QString& path)
{
    struct stat st = {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? qint64(st.st_blocks) * 512 : -1;
}

} // namespace

Q_DECLARE_METATYPE(Piece)

class TestZipSparseRestore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void holes_data();
    void holes();
};

void TestZipSparseRestore::holes_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QList<Piece>>("pieces");
    QTest::addColumn<qint64>("maxAllocated"); // on disk once restored; 0 for no bound

    constexpr qint64 MiB = 1024 * 1024;
    QTest::newRow("data between holes")
        << QStringLiteral("disk.img") << 48 * MiB
        << QList<Piece>{{20 * MiB, randomBytes(8192, 1)}, {48 * MiB - 4096, randomBytes(4096, 2)}}
        << MiB;
    QTest::newRow("ends in a hole")
        << QStringLiteral("disk.img") << 48 * MiB << QList<Piece>{{0, randomBytes(8192, 3)}} << MiB;
    // Zeros across block boundaries, and data that starts and ends inside a block.
    QTest::newRow("zeros not aligned")
        << QStringLiteral("data.bin") << qint64(300 * 1024)
        << QList<Piece>{{70000, randomBytes(100000, 4)}, {250000, textBytes(3000)}} << qint64(0);
    // Stored, not deflated: libarchive hands out the data in other pieces.
    QTest::newRow("stored with a run of zeros")
        << QStringLiteral("photo.jpg") << 4 * MiB
        << QList<Piece>{{0, randomBytes(MiB, 5)}, {3 * MiB, randomBytes(MiB, 6)}} << qint64(0);
}

// Long runs of zeros come back as holes: a sparse disk image does not fill the disk.
void TestZipSparseRestore::holes()
{
    QFETCH(QString, name);
    QFETCH(qint64, size);
    QFETCH(QList<Piece>, pieces);
    QFETCH(qint64, maxAllocated);

    QTemporaryDir tmp;
    const QString source = tmp.filePath(QStringLiteral("src/") + name);
    QVERIFY(writeFile(source, {}));
    {
        QFile file(source);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.resize(size));
        for (const Piece& piece : std::as_const(pieces)) {
            QVERIFY(file.seek(piece.offset));
            QCOMPARE(file.write(piece.data), piece.data.size());
        }
    }
    if (maxAllocated && allocated(source) > maxAllocated)
        QSKIP("this file system keeps no holes");
    const QString zip = tmp.filePath(QStringLiteral("backup.zip"));
    const TransferResult packed = Archiver::PackZip(source, zip);
    QVERIFY2(packed.ok(), qPrintable(packed.error));

    const QString restored = tmp.filePath(QStringLiteral("out/") + name);
    const TransferResult result = Archiver::Extract(zip, tmp.filePath(QStringLiteral("out")));
    QVERIFY2(result.ok(), qPrintable(result.error));
    QCOMPARE(QFileInfo(restored).size(), size);
    QVERIFY(readFile(restored) == readFile(source));
    if (maxAllocated)
        QVERIFY2(allocated(restored) <= maxAllocated,
                 qPrintable(QString::number(allocated(restored))));
}

QTEST_GUILESS_MAIN(TestZipSparseRestore)
#include "tst_zip_sparse_restore.moc"
