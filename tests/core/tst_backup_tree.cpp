#include "as_nobody.h"
#include "byte_tree.h"
#include "platform/archiver.h"
#include "platform/backup_tree.h"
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

// 中文 in GBK: no UTF-8.
const QByteArray GbkName = QByteArray("\xd6\xd0\xce\xc4.txt");
constexpr qint64 Mtime = 1700000000;

// A node as the rows write it: "d 子", "f a.txt 3", "l link".
QByteArray shown(const BackupNode& node)
{
    if (node.folder)
        return "d " + node.name;
    if (node.link)
        return "l " + node.name;
    return "f " + node.name + ' ' + QByteArray::number(node.size);
}

Parts partsOf(const QByteArray& path)
{
    return path.isEmpty() ? Parts() : path.split('/');
}

} // namespace

// A backup's contents, a folder at a time, as the history window shows them: a copy
// folder read from disk without following links, an archive's directory below its top
// folder with the folders its paths imply, a file copy as its one file.
class TestBackupTree : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void children_data();
    void children();
    void refused_data();
    void refused();
    void timesAndSizes();
    void unreadableFolder();

private:
    QString path(const QString& name) const { return m_dir->filePath(name); }
    struct Backup
    {
        QString path;
        bool archive = false;
    };
    Backup backup(const QString& kind) const;

    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestBackupTree::cleanup()
{
    // QDir can't remove a name that is no UTF-8.
    ByteTree::remove(QFile::encodeName(m_dir->path()));
}

void TestBackupTree::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // A copy folder: files, folders, a name in GBK, a link to a folder inside it.
    const QString copy = path(QStringLiteral("copy"));
    QVERIFY(writeFile(copy + QStringLiteral("/a.txt"), "aaa"));
    QVERIFY(writeFile(copy + QStringLiteral("/子/b.txt"), "bb"));
    QVERIFY(writeFile(copy + QStringLiteral("/子/深/c.txt"), "c"));
    QVERIFY(QDir().mkpath(copy + QStringLiteral("/空")));
    QVERIFY(ByteTree::make(QFile::encodeName(copy), GbkName, "gbk!"));
    QVERIFY(QFile::link(QStringLiteral("子"), copy + QStringLiteral("/link")));
    const QByteArray a = QFile::encodeName(copy + QStringLiteral("/a.txt"));
    const utimbuf times{Mtime, Mtime};
    QCOMPARE(::utime(a.constData(), &times), 0);
    // A file copy, named by its date.
    QVERIFY(writeFile(path(QStringLiteral("2024-03-05 10_00_00.doc")), "report"));
    // ZIPs of a folder task and of a file task, as backups make them.
    QVERIFY(writeFile(path(QStringLiteral("源/Docs/一.txt")), "1"));
    QVERIFY(writeFile(path(QStringLiteral("源/Docs/子/二.txt")), "22"));
    QVERIFY(writeFile(path(QStringLiteral("源/report.doc")), "report"));
    QVERIFY(
        Archiver::PackZip(path(QStringLiteral("源/Docs")), path(QStringLiteral("docs.zip"))).ok());
    QVERIFY(
        Archiver::PackZip(path(QStringLiteral("源/report.doc")), path(QStringLiteral("file.zip")))
            .ok());
    // A ZIP of another program that has no entries for its folders.
    QFile implied(path(QStringLiteral("implied.zip")));
    QVERIFY(implied.open(QIODevice::WriteOnly));
    implied.write(ZipFixtures::handMade({{.name = "Docs/x/y/z.txt", .data = "zzz"},
                                         {.name = "Docs/a.txt", .data = "a"},
                                         {.name = "Docs/x/w.txt", .data = "ww"}}));
}

TestBackupTree::Backup TestBackupTree::backup(const QString& kind) const
{
    if (kind == u"copy")
        return {path(QStringLiteral("copy")), false};
    if (kind == u"file copy")
        return {path(QStringLiteral("2024-03-05 10_00_00.doc")), false};
    return {path(kind + QStringLiteral(".zip")), true};
}

void TestBackupTree::children_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("folder");
    QTest::addColumn<QList<QByteArray>>("expected");

    // Folders first, then by name bytes; the link is listed, not followed.
    QTest::newRow("copy, top") << "copy" << QByteArray()
                               << QList<QByteArray>{"d 子", "d 空", "f a.txt 3", "l link",
                                                    "f " + GbkName + " 4"};
    QTest::newRow("copy, subfolder")
        << "copy" << QByteArray("子") << QList<QByteArray>{"d 深", "f b.txt 2"};
    QTest::newRow("copy, empty folder") << "copy" << QByteArray("空") << QList<QByteArray>{};
    QTest::newRow("file copy") << "file copy" << QByteArray()
                               << QList<QByteArray>{"f report.doc 6"};
    // A folder task's zip is shown below its one top folder.
    QTest::newRow("zip of a folder")
        << "docs" << QByteArray() << QList<QByteArray>{"d 子", "f 一.txt 1"};
    QTest::newRow("zip of a folder, subfolder")
        << "docs" << QByteArray("子") << QList<QByteArray>{"f 二.txt 2"};
    QTest::newRow("zip of a file") << "file" << QByteArray() << QList<QByteArray>{"f report.doc 6"};
    QTest::newRow("implied folders, top")
        << "implied" << QByteArray() << QList<QByteArray>{"d x", "f a.txt 1"};
    QTest::newRow("implied folders, one down")
        << "implied" << QByteArray("x") << QList<QByteArray>{"d y", "f w.txt 2"};
    QTest::newRow("implied folders, two down")
        << "implied" << QByteArray("x/y") << QList<QByteArray>{"f z.txt 3"};
}

