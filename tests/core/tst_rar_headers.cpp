#include "platform/archive_extractor.h"
#include "platform/archiver.h"
#include "test_bytes.h"
#include "tree_snapshot.h"

#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

namespace {

template <typename T> QByteArray le(T value)
{
    QByteArray bytes(sizeof(value), '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

// A RAR 4 block: the low half of the CRC-32 of the rest, then the rest.
QByteArray rar4Block(const QByteArray& body)
{
    return le(quint16(crc32(body))) + body;
}

QByteArray rar4Main(quint16 flags)
{
    return QByteArray("Rar!\x1a\x07\x00", 7) +
           rar4Block(le(quint8(0x73)) + le(flags) + le(quint16(13)) + QByteArray(6, '\0'));
}

// A RAR 4 archive of stored files from Unix.
QByteArray makeRar4(const QList<QByteArray>& names)
{
    QByteArray rar = rar4Main(0);
    for (const QByteArray& name : names) {
        const QByteArray data = "data of " + name;
        rar +=
            rar4Block(le(quint8(0x74)) + le(quint16(0x8000)) + le(quint16(32 + name.size())) +
                      le(quint32(data.size())) + le(quint32(data.size())) + le(quint8(3)) +
                      le(crc32(data)) + le(quint32(0x5a8e3100)) + le(quint8(29)) +
                      le(quint8(0x30)) + le(quint16(name.size())) + le(quint32(0100644)) + name) +
            data;
    }
    return rar + rar4Block(le(quint8(0x7b)) + le(quint16(0x4000)) + le(quint16(7)));
}

// Passes the first header through, then keeps answering the next read with `g_status` and
// the same entry, without reading on: a reader stuck at a header.
int g_status = ARCHIVE_OK;
bool g_firstGood = true;
int g_calls = 0;
archive_entry* g_entry = nullptr;
// Far more reads than a restore that gives up needs; reaching it means it never would.
constexpr int kGiveUp = 100;

int stuckReader(archive* a, archive_entry** entry)
{
    if (++g_calls == 1) {
        const int status = archive_read_next_header(a, entry);
        g_entry = *entry;
        return g_firstGood ? status : g_status;
    }
    *entry = g_entry;
    return g_calls > kGiveUp ? ARCHIVE_FATAL : g_status;
}

} // namespace

class TestRarHeaders : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void stuckHeader_data();
    void stuckHeader();
};

void TestRarHeaders::stuckHeader_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("firstGood");

    QTest::newRow("first header fails") << int(ARCHIVE_FAILED) << false;
    QTest::newRow("next header fails again and again") << int(ARCHIVE_FAILED) << true;
    QTest::newRow("same header with a warning") << int(ARCHIVE_WARN) << true;
    QTest::newRow("same header again") << int(ARCHIVE_OK) << true;
}

// A RAR's reader that neither moves on nor gives up must not keep the restore, and with it
// the worker, for ever: the restore ends as damaged, keeping what it restored.
void TestRarHeaders::stuckHeader()
{
    QFETCH(int, status);
    QFETCH(bool, firstGood);

    QTemporaryDir tmp;
    const QString rar = tmp.filePath(QStringLiteral("stuck.rar"));
    QVERIFY(writeFile(rar, makeRar4({"a.txt", "b.txt", "c.txt"})));
    g_status = status;
    g_firstGood = firstGood;
    g_calls = 0;
    Extractor::setHeaderReader(stuckReader);
    const auto restoreReader = qScopeGuard([] { Extractor::setHeaderReader(nullptr); });

    const QString destination = tmp.filePath(QStringLiteral("out"));
    const TransferResult result = Archiver::Extract(rar, destination);
    QVERIFY2(g_calls < kGiveUp, "the restore kept reading the same header");
    QCOMPARE(result.error, QStringLiteral("压缩文件已损坏：“%1”").arg(rar));
    QMap<QString, QByteArray> restored;
    if (firstGood)
        restored.insert(QStringLiteral("a.txt"), "data of a.txt");
    QCOMPARE(result.files, restored.size());
    QCOMPARE(snapshotTree(destination), restored);
}

QTEST_GUILESS_MAIN(TestRarHeaders)
#include "tst_rar_headers.moc"
