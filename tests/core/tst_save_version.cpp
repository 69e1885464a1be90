/*
 * Tests SaveVersionAs, which writes one file out of a backup to a chosen destination, against
 * every kind of backup this code makes or reads: a folder copy, a single-file copy, zips packed by
 * Archiver, a hand-made zip with only implied folders, a zip holding a symlink, a zip with one
 * damaged stored member and a RAR 4 archive built here byte by byte. init lays all of these out in
 * a fresh temporary folder and writes Previous at the destination. Successful saves must replace
 * it with the right content and permission bits; refusals, cancellation and an unwritable folder
 * must leave Previous as it was and nothing else in the folder.
 */
#include "as_nobody.h"
#include "platform/archiver.h"
#include "platform/save_version.h"
#include "test_bytes.h"
#include "tree_snapshot.h"
#include "zip_fixtures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <utime.h>

namespace {

using Parts = RestoreSelection::Parts;

// Set as the modification time of copy/子/a.txt in init; the copy row of saves expects the saved
// file to carry it.
constexpr qint64 Mtime = 1700000000;
const QByteArray Previous = "the file that was there";

mode_t currentUmask()
{
    // umask can only be read by setting it, so 022 is set for a moment and the previous mask put
    // straight back and returned.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

template <typename T> QByteArray le(T value)
{
    // The result is sizeof(T) bytes long, so each field's width follows its type: quint8 gives one
    // byte, quint16 two, quint32 four.
    QByteArray bytes(sizeof(value), '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

// A RAR 4 block: the low half of the CRC-32 of the rest, then the rest.
QByteArray rar4Block(const QByteArray& body)
{
    return le(quint16(crc32(body))) + body;
}

// A RAR 4 archive from Unix of stored files, each holding "data of <name>".
QByteArray makeRar4(const QList<QByteArray>& names)
{
    // The third field of each block equals the block's whole length with its 2 CRC bytes: 13 =
    // 2+1+2+2+6 for the first block, 7 for the last, and 32 plus the name length for a file block,
    // whose fields before the name add up to 32 bytes.
    QByteArray rar =
        QByteArray("Rar!\x1a\x07\x00", 7) +
        rar4Block(le(quint8(0x73)) + le(quint16(0)) + le(quint16(13)) + QByteArray(6, '\0'));
    for (const QByteArray& name : names) {
        const QByteArray data = "data of " + name;
        // Both 32-bit size fields carry data.size() and the data follows its block unchanged, with
        // its CRC-32 in the header for the reader to check.
        rar +=
            rar4Block(le(quint8(0x74)) + le(quint16(0x8000)) + le(quint16(32 + name.size())) +
                      le(quint32(data.size())) + le(quint32(data.size())) + le(quint8(3)) +
                      le(crc32(data)) + le(quint32(0x5a8e3100)) + le(quint8(29)) +
                      le(quint8(0x30)) + le(quint16(name.size())) + le(quint32(0100644)) + name) +
            data;
    }
    return rar + rar4Block(le(quint8(0x7b)) + le(quint16(0x4000)) + le(quint16(7)));
}

struct stat statOf(const QString& path)
{
    // The name goes through QFile::encodeName so that non-ASCII paths such as out/保存.txt reach the
    // system call in the file system's encoding.
    struct stat st = {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st;
}

} // namespace

// One old version of a file saved under a name the user chose: written beside it under a
// temporary name, checked, then renamed over it; on any failure nothing is left and what
// was there stays.
class TestSaveVersion : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void saves_data();
    void saves();
    void refused_data();
    void refused();
    void cancelled();
    void unwritableFolder();

private:
    QString path(const QString& name) const { return m_dir->filePath(name); }
    QString backup(const QString& kind, bool* archive) const;
    QString destination() const { return path(QStringLiteral("out/保存.txt")); }
    // Only the destination is in its folder, with `content`.
    void checkOnlyDestination(const QByteArray& content) const;

    // Replaced in every init; the unique_ptr frees the previous test's folder then.
    std::unique_ptr<QTemporaryDir> m_dir;
    // 200000 bytes of text packed into docs.zip as 子/二.txt; the deflated row of saves expects it
    // back whole.
    QByteArray m_text;
};

void TestSaveVersion::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_text = textBytes(200000);
    const QString copy = path(QStringLiteral("copy"));
    QVERIFY(writeFile(copy + QStringLiteral("/子/a.txt"), "old version"));
    // Owner read and write plus group read is 0640, the mode the copy row of saves expects.
    QVERIFY(QFile::setPermissions(copy + QStringLiteral("/子/a.txt"), QFileDevice::ReadOwner |
                                                                          QFileDevice::WriteOwner |
                                                                          QFileDevice::ReadGroup));
    const utimbuf times{Mtime, Mtime};
    // Both the access and the modification time become Mtime.
    QCOMPARE(::utime(QFile::encodeName(copy + QStringLiteral("/子/a.txt")).constData(), &times), 0);
    // The empty folder 子/深 and the link 子/link to a.txt give the folder, link and through-a-link
    // refusals of the copy.
    QVERIFY(QDir().mkpath(copy + QStringLiteral("/子/深")));
    QVERIFY(QFile::link(QStringLiteral("a.txt"), copy + QStringLiteral("/子/link")));
    QVERIFY(writeFile(path(QStringLiteral("2024-03-05 10_00_00.doc")), "report"));

    QVERIFY(writeFile(path(QStringLiteral("源/Docs/一.txt")), "one"));
    QVERIFY(writeFile(path(QStringLiteral("源/Docs/子/二.txt")), m_text));
    QVERIFY(writeFile(path(QStringLiteral("源/report.doc")), "report"));
    // Packed from 源/Docs, so members are named Docs/…; the rows of saves ask for paths below that
    // first part, such as 一.txt.
    QVERIFY(
        Archiver::PackZip(path(QStringLiteral("源/Docs")), path(QStringLiteral("docs.zip"))).ok());
    QVERIFY(
        Archiver::PackZip(path(QStringLiteral("源/report.doc")), path(QStringLiteral("file.zip")))
            .ok());
    // Only file members are written, so x exists only as a prefix of Docs/x/y.txt; refused still
    // expects it to be taken for a folder.
    QVERIFY(writeFile(path(QStringLiteral("implied.zip")),
                      ZipFixtures::handMade({{.name = "Docs/x/y.txt", .data = "yy"},
                                             {.name = "Docs/z.txt", .data = "z"}})));
    QVERIFY(writeFile(
        path(QStringLiteral("link.zip")),
        ZipFixtures::crafted(m_dir->path(), {{"Docs/link", S_IFLNK | 0777, 0, 0, 5}}, "a.txt")));
    // The stored "one" with a byte of its data flipped: its CRC no longer matches.
    const QByteArray zip = readFile(path(QStringLiteral("docs.zip")));
    // Method 0 is checked so one.data is the file's own bytes; flipping one of them changes the
    // content without breaking the archive's layout, and the CRC mismatch row expects the damage
    // to be reported.
    const ZipFixtures::Member one = ZipFixtures::members(zip).value("Docs/一.txt");
    QCOMPARE(one.method, quint16(0));
    QVERIFY(writeFile(path(QStringLiteral("damaged.zip")), ZipFixtures::flipped(zip, one.data)));
    // Only file blocks, so 子 is a folder only by the prefix of Docs/子/b.txt, which the rar folder
    // row relies on.
    const QByteArray rar = makeRar4({"Docs/a.txt", "Docs/子/b.txt"});
    QVERIFY(writeFile(path(QStringLiteral("docs.rar")), rar));

    // Every test checks afterwards whether this content survived or was replaced.
    QVERIFY(writeFile(destination(), Previous));
}

QString TestSaveVersion::backup(const QString& kind, bool* archive) const
{
    *archive = kind.endsWith(u".zip") || kind.endsWith(u".rar");
    return path(kind);
}

void TestSaveVersion::checkOnlyDestination(const QByteArray& content) const
{
    QCOMPARE(entryNames(path(QStringLiteral("out"))), QStringList{QStringLiteral("保存.txt")});
    QCOMPARE(readFile(destination()), content);
}

void TestSaveVersion::saves_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("content"); // "text": the long text
    // The expected bits are mode & ~umask: with a umask of 022, 0666 becomes 0644 and 0640 stays
    // 0640.
    QTest::addColumn<int>("mode");           // before the umask

    QTest::newRow("copy") << "copy" << QByteArray("子/a.txt") << QByteArray("old version") << 0640;
    // The single-file copy is asked for under the backed-up file's own name, not the dated name it
    // is stored under.
    QTest::newRow("file copy") << "2024-03-05 10_00_00.doc" << QByteArray("report.doc")
                               << QByteArray("report") << 0666;
    QTest::newRow("zip of a folder, stored")
        << "docs.zip" << QByteArray("一.txt") << QByteArray("one") << 0666;
    QTest::newRow("zip of a folder, deflated")
        << "docs.zip" << QByteArray("子/二.txt") << QByteArray("text") << 0666;
    QTest::newRow("zip of a file")
        << "file.zip" << QByteArray("report.doc") << QByteArray("report") << 0666;
    QTest::newRow("zip of another program")
        << "implied.zip" << QByteArray("x/y.txt") << QByteArray("yy") << 0644;
    QTest::newRow("rar") << "docs.rar" << QByteArray("子/b.txt")
                         << QByteArray("data of Docs/子/b.txt") << 0644;
}

void TestSaveVersion::saves()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, content);
    QFETCH(int, mode);
    // The data table holds the marker "text"; the long text itself is swapped in here.
    if (content == "text")
        content = m_text;

    bool archive = false;
    const QString from = backup(kind, &archive);
    // The path is given as segments, e.g. "子/a.txt" becomes {"子", "a.txt"}.
    const Status saved = SaveVersionAs(from, archive, path.split('/'), destination());
    QVERIFY2(saved.ok(), qPrintable(saved.error));
    // In the place of the file that was there, no temporary left.
    checkOnlyDestination(content);
    const struct stat st = statOf(destination());
    // Only the permission bits are compared, masked by the umask in force, so the test holds under
    // any umask.
    QCOMPARE(st.st_mode & 0777, mode_t(mode) & ~currentUmask());
    if (kind == u"copy")
        QCOMPARE(qint64(st.st_mtim.tv_sec), Mtime);
}

