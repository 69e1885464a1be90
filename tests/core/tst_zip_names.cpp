#include "byte_tree.h"
#include "platform/archiver.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <algorithm>
#include <clocale>

#include <sys/stat.h>

namespace {

QByteArray repeated(const QByteArray& piece, int times)
{
    QByteArray bytes;
    for (int i = 0; i < times; ++i)
        bytes += piece;
    return bytes;
}

// The general purpose flags of each entry of a small ZIP (no ZIP64), by name as stored.
QMap<QByteArray, quint16> entryFlags(const QString& zipPath)
{
    QFile file(zipPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray zip = file.readAll();
    const qsizetype end = zip.lastIndexOf(QByteArray("PK\x05\x06", 4));
    if (end < 0)
        return {};
    const auto u16 = [&](qsizetype at) {
        return qFromLittleEndian<quint16>(zip.constData() + at);
    };
    QMap<QByteArray, quint16> flags;
    qsizetype at = qFromLittleEndian<quint32>(zip.constData() + end + 16);
    for (int i = 0; i < u16(end + 10) && at + 46 <= zip.size(); ++i) {
        flags.insert(zip.mid(at + 46, u16(at + 28)), u16(at + 8));
        at += 46 + u16(at + 28) + u16(at + 30) + u16(at + 32);
    }
    return flags;
}

bool isAscii(const QByteArray& bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return uchar(c) < 0x80; });
}

// Runs an installed tool quietly; its exit code.
int runTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(120000))
        return -1;
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

} // namespace

class TestZipNames : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void roundTrip_data();
    void roundTrip();
    void namesThatLookAlike();
};

void TestZipNames::roundTrip_data()
{
    // Below a folder of its own; the first part is what is packed.
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("linkTarget"); // makes it a symbolic link
    // Whether unzip and 7zz write the name back as it is: unzip drops control characters,
    // and neither makes paths longer than the system takes in one call.
    QTest::addColumn<bool>("unzipKeeps");
    QTest::addColumn<bool>("sevenZipKeeps");

    // The folders handed to the packer and to the restores add 250 bytes on disk, so this
    // is a path of over 4096 bytes there; a longer entry name would be more than unzip
    // takes.
    const QByteArray longPath = "Docs/" + repeated(repeated("d", 200) + '/', 20) + "deep.txt";
    QTest::newRow("GBK") << QByteArray("Docs/\xb1\xa8\xb8\xe6.txt") << QByteArray() << true << true;
    QTest::newRow("GBK folder") << QByteArray("Docs/\xb1\xb8\xb7\xdd/a.txt") << QByteArray() << true
                                << true;
    QTest::newRow("Latin-1") << QByteArray("Docs/caf\xe9.txt") << QByteArray() << true << true;
    QTest::newRow("invalid UTF-8")
        << QByteArray("Docs/x\x80\xfe\xc0.bin") << QByteArray() << true << true;
    QTest::newRow("newline") << QByteArray("Docs/line\nbreak.txt") << QByteArray() << false << true;
    QTest::newRow("backslash") << QByteArray("Docs/back\\slash.txt") << QByteArray() << true
                               << true;
    QTest::newRow("backslash in a file source")
        << QByteArray("back\\slash.txt") << QByteArray() << true << true;
    QTest::newRow("255 bytes") << "Docs/" + repeated("\xe6\x96\x87", 85) << QByteArray() << true
                               << true;
    QTest::newRow("decomposed accent")
        << QByteArray("Docs/e\xcc\x81te.txt") << QByteArray() << true << true;
    QTest::newRow("path over 4096 bytes") << longPath << QByteArray() << false << false;
    QTest::newRow("link to a Latin-1 name")
        << QByteArray("Docs/link") << QByteArray("caf\xe9.txt") << true << true;
    QTest::newRow("link to a decomposed name") << QByteArray("Docs/\xe9\x93\xbe\xe6\x8e\xa5")
                                               << QByteArray("e\xcc\x81te.txt") << true << true;
}

