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

// A RAR 4 archive of stored files from Unix; the first one's header has these flags too.
QByteArray makeRar4(const QList<QByteArray>& names, quint16 firstFlags = 0)
{
    QByteArray rar = rar4Main(0);
    for (const QByteArray& name : names) {
        const QByteArray data = "data of " + name;
        const quint16 flags = name == names.first() ? firstFlags : 0;
        rar += rar4Block(le(quint8(0x74)) + le(quint16(0x8000 | flags)) +
                         le(quint16(32 + name.size())) + le(quint32(data.size())) +
                         le(quint32(data.size())) + le(quint8(3)) + le(crc32(data)) +
                         le(quint32(0x5a8e3100)) + le(quint8(29)) + le(quint8(0x30)) +
                         le(quint16(name.size())) + le(quint32(0100644)) + name) +
               data;
    }
    return rar + rar4Block(le(quint8(0x7b)) + le(quint16(0x4000)) + le(quint16(7)));
}

QByteArray vint(quint64 value)
{
    QByteArray bytes;
    for (; value >= 0x80; value >>= 7)
        bytes += char(0x80 | (value & 0x7f));
    return bytes + char(value);
}

// A RAR 5 archive whose headers are encrypted: its first header says so (version 0, with a
// password check: KDF count, salt, check value), and nothing after it is readable without
// the password.
QByteArray rar5EncryptedHeaders()
{
    const QByteArray fields = vint(4) + vint(0) + vint(0) + vint(1) + char(15) +
                              QByteArray(16, '\x11') + QByteArray(12, '\x22');
    const QByteArray header = vint(quint64(fields.size())) + fields;
    return QByteArray("Rar!\x1a\x07\x01\x00", 8) + le(crc32(header)) + header;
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
    void encrypted_data();
    void encrypted();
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

void TestRarHeaders::encrypted_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<QString>("error"); // %1: the archive
    QTest::addColumn<QStringList>("restored");

    const QString encrypted = QStringLiteral("压缩文件“%1”已加密，无法解压");
    // MHD_PASSWORD in the main header.
    QTest::newRow("RAR 4, encrypted headers") << rar4Main(0x0080) << encrypted << QStringList();
    QTest::newRow("RAR 5, encrypted headers")
        << rar5EncryptedHeaders() << encrypted << QStringList();
    // Damage is not taken for encryption.
    QByteArray badCrc = rar4Main(0);
    badCrc[7] = char(badCrc[7] ^ 0x10);
    QTest::newRow("RAR 4, main header damaged")
        << badCrc << QStringLiteral("压缩文件已损坏：“%1”") << QStringList();
    // Only the data of an encrypted entry is: the others are restored.
    QTest::newRow("RAR 4, an encrypted entry")
        << makeRar4({"secret.txt", "b.txt"}, 0x0004)
        << QStringLiteral("压缩文件中的“secret.txt”已加密，无法解压")
        << QStringList{QStringLiteral("b.txt")};
}

// A RAR whose headers are encrypted can't be listed without its password: it is called
// encrypted, not damaged, and nothing is written.
void TestRarHeaders::encrypted()
{
    QFETCH(QByteArray, archive);
    QFETCH(QString, error);
    QFETCH(QStringList, restored);

    QTemporaryDir tmp;
    const QString rar = tmp.filePath(QStringLiteral("locked.rar"));
    QVERIFY(writeFile(rar, archive));
    const QString destination = tmp.filePath(QStringLiteral("out"));
    const TransferResult result = Archiver::Extract(rar, destination);
    QCOMPARE(result.error, error.replace(QStringLiteral("%1"), rar));
    QMap<QString, QByteArray> tree;
    for (const QString& name : std::as_const(restored))
        tree.insert(name, "data of " + name.toUtf8());
    QCOMPARE(result.files, tree.size());
    QCOMPARE(snapshotTree(destination), tree);
}

QTEST_GUILESS_MAIN(TestRarHeaders)
#include "tst_rar_headers.moc"
