/*
 * Tests CreatePath, which makes every missing folder level of a path and reports failure as a text
 * in its result's error field, empty on success. The tests check four cases. An existing folder or
 * file at the path is left with its type, mode and content. Missing levels below an existing one
 * are made even when the path has doubled or trailing separators. A level that is a file stops
 * creation. A folder without write permission stops it with an error naming the first level that
 * could not be made.
 */
#include "platform/create_path.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

class TestCreatePath : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void existingPathIsLeftAlone_data();
    void existingPathIsLeftAlone();
    void createsMissingLevels_data();
    void createsMissingLevels();
    void levelThatIsAFile();
    void noPermission();
};

void TestCreatePath::existingPathIsLeftAlone_data()
{
    QTest::addColumn<bool>("isFile");
    QTest::newRow("folder") << false;
    QTest::newRow("file") << true;
}

void TestCreatePath::existingPathIsLeftAlone()
{
    QFETCH(bool, isFile);
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("there"));
    if (isFile) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("data");
    } else {
        QVERIFY(QDir().mkdir(path));
    }
    const QByteArray native = QFile::encodeName(path);
    // Mode 0500 makes any recreation or change of mode visible in the stat below.
    QVERIFY(::chmod(native.constData(), 0500) == 0);

    QCOMPARE(CreatePath(path).error, QString());
    struct stat st;
    QVERIFY(::stat(native.constData(), &st) == 0);
    QCOMPARE(S_ISREG(st.st_mode), isFile);
    // Masking with 07777 compares only the permission bits, not the file type.
    QCOMPARE(st.st_mode & 07777, 0500u);
    if (isFile)
        QCOMPARE(st.st_size, 4);
}

void TestCreatePath::createsMissingLevels_data()
{
    QTest::addColumn<QString>("relative");
    QTest::addColumn<QString>("expected");
    const auto s = [](const char* text) {
        return QString::fromUtf8(text);
    };
    QTest::newRow("nested") << s("existing/a/b/c") << s("existing/a/b/c");
    // A trailing slash and doubled separators must yield the same folder as the clean path.
    QTest::newRow("trailing slash") << s("existing/a/b/") << s("existing/a/b");
    QTest::newRow("doubled separators") << s("existing//a///b") << s("existing/a/b");
    QTest::newRow("chinese and spaces")
        << s("我的 文档/备份 2024/第 1 次") << s("我的 文档/备份 2024/第 1 次");
    QTest::newRow("one level") << s("new") << s("new");
}

void TestCreatePath::createsMissingLevels()
{
    QFETCH(QString, relative);
    QFETCH(QString, expected);
    QTemporaryDir tmp;
    // An existing level keeps what it holds.
    QVERIFY(QDir().mkdir(tmp.filePath(QStringLiteral("existing"))));
    QFile keep(tmp.filePath(QStringLiteral("existing/keep.txt")));
    QVERIFY(keep.open(QIODevice::WriteOnly));
    keep.close();

    QCOMPARE(CreatePath(tmp.path() + u'/' + relative).error, QString());
    QVERIFY(QFileInfo(tmp.filePath(expected)).isDir());
    QVERIFY(keep.exists());
}

void TestCreatePath::levelThatIsAFile()
{
    QTemporaryDir tmp;
    const QString file = tmp.filePath(QStringLiteral("报告.txt"));
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();

    // The error names the file that stands where a folder is needed, not the deeper levels, and
    // the file stays a file.
    const QString error = CreatePath(file + QStringLiteral("/sub/deeper")).error;
    QCOMPARE(error, QStringLiteral("无法创建文件夹“%1”：已存在同名的文件或文件夹").arg(file));
    QVERIFY(QFileInfo(file).isFile());
}

void TestCreatePath::noPermission()
{
    // Root ignores permission bits, so the locked folder would not stop it.
    if (geteuid() == 0)
        QSKIP("root may create folders anywhere");
    QTemporaryDir tmp;
    const QString locked = tmp.filePath(QStringLiteral("locked"));
    QVERIFY(QDir().mkdir(locked));
    QVERIFY(::chmod(QFile::encodeName(locked).constData(), 0555) == 0);

    const QString error = CreatePath(locked + QStringLiteral("/a/b")).error;
    ::chmod(QFile::encodeName(locked).constData(), 0755);
    // The error names locked/a, the first level that could not be made.
    QCOMPARE(error, QStringLiteral("无法创建文件夹“%1/a”：没有访问权限").arg(locked));
}

QTEST_GUILESS_MAIN(TestCreatePath)
#include "tst_create_path.moc"
