/*
 * Checks the file modes that Archiver::Extract gives entries from a hand-made ZIP under three
 * umasks. DOS-host entries carry only attribute bits, so they get the default modes cut by the
 * umask, and read-only ones also lose write bits. The Unix entry carries its mode in the high 16
 * bits of its attributes and keeps 0666 under every umask.
 */
#include "platform/archiver.h"
#include "zip_fixtures.h"

#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using ZipFixtures::HandEntry;

namespace {

// Host system values of the ZIP "made by" field.
constexpr quint8 kDos = 0;
constexpr quint8 kUnix = 3;
// DOS attributes.
constexpr quint32 kReadOnly = 0x01;
constexpr quint32 kFolder = 0x10;
constexpr quint32 kArchive = 0x20;

// Uses lstat so a link is not followed. Returns only the permission bits, or -1 when the path
// can't be read.
int modeOf(const QString& path)
{
    struct stat st = {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

} // namespace

class TestZipDosModes : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void modes_data();
    void modes();
};

void TestZipDosModes::modes_data()
{
    QTest::addColumn<int>("umask");
    QTest::addColumn<int>("folder");
    QTest::addColumn<int>("file");
    QTest::addColumn<int>("readOnly");

    // Folders get 0777 less the umask and files 0666 less it. Read-only files also lose every
    // write bit: under 002, 0664 becomes 0444.
    QTest::newRow("022") << 022 << 0755 << 0644 << 0444;
    QTest::newRow("077") << 077 << 0700 << 0600 << 0400;
    QTest::newRow("002") << 002 << 0775 << 0664 << 0444;
}

// A ZIP from DOS or Windows stores no modes: its files and folders get those of any new
// file, as unzip and bsdtar give them. A Unix mode is restored as stored, whatever the umask.
void TestZipDosModes::modes()
{
    QFETCH(int, umask);
    QFETCH(int, folder);
    QFETCH(int, file);
    QFETCH(int, readOnly);

    QTemporaryDir tmp;
    const QString zip = tmp.filePath(QStringLiteral("windows.zip"));
    QFile out(zip);
    QVERIFY(out.open(QIODevice::WriteOnly));
    QVERIFY(out.write(ZipFixtures::handMade({
                {.name = "Docs/", .host = kDos, .attributes = kFolder},
                {.name = "Docs/report.txt", .data = "report", .host = kDos, .attributes = kArchive},
                {.name = "locked.txt",
                 .data = "locked",
                 .host = kDos,
                 .attributes = kArchive | kReadOnly},
                {.name = "shared.txt",
                 .data = "shared",
                 .host = kUnix,
                 .attributes = quint32(S_IFREG | 0666) << 16},
            })) > 0);
    out.close();

    const QString destination = tmp.filePath(QStringLiteral("out"));
    // The process umask is changed for the extraction. The scope guard puts it back on every exit,
    // including a failed QVERIFY.
    const mode_t previous = ::umask(mode_t(umask));
    const auto restoreUmask = qScopeGuard([previous] { ::umask(previous); });
    const TransferResult result = Archiver::Extract(zip, destination);
    QVERIFY2(result.ok(), qPrintable(result.error));
    // Three files: the folder entry is not counted.
    QCOMPARE(result.files, 3);
    QCOMPARE(modeOf(destination + QStringLiteral("/Docs")), folder);
    QCOMPARE(modeOf(destination + QStringLiteral("/Docs/report.txt")), file);
    QCOMPARE(modeOf(destination + QStringLiteral("/locked.txt")), readOnly);
    // Stored as 0666, and kept even where the umask would remove write bits.
    QCOMPARE(modeOf(destination + QStringLiteral("/shared.txt")), 0666);
}

QTEST_GUILESS_MAIN(TestZipDosModes)
#include "tst_zip_dos_modes.moc"