void TestSaveVersion::refused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("path");
    // Each row's message is compared as a prefix; missing.arg(u"%1", u"子/无") fills only %2 and
    // leaves %1 for refused to fill with the backup's path.
    QTest::addColumn<QString>("error"); // how it begins; %1: the backup

    const QString folder = QStringLiteral("“%1”是文件夹：另存为只能保存一个文件");
    const QString link = QStringLiteral("“%1”是符号链接，不能另存为");
    const QString missing = QStringLiteral("备份“%1”中没有“%2”");
    QTest::newRow("copy, a folder") << "copy" << QByteArray("子/深") << folder.arg(u"子/深");
    QTest::newRow("copy, a link") << "copy" << QByteArray("子/link") << link.arg(u"子/link");
    QTest::newRow("copy, missing") << "copy" << QByteArray("子/无") << missing.arg(u"%1", u"子/无");
    QTest::newRow("copy, through a link")
        << "copy" << QByteArray("子/link/x") << missing.arg(u"%1", u"子/link/x");
    QTest::newRow("file copy, a path below")
        << "2024-03-05 10_00_00.doc" << QByteArray("a/b") << missing.arg(u"%1", u"a/b");
    QTest::newRow("zip, a folder") << "docs.zip" << QByteArray("子") << folder.arg(u"子");
    QTest::newRow("zip, an implied folder") << "implied.zip" << QByteArray("x") << folder.arg(u"x");
    QTest::newRow("zip, missing") << "docs.zip" << QByteArray("无") << missing.arg(u"%1", u"无");
    QTest::newRow("zip, a link") << "link.zip" << QByteArray("link") << link.arg(u"link");
    QTest::newRow("rar, a folder") << "docs.rar" << QByteArray("子") << folder.arg(u"子");
    QTest::newRow("zip, CRC mismatch")
        << "damaged.zip" << QByteArray("一.txt") << QStringLiteral("备份“%1”中的“一.txt”已损坏：");
}

