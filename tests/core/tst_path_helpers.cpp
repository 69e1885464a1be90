/*
 * Table-driven checks of the ModFunction path helpers and of NullToText. Each row gives one path
 * and what adding and trimming a trailing '/', the parent, the extension and the file name must
 * give. NullToText is checked on empty, numeric, text and non-text QVariant values.
 */
#include "engine/path_helpers.h"

#include <QTest>

using namespace ModFunction;

class TestPathHelpers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void paths_data();
    void paths();
    void nullToText_data();
    void nullToText();
};

void TestPathHelpers::paths_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("added");
    QTest::addColumn<QString>("trimmed");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("fileName");

    // Adds one named row in column order.
    const auto row = [](const char* name, const QString& path, const QString& added,
                        const QString& trimmed, const QString& parent, const QString& extension,
                        const QString& fileName) {
        QTest::newRow(name) << path << added << trimmed << parent << extension << fileName;
    };
    // Converts from UTF-8, so the Chinese rows keep their text.
    const auto s = [](const char* text) {
        return QString::fromUtf8(text);
    };
    row("file in folder", s("/data/a.txt"), s("/data/a.txt/"), s("/data/a.txt"), s("/data"),
        s("txt"), s("a.txt"));
    // A path ending in '/' is its own parent and has no file name or extension.
    row("folder with separator", s("/data/"), s("/data/"), s("/data"), s("/data/"), {}, {});
    row("file in root", s("/a.txt"), s("/a.txt/"), s("/a.txt"), s("/"), s("txt"), s("a.txt"));
    // Root is unchanged by trimming and is its own parent.
    row("root", s("/"), s("/"), s("/"), s("/"), {}, {});
    // Trimming removes only one '/': "/data//" becomes "/data/".
    row("double separator", s("/data//"), s("/data//"), s("/data/"), s("/data//"), {}, {});
    // A bare name with no '/' is its own parent.
    row("bare name", s("a.txt"), s("a.txt/"), s("a.txt"), s("a.txt"), s("txt"), s("a.txt"));
    // A dot in a folder's name gives no extension to a file without one.
    row("dot only in folder", s("/my.data/readme"), s("/my.data/readme/"), s("/my.data/readme"),
        s("/my.data"), {}, s("readme"));
    row("two extensions", s("/x/archive.tar.gz"), s("/x/archive.tar.gz/"), s("/x/archive.tar.gz"),
        s("/x"), s("gz"), s("archive.tar.gz"));
    // A name ending in a dot has an empty extension.
    row("name ending in dot", s("/x/name."), s("/x/name./"), s("/x/name."), s("/x"), {},
        s("name."));
    // An empty path gains '/' when one is added; everything else stays empty.
    row("empty", {}, s("/"), {}, {}, {}, {});
    row("chinese and spaces", s("/home/张三/我的 文档/报告 1.doc"),
        s("/home/张三/我的 文档/报告 1.doc/"), s("/home/张三/我的 文档/报告 1.doc"),
        s("/home/张三/我的 文档"), s("doc"), s("报告 1.doc"));
}

void TestPathHelpers::paths()
{
    QFETCH(QString, path);
    QFETCH(QString, added);
    QFETCH(QString, trimmed);
    QFETCH(QString, parent);
    QFETCH(QString, extension);
    QFETCH(QString, fileName);

    QCOMPARE(PathAddBackslash(path), added);
    QCOMPARE(PathTrimBackslash(path), trimmed);
    QCOMPARE(PathParent(path), parent);
    QCOMPARE(PathExtension(path), extension);
    QCOMPARE(PathFileName(path), fileName);
}

void TestPathHelpers::nullToText_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("text");

    QTest::newRow("invalid") << QVariant() << QString();
    // A QVariant holding a null QString gives an empty text.
    QTest::newRow("null text") << QVariant(QMetaType::fromType<QString>()) << QString();
    QTest::newRow("number") << QVariant(5) << QStringLiteral("5");
    QTest::newRow("text") << QVariant(QStringLiteral("密码")) << QStringLiteral("密码");
    // A type with no text form gives an empty text rather than an error.
    QTest::newRow("no text form") << QVariant(QSizeF(1, 2)) << QString();
}

void TestPathHelpers::nullToText()
{
    QFETCH(QVariant, value);
    QFETCH(QString, text);
    QCOMPARE(NullToText(value), text);
}

QTEST_GUILESS_MAIN(TestPathHelpers)
#include "tst_path_helpers.moc"
