#include "platform/archiver.h"
#include "platform/zip_entry_check.h"
#include "platform/zip_extra_field.h"
#include "test_bytes.h"
#include "tree_snapshot.h"
#include "zip_fixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

QString text(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

void setMtime(const QString& path, qint64 seconds)
{
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW),
             0);
}

// Runs an installed tool quietly; its exit code, or -2 when it is not installed.
int runTool(const QString& name, const QStringList& arguments)
{
    const QString program = QStandardPaths::findExecutable(name);
    if (program.isEmpty())
        return -2;
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(120000))
        return -1;
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

} // namespace

class TestZipEntryCheck : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void flippedInTheDirectory_data();
    void flippedInTheDirectory();
    void timesBeyondTheTimestamp();

private:
    std::unique_ptr<QTemporaryDir> m_work;
    QByteArray m_packed; // Docs with good.txt, victim.txt and other.txt
};

void TestZipEntryCheck::initTestCase()
{
    m_work = std::make_unique<QTemporaryDir>();
    const QString source = m_work->filePath(QStringLiteral("Docs"));
    QVERIFY(writeFile(source + QStringLiteral("/good.txt"), "good"));
    QVERIFY(writeFile(source + QStringLiteral("/victim.txt"), textBytes(10000)));
    QVERIFY(writeFile(source + QStringLiteral("/other.txt"), "other"));
    const QString zip = m_work->filePath(QStringLiteral("packed.zip"));
    QVERIFY(Archiver::PackZip(source, zip).ok());
    m_packed = readFile(zip);
}

void TestZipEntryCheck::flippedInTheDirectory_data()
{
    QTest::addColumn<qsizetype>("at"); // in the victim's directory record
    QTest::addColumn<char>("bits");

    // The record's extra block: the extended timestamp (9 bytes), then our field.
    const qsizetype extra = 46 + qsizetype(sizeof("Docs/victim.txt") - 1);
    QTest::newRow("a mode bit makes the file a link") << qsizetype(38 + 3) << char(0x20);
    QTest::newRow("mode bits make the file a pipe") << qsizetype(38 + 3) << char(0x90);
    QTest::newRow("a permission bit") << qsizetype(38 + 2) << char(0x40);
    QTest::newRow("the time") << extra + 5 << char(0x01);
    // Not taken for a method or an encryption it can't restore.
    QTest::newRow("the method") << qsizetype(10) << char(0x01);
    QTest::newRow("the encryption flag") << qsizetype(8) << char(0x01);
    QTest::newRow("the check") << extra + 9 + 4 << char(0x01);
    QTest::newRow("the check's size") << extra + 9 + 2 << char(0x04);
}

// Nothing checks the name, mode and time but our own field: with one bit flipped there
// the entry is damaged, skipped and named, and the others are restored.
void TestZipEntryCheck::flippedInTheDirectory()
{
    QFETCH(qsizetype, at);
    QFETCH(char, bits);

    const ZipFixtures::Member victim = ZipFixtures::members(m_packed).value("Docs/victim.txt");
    const QByteArray extra = m_packed.mid(victim.central + 46 + 15, 9 + 8);
    QVERIFY(FindZipExtraField(extra, 0x5455) && FindZipExtraField(extra, ZipEntryCheck::kFieldId));
    QTemporaryDir tmp;
    const QString zip = tmp.filePath(text("备份.zip"));
    QVERIFY(writeFile(zip, ZipFixtures::flipped(m_packed, victim.central + at, bits)));
    const QString docs = tmp.filePath(QStringLiteral("dest/Docs"));
    QVERIFY(writeFile(docs + QStringLiteral("/victim.txt"), "the old one"));

    const TransferResult result = Archiver::Extract(zip, tmp.filePath(QStringLiteral("dest")));
    QVERIFY2(result.error.contains(text("校验失败")) &&
                 result.error.contains(QStringLiteral("Docs/victim.txt")),
             qPrintable(result.error));
    QCOMPARE(result.notRestored,
             QList<QByteArray>{QFile::encodeName(docs + QStringLiteral("/victim.txt"))});
    QCOMPARE(result.files, 2);
    QCOMPARE(snapshotTree(docs),
             (QMap<QString, QByteArray>{{QStringLiteral("good.txt"), "good"},
                                        {QStringLiteral("other.txt"), "other"},
                                        {QStringLiteral("victim.txt"), "the old one"}}));
}