void TestBackupTree::children()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, folder);
    QFETCH(QList<QByteArray>, expected);

    const Backup at = backup(kind);
    const Result<BackupTree> tree = BackupTree::open(at.path, at.archive, "report.doc");
    QVERIFY2(tree.ok(), qPrintable(tree.error));
    const Result<QList<BackupNode>> nodes = tree.value.children(partsOf(folder));
    QVERIFY2(nodes.ok(), qPrintable(nodes.error));
    QList<QByteArray> names;
    for (const BackupNode& node : nodes.value)
        names.append(shown(node));
    QCOMPARE(names, expected);
}

void TestBackupTree::refused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("folder");
    QTest::addColumn<QString>("error"); // %1: the backup

    const QString missing = QStringLiteral("备份“%1”中没有“%2”");
    const QString notFolder = QStringLiteral("备份“%1”中的“%2”不是文件夹");
    QTest::newRow("copy, missing") << "copy" << QByteArray("无") << missing.arg(u"%1", u"无");
    QTest::newRow("copy, missing below")
        << "copy" << QByteArray("子/无/x") << missing.arg(u"%1", u"子/无");
    QTest::newRow("copy, a file") << "copy" << QByteArray("a.txt")
                                  << notFolder.arg(u"%1", u"a.txt");
    // A link to a folder inside the copy is never gone through.
    QTest::newRow("copy, through a link")
        << "copy" << QByteArray("link") << notFolder.arg(u"%1", u"link");
    QTest::newRow("file copy, below")
        << "file copy" << QByteArray("report.doc") << missing.arg(u"%1", u"report.doc");
    QTest::newRow("zip, missing") << "docs" << QByteArray("无") << missing.arg(u"%1", u"无");
    QTest::newRow("zip, a file") << "docs" << QByteArray("一.txt")
                                 << notFolder.arg(u"%1", u"一.txt");
    QTest::newRow("zip, the top folder's own name")
        << "docs" << QByteArray("Docs") << missing.arg(u"%1", u"Docs");
}

void TestBackupTree::refused()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, folder);
    QFETCH(QString, error);

    const Backup at = backup(kind);
    const Result<BackupTree> tree = BackupTree::open(at.path, at.archive, "report.doc");
    QVERIFY2(tree.ok(), qPrintable(tree.error));
    const Result<QList<BackupNode>> nodes = tree.value.children(partsOf(folder));
    QCOMPARE(nodes.error, error.arg(at.path));

    // A backup that isn't there can't be opened.
    const QString gone = path(QStringLiteral("gone"));
    const Result<BackupTree> none = BackupTree::open(gone, at.archive, "report.doc");
    QVERIFY(!none.ok());
    QVERIFY2(none.error.contains(gone), qPrintable(none.error));
}

void TestBackupTree::timesAndSizes()
{
    const Result<BackupTree> copy = BackupTree::open(path(QStringLiteral("copy")), false, {});
    QVERIFY(copy.ok());
    const QList<BackupNode> top = copy.value.children({}).value;
    QCOMPARE(top.size(), 5);
    QCOMPARE(top[2].name, QByteArray("a.txt"));
    QCOMPARE(top[2].mtime, std::optional<qint64>(Mtime));
    // The link's own size, the length of what it points to.
    QCOMPARE(top[3].size, quint64(3));

    const Result<BackupTree> zip = BackupTree::open(path(QStringLiteral("docs.zip")), true, {});
    QVERIFY(zip.ok());
    const QList<BackupNode> inZip = zip.value.children({}).value;
    QCOMPARE(inZip.size(), 2);
    struct stat st;
    QCOMPARE(::stat(QFile::encodeName(path(QStringLiteral("源/Docs/一.txt"))).constData(), &st), 0);
    QCOMPARE(inZip[1].mtime, std::optional<qint64>(st.st_mtim.tv_sec));
}

void TestBackupTree::unreadableFolder()
{
    if (RerunAsNobody())
        return;
    const QString folder = path(QStringLiteral("copy/子"));
    QVERIFY(QFile::setPermissions(folder, QFileDevice::Permissions()));
    const Result<BackupTree> tree = BackupTree::open(path(QStringLiteral("copy")), false, {});
    QVERIFY(tree.ok());
    const Result<QList<BackupNode>> nodes = tree.value.children({"子"});
    QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ExeOwner));
    QCOMPARE(nodes.error, QStringLiteral("无法打开文件夹“%1”：没有访问权限").arg(folder));
    // What can be read still is.
    QCOMPARE(tree.value.children({}).value.size(), 5);
}

QTEST_GUILESS_MAIN(TestBackupTree)
#include "tst_backup_tree.moc"
