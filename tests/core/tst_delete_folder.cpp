/*
 * Tests DeleteFolder, which removes a folder tree and reports failure as a text in its result's
 * error field, empty on success. The tree may hold hidden entries, read-only files, folders
 * without write permission and a folder with mode 0. Links inside the tree must not be followed,
 * neither for removal nor for changing modes. A path that is itself a link, even with a trailing
 * slash, removes only the link. A missing or empty path gives "无效的文件夹名称:" followed by the path.
 */
#include "platform/delete_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

// Creates the parent folders first; a failed QVERIFY returns only from this helper but still marks
// the test as failed.
void makeFile(const QString& path, const QByteArray& content = "x")
{
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

void setMode(const QString& path, mode_t mode)
{
    QVERIFY(::chmod(QFile::encodeName(path).constData(), mode) == 0);
}

} // namespace

class TestDeleteFolder : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void removesWholeTree_data();
    void removesWholeTree();
    void linksAreNotFollowed();
    void pathThatIsALinkRemovesOnlyTheLink();
    void failure_data();
    void failure();
};

void TestDeleteFolder::removesWholeTree_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::newRow("plain") << QString();
    QTest::newRow("trailing slash") << QStringLiteral("/");
}

void TestDeleteFolder::removesWholeTree()
{
    QFETCH(QString, suffix);
    QTemporaryDir tmp;
    const QString root = tmp.filePath(QStringLiteral("备份 2024"));
    makeFile(root + QStringLiteral("/a.txt"));
    makeFile(root + QStringLiteral("/.hidden"));
    makeFile(root + QStringLiteral("/.隐藏目录/b.txt"));
    makeFile(root + QStringLiteral("/只读/c.txt"));
    makeFile(root + QStringLiteral("/只读/内层/d.txt"));
    makeFile(root + QStringLiteral("/locked/e.txt"));
    QVERIFY(QDir().mkpath(root + QStringLiteral("/empty/also empty")));
    // Read-only files, folders without write permission and a mode-0 folder all need their modes
    // changed before their contents can be removed.
    setMode(root + QStringLiteral("/a.txt"), 0444);
    setMode(root + QStringLiteral("/只读/c.txt"), 0444);
    setMode(root + QStringLiteral("/只读/内层"), 0555);
    setMode(root + QStringLiteral("/只读"), 0555);
    // Neither listable nor searchable for its owner.
    setMode(root + QStringLiteral("/locked"), 0);

    // The "trailing slash" row passes root + "/", which must remove the same tree.
    QCOMPARE(DeleteFolder(root + suffix).error, QString());
    QVERIFY(!QFileInfo::exists(root));
    // Only the named folder goes; its parent stays.
    QVERIFY(QFileInfo(tmp.path()).isDir());
}

void TestDeleteFolder::linksAreNotFollowed()
{
    QTemporaryDir tmp;
    const QString outside = tmp.filePath(QStringLiteral("outside"));
    makeFile(outside + QStringLiteral("/keep.txt"), "precious");
    // A 0555 folder cannot lose keep.txt; its mode is checked afterwards to confirm that no chmod
    // reached it through a link.
    setMode(outside, 0555);
    const QString root = tmp.filePath(QStringLiteral("tree"));
    QVERIFY(QDir().mkpath(root + QStringLiteral("/sub")));
    QVERIFY(QFile::link(outside, root + QStringLiteral("/sub/to folder")));
    QVERIFY(QFile::link(outside + QStringLiteral("/keep.txt"), root + QStringLiteral("/to file")));
    // A dangling link must be removed as well, even though nothing stands behind it.
    QVERIFY(QFile::link(QStringLiteral("/nowhere"), root + QStringLiteral("/dangling")));

    QCOMPARE(DeleteFolder(root).error, QString());
    QVERIFY(!QFileInfo::exists(root));
    QFile kept(outside + QStringLiteral("/keep.txt"));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("precious"));
    struct stat st;
    QVERIFY(::stat(QFile::encodeName(outside).constData(), &st) == 0);
    // The mode is restored before the comparison so that cleanup can delete the folder even if the
    // check fails.
    setMode(outside, 0755);
    QCOMPARE(st.st_mode & 07777, 0555u);
}

void TestDeleteFolder::pathThatIsALinkRemovesOnlyTheLink()
{
    QTemporaryDir tmp;
    const QString real = tmp.filePath(QStringLiteral("real"));
    makeFile(real + QStringLiteral("/keep.txt"));
    const QString link = tmp.filePath(QStringLiteral("link"));
    QVERIFY(QFile::link(real, link));

    // A trailing slash usually makes path resolution follow a link; here only the link itself may
    // be removed, and the real folder's contents must stay.
    QCOMPARE(DeleteFolder(link + u'/').error, QString());
    QVERIFY(!QFileInfo(link).isSymLink());
    QVERIFY(QFileInfo::exists(real + QStringLiteral("/keep.txt")));
}

void TestDeleteFolder::failure_data()
{
    QTest::addColumn<QString>("relative");
    QTest::newRow("missing") << QStringLiteral("没有这个/文件夹");
    QTest::newRow("missing with slash") << QStringLiteral("gone/");
    QTest::newRow("empty path") << QString();
}

void TestDeleteFolder::failure()
{
    QFETCH(QString, relative);
    QTemporaryDir tmp;
    // A null relative path gives an empty path rather than the temporary folder itself.
    const QString path = relative.isNull() ? QString() : tmp.path() + u'/' + relative;
    QCOMPARE(DeleteFolder(path).error, QStringLiteral("无效的文件夹名称:") + path);
}

QTEST_GUILESS_MAIN(TestDeleteFolder)
#include "tst_delete_folder.moc"