// A time the extended timestamp can't hold is carried, and checked, in our field; every
// entry has the field in both headers, and other readers still take the archive.
void TestZipEntryCheck::timesBeyondTheTimestamp()
{
    QTemporaryDir tmp;
    const QString source = tmp.filePath(QStringLiteral("Docs"));
    // 2100 is past what the extended timestamp holds.
    const QMap<QString, qint64> times = {{QStringLiteral("1969.txt"), -31536000},
                                         {QStringLiteral("2100.txt"), 4102444800},
                                         {QStringLiteral("now.txt"), 1700000000}};
    for (auto it = times.cbegin(); it != times.cend(); ++it) {
        QVERIFY(writeFile(source + u'/' + it.key(), it.key().toUtf8()));
        setMtime(source + u'/' + it.key(), it.value());
    }
    QVERIFY(QFile::link(QStringLiteral("now.txt"), source + QStringLiteral("/link")));
    const QString zip = tmp.filePath(QStringLiteral("backup.zip"));
    QVERIFY(Archiver::PackZip(source, zip).ok());

    const QByteArray bytes = readFile(zip);
    const auto u16 = [&](qsizetype at) {
        return qFromLittleEndian<quint16>(bytes.constData() + at);
    };
    const QMap<QByteArray, ZipFixtures::Member> members = ZipFixtures::members(bytes);
    QCOMPARE(members.size(), 5);
    for (auto it = members.cbegin(); it != members.cend(); ++it) {
        const qsizetype local = it->local + 30 + u16(it->local + 26);
        const qsizetype central = it->central + 46 + u16(it->central + 28);
        QVERIFY(FindZipExtraField(bytes.mid(local, u16(it->local + 28)), ZipEntryCheck::kFieldId));
        QVERIFY(
            FindZipExtraField(bytes.mid(central, u16(it->central + 30)), ZipEntryCheck::kFieldId));
    }

    const QString out = tmp.filePath(QStringLiteral("out"));
    const TransferResult restored = Archiver::Extract(zip, out);
    QVERIFY2(restored.ok(), qPrintable(restored.error));
    for (auto it = times.cbegin(); it != times.cend(); ++it) {
        struct stat st = {};
        QCOMPARE(
            ::stat(QFile::encodeName(out + QStringLiteral("/Docs/") + it.key()).constData(), &st),
            0);
        QCOMPARE(qint64(st.st_mtime), it.value());
    }

    QStringList missing;
    for (const auto& [tool, arguments] :
         {std::pair{QStringLiteral("unzip"), QStringList{QStringLiteral("-tqq"), zip}},
          std::pair{QStringLiteral("7zz"), QStringList{QStringLiteral("t"), zip}},
          std::pair{QStringLiteral("python3"),
                    QStringList{QStringLiteral("-c"),
                                QStringLiteral("import sys, zipfile; "
                                               "sys.exit(zipfile.ZipFile(sys.argv[1]).testzip() "
                                               "is not None)"),
                                zip}}}) {
        const int code = runTool(tool, arguments);
        if (code == -2)
            missing.append(tool);
        else
            QVERIFY2(code == 0, qPrintable(tool));
    }
    if (!missing.isEmpty())
        QSKIP(qPrintable(missing.join(u' ') + QStringLiteral(" not installed")));
}

QTEST_GUILESS_MAIN(TestZipEntryCheck)
#include "tst_zip_entry_check.moc"