void TestSaveVersion::refused()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, path);
    QFETCH(QString, error);

    bool archive = false;
    const QString from = backup(kind, &archive);
    const Status saved = SaveVersionAs(from, archive, path.split('/'), destination());
    // Rows whose message has no %1 left, such as folder.arg(u"子/深"), are compared as they are.
    if (error.contains(u"%1"))
        error = error.arg(from);
    QVERIFY2(saved.error.startsWith(error), qPrintable(saved.error));
    checkOnlyDestination(Previous);

    // Nothing there before: nothing there after.
    QVERIFY(QFile::remove(destination()));
    QVERIFY(!SaveVersionAs(from, archive, path.split('/'), destination()).ok());
    // this-> is needed because the QByteArray fetched above shadows the member function path.
    QCOMPARE(entryNames(this->path(QStringLiteral("out"))), QStringList());
}

void TestSaveVersion::cancelled()
{
    // Already set before the call, so the save must stop before replacing anything, with exactly
    // this message.
    const std::atomic<bool> cancel = true;
    const Status saved = SaveVersionAs(path(QStringLiteral("docs.zip")), true, {"子", "二.txt"},
                                       destination(), &cancel);
    QCOMPARE(saved.error, QStringLiteral("另存为已取消"));
    checkOnlyDestination(Previous);
}

void TestSaveVersion::unwritableFolder()
{
    // When RerunAsNobody returns true this run ends here without checking anything.
    if (RerunAsNobody())
        return;
    const QString out = path(QStringLiteral("out"));
    // Read and search for the owner only: the folder can be listed but nothing can be created in
    // it.
    QVERIFY(QFile::setPermissions(out, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    const Status saved =
        SaveVersionAs(path(QStringLiteral("copy")), false, {"子", "a.txt"}, destination());
    // Write permission is given back before any comparison, so a failing check does not leave a
    // folder the temporary directory cannot remove.
    QVERIFY(QFile::setPermissions(out, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                           QFileDevice::ExeOwner));
    QCOMPARE(saved.error, QStringLiteral("无法在“%1”中创建文件：没有访问权限").arg(out));
    checkOnlyDestination(Previous);
}

QTEST_GUILESS_MAIN(TestSaveVersion)
#include "tst_save_version.moc"