// Each name comes back byte for byte through our own restore, and through the other readers
// as far as they can.
void TestZipNames::roundTrip()
{
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, linkTarget);
    QFETCH(bool, unzipKeeps);
    QFETCH(bool, sevenZipKeeps);

    QTemporaryDir tmp;
    const QByteArray root = QFile::encodeName(tmp.path());
    const auto cleanUp = qScopeGuard([&] { ByteTree::remove(root); });
    const auto folder = [&](char letter) {
        return root + '/' + QByteArray(250, letter);
    };
    const QByteArray source = folder('s');
    QCOMPARE(::mkdir(source.constData(), 0755), 0);
    QVERIFY(ByteTree::make(source, path, "data of " + path, linkTarget));
    const QMap<QByteArray, QByteArray> expected = ByteTree::snapshot(source);
    QVERIFY(expected.contains(path));

    const QByteArray top = path.left(path.indexOf('/') < 0 ? path.size() : path.indexOf('/'));
    const QString zip = tmp.filePath(QStringLiteral("backup.zip"));
    const TransferResult packed = Archiver::PackZip(QFile::decodeName(source + '/' + top), zip);
    QVERIFY2(packed.ok(), qPrintable(packed.error));
    QVERIFY(packed.skipped.isEmpty());

    // Readers elsewhere take a name as UTF-8 only when the entry says so; a name that is
    // not UTF-8 must not say so.
    const QMap<QByteArray, quint16> flags = entryFlags(zip);
    QVERIFY(!flags.isEmpty());
    for (auto it = flags.cbegin(); it != flags.cend(); ++it) {
        const bool utf8 = !isAscii(it.key()) && QByteArrayView(it.key()).isValidUtf8();
        if (!utf8 || linkTarget.isEmpty())
            QVERIFY2(bool(it.value() & 0x800) == utf8, it.key().constData());
    }

    // In the bare "C" locale of a service, as the hardest case.
    const QByteArray locale = ::setlocale(LC_ALL, nullptr);
    ::setlocale(LC_ALL, "C");
    const TransferResult restored = Archiver::Extract(zip, QFile::decodeName(folder('o')));
    ::setlocale(LC_ALL, locale.constData());
    QVERIFY2(restored.ok(), qPrintable(restored.error));
    QCOMPARE(ByteTree::snapshot(folder('o')), expected);

    const QString unzip = QStandardPaths::findExecutable(QStringLiteral("unzip"));
    if (!unzip.isEmpty()) {
        QCOMPARE(runTool(unzip, {QStringLiteral("-tqq"), zip}), 0);
        if (unzipKeeps) {
            const QString into = QFile::decodeName(folder('u'));
            QCOMPARE(runTool(unzip, {QStringLiteral("-qq"), zip, QStringLiteral("-d"), into}), 0);
            QCOMPARE(ByteTree::snapshot(folder('u')), expected);
        }
    }
    const QString sevenZip = QStandardPaths::findExecutable(QStringLiteral("7zz"));
    if (!sevenZip.isEmpty()) {
        QCOMPARE(runTool(sevenZip, {QStringLiteral("t"), zip}), 0);
        if (sevenZipKeeps) {
            const QString into = QStringLiteral("-o") + QFile::decodeName(folder('z'));
            QCOMPARE(runTool(sevenZip, {QStringLiteral("x"), QStringLiteral("-y"), into, zip}), 0);
            QCOMPARE(ByteTree::snapshot(folder('z')), expected);
        }
    }
    if (unzip.isEmpty() || sevenZip.isEmpty())
        QSKIP("unzip or 7zz is not installed; checked with our own restore only");
}

// Names that one lossy conversion or another would make the same stay apart: two GBK names
// that are both two bad bytes to UTF-8, and one accent written composed and decomposed.
void TestZipNames::namesThatLookAlike()
{
    const QList<QByteArray> names = {"\xb1\xa8.txt", "\xb8\xe6.txt", "\xc3\xa9.txt",
                                     "e\xcc\x81.txt"};
    QTemporaryDir tmp;
    const QByteArray root = QFile::encodeName(tmp.path());
    const auto cleanUp = qScopeGuard([&] { ByteTree::remove(root); });
    for (const QByteArray& name : names)
        QVERIFY(ByteTree::make(root, "Docs/" + name, "data of " + name));

    const QString zip = tmp.filePath(QStringLiteral("backup.zip"));
    const TransferResult packed = Archiver::PackZip(tmp.filePath(QStringLiteral("Docs")), zip);
    QVERIFY2(packed.ok(), qPrintable(packed.error));
    QCOMPARE(packed.files, names.size());
    QCOMPARE(entryFlags(zip).size(), names.size() + 1);

    const TransferResult restored = Archiver::Extract(zip, tmp.filePath(QStringLiteral("out")));
    QVERIFY2(restored.ok(), qPrintable(restored.error));
    QMap<QByteArray, QByteArray> expected = {{"Docs", "<dir>"}};
    for (const QByteArray& name : names)
        expected.insert("Docs/" + name, "data of " + name);
    QCOMPARE(ByteTree::snapshot(root + "/out"), expected);
}

QTEST_GUILESS_MAIN(TestZipNames)
#include "tst_zip_names.moc"
