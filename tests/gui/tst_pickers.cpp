/*
 * Tests the file and folder pickers. Most cases install a picker handler that records each
 * PickerRequest and returns a preset answer, so no dialog appears. They then check how the filter
 * string, initial value and title become the request, and how the answer comes back. One case
 * removes the handler so the real QFileDialog opens; a timer started before the call inspects that
 * modal dialog from inside its event loop and cancels it. init installs the recording handler
 * before every test and cleanup removes it, so each test starts with a fresh one.
 */
#include "dialogs/pickers.h"
#include "find_child.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// What the shown file picker offered: its list of types and the files it lists.
struct Shown
{
    QStringList types;
    QStringList files;
};

// Waits in the shown picker until it lists as many files as expected (or gives up),
// notes what it shows, and cancels.
void inspectThenCancel(const QString& folder, qsizetype expected, Shown& shown)
{
    // activeModalWidget is null until BrowseForFile has shown the dialog, so the check retries
    // every 10 ms. The lambda copies folder and expected but takes shown by reference. That
    // reference stays valid because the test is blocked inside BrowseForFile until the dialog is
    // rejected.
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog) {
        QTimer::singleShot(10, [=, &shown] { inspectThenCancel(folder, expected, shown); });
        return;
    }
    // The type names are read from the dialog's own combo box, so they are the text as the dialog
    // presents it rather than what was passed in.
    const auto* types = child<QComboBox>(dialog, "fileTypeCombo");
    for (int i = 0; i < types->count(); ++i)
        shown.types << types->itemText(i);
    // QFileSystemModel fills in rows asynchronously; the rows under the folder's index are the
    // files the dialog currently lists.
    const auto* model = dialog->findChild<QFileSystemModel*>();
    const QModelIndex parent = model->index(folder);
    // Too few files then shows in the comparison.
    if (QTest::qWaitFor([&] { return model->rowCount(parent) >= expected; }))
        QTest::qWait(50); // a name that should be filtered out may still come
    // Names are read after the wait whether or not the expected count was reached. Sorting removes
    // the model's order from the comparison: by code unit, README comes before a.zip, which comes
    // before 说明.txt, as in the expected list.
    for (int row = 0; row < model->rowCount(parent); ++row)
        shown.files << model->fileName(model->index(row, 0, parent));
    shown.files.sort();
    // Rejecting ends the modal loop, so BrowseForFile returns and gives back its initial value as
    // for any cancel.
    dialog->reject();
}

} // namespace

// Each slot runs between init and cleanup. m_requests collects every request the recording handler
// saw, and m_answer is what the handler returns; an empty answer stands for a cancelled picker.
class TestPickers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void filterTranslation_data();
    void filterTranslation();
    void shownPickerReadsAsGivenAndMatches_data();
    void shownPickerReadsAsGivenAndMatches();
    void fileOpensInTheParentFolder_data();
    void fileOpensInTheParentFolder();
    void fileCancelGivesBackTheInitialValue();
    void folderInitialFolder();
    void folderResult_data();
    void folderResult();

private:
    QList<PickerRequest> m_requests;
    QString m_answer;
};

void TestPickers::init()
{
    // Both are cleared before the handler is set, so each test starts with no requests and an
    // empty answer.
    m_requests.clear();
    m_answer.clear();
    setPickerHandler([this](const PickerRequest& request) {
        m_requests << request;
        return m_answer;
    });
}

void TestPickers::cleanup()
{
    // An empty handler brings back the real dialogs for whatever runs after.
    setPickerHandler({});
}

void TestPickers::filterTranslation_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QStringList>("patterns");

    // In the NUL-separated form a description is paired with a pattern list; a lone description is
    // also accepted. The description is kept as written, ';' between patterns becomes a space and
    // '*.*' becomes '*'. For example, "*.zip;*.rar" becomes "*.zip *.rar".
    const QChar nul(u'\0');
    QTest::newRow("restore: description repeats its pattern")
        << QStringLiteral("备份文件 (*.zip)") + nul + QStringLiteral("*.zip") + nul
        << QStringList{QStringLiteral("备份文件 (*.zip)")} << QStringList{QStringLiteral("*.zip")};
    QTest::newRow("description without pattern list")
        << QStringLiteral("压缩包") + nul + QStringLiteral("*.zip") + nul
        << QStringList{QStringLiteral("压缩包")} << QStringList{QStringLiteral("*.zip")};
    // With no NUL, the patterns come from the parentheses in the description, and a description
    // without parentheses matches every file.
    QTest::newRow("editor: description alone")
        << QStringLiteral("所有文件(*.*)") << QStringList{QStringLiteral("所有文件(*.*)")}
        << QStringList{QStringLiteral("*")};
    QTest::newRow("description alone, NUL-ended")
        << QStringLiteral("所有文件(*.*)") + nul + nul
        << QStringList{QStringLiteral("所有文件(*.*)")} << QStringList{QStringLiteral("*")};
    QTest::newRow("description alone names its patterns")
        << QStringLiteral("压缩包(*.zip;*.rar)")
        << QStringList{QStringLiteral("压缩包(*.zip;*.rar)")}
        << QStringList{QStringLiteral("*.zip *.rar")};
    QTest::newRow("description alone without list")
        << QStringLiteral("任意文件") << QStringList{QStringLiteral("任意文件")}
        << QStringList{QStringLiteral("*")};
    QTest::newRow("all files pattern")
        << QStringLiteral("所有文件") + nul + QStringLiteral("*.*") + nul
        << QStringList{QStringLiteral("所有文件")} << QStringList{QStringLiteral("*")};
    QTest::newRow("all files, repeated in description")
        << QStringLiteral("所有文件 (*.*)") + nul + QStringLiteral("*.*") + nul
        << QStringList{QStringLiteral("所有文件 (*.*)")} << QStringList{QStringLiteral("*")};
    QTest::newRow("several patterns")
        << QStringLiteral("压缩包") + nul + QStringLiteral("*.zip;*.rar") + nul
        << QStringList{QStringLiteral("压缩包")} << QStringList{QStringLiteral("*.zip *.rar")};
    QTest::newRow("several patterns, repeated in description")
        << QStringLiteral("压缩包 (*.zip;*.rar)") + nul + QStringLiteral("*.zip;*.rar") + nul
        << QStringList{QStringLiteral("压缩包 (*.zip;*.rar)")}
        << QStringList{QStringLiteral("*.zip *.rar")};
    // Two pairs followed by a double NUL give two entries in order; the second pair's '*.*' still
    // becomes '*'.
    QTest::newRow("two entries") << QStringLiteral("备份文件 (*.rar)") + nul +
                                        QStringLiteral("*.rar") + nul + QStringLiteral("所有文件") +
                                        nul + QStringLiteral("*.*") + nul + nul
                                 << QStringList{QStringLiteral("备份文件 (*.rar)"),
                                                QStringLiteral("所有文件")}
                                 << QStringList{QStringLiteral("*.rar"), QStringLiteral("*")};
    // An empty filter gives empty lists, not an all-files entry.
    QTest::newRow("empty") << QString() << QStringList() << QStringList();
}

void TestPickers::filterTranslation()
{
    QFETCH(QString, filter);
    QFETCH(QStringList, texts);
    QFETCH(QStringList, patterns);

    // Only the recorded request matters here; with m_answer empty the call returns the initial
    // value.
    BrowseForFile(nullptr, QStringLiteral("/backup/a.zip"), filter, QStringLiteral("选择备份"));

    QCOMPARE(m_requests.size(), 1);
    QCOMPARE(m_requests.first().kind, QStringLiteral("file"));
    QCOMPARE(m_requests.first().filterTexts, texts);
    QCOMPARE(m_requests.first().filterPatterns, patterns);
    QCOMPARE(m_requests.first().title, QStringLiteral("选择备份"));
}

void TestPickers::shownPickerReadsAsGivenAndMatches_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("types");
    QTest::addColumn<QStringList>("files");

    const QChar nul(u'\0');
    // Three empty files: one without a dot, one archive and one with a non-ASCII name, so '*.*' is
    // checked against a name that has no dot.
    const QStringList all{QStringLiteral("README"), QStringLiteral("a.zip"),
                          QStringLiteral("说明.txt")};
    QTest::newRow("editor: every file, undotted names too")
        << QStringLiteral("所有文件(*.*)") << QStringList{QStringLiteral("所有文件(*.*)")} << all;
    QTest::newRow("restore: archives only")
        << QStringLiteral("备份文件 (*.zip)") + nul + QStringLiteral("*.zip") + nul
        << QStringList{QStringLiteral("备份文件 (*.zip)")} << QStringList{QStringLiteral("a.zip")};
    QTest::newRow("restore: a copy of an undotted file")
        << QStringLiteral("备份文件 (*.*)") + nul + QStringLiteral("*.*") + nul
        << QStringList{QStringLiteral("备份文件 (*.*)")} << all;
}

// The real dialog: each type reads exactly as the caller wrote it, and "*.*" lists
// names without a dot as well.
void TestPickers::shownPickerReadsAsGivenAndMatches()
{
    QFETCH(QString, filter);
    QFETCH(QStringList, types);
    QFETCH(QStringList, files);

    // Without a handler, BrowseForFile opens a real QFileDialog.
    setPickerHandler({});
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    for (const QString& name :
         {QStringLiteral("README"), QStringLiteral("a.zip"), QStringLiteral("说明.txt")}) {
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    Shown shown;
    // files.size() is how many names the row expects, for example 1 for archives only and 3 for
    // '*.*'. The timer may fire before the dialog is shown, which the retry inside
    // inspectThenCancel covers.
    QTimer::singleShot(0, [&] { inspectThenCancel(dir.path(), files.size(), shown); });
    const QString initial = dir.filePath(QStringLiteral("a.zip"));
    // The cancelled dialog returns the initial path unchanged.
    QCOMPARE(BrowseForFile(nullptr, initial, filter, QString()), initial);
    QCOMPARE(shown.types, types);
    QCOMPARE(shown.files, files);
}

void TestPickers::fileOpensInTheParentFolder_data()
{
    QTest::addColumn<QString>("initialValue");
    QTest::addColumn<QString>("initialFolder");

    // The initial folder is the part before the last separator, so "/a.zip" gives "/". A value
    // ending in a separator, a bare name or an empty string passes through as is.
    QTest::newRow("file") << "/backup/docs/2024-03-05/a.zip"
                          << "/backup/docs/2024-03-05";
    QTest::newRow("folder with separator") << "/backup/"
                                           << "/backup/";
    QTest::newRow("in the root") << "/a.zip"
                                 << "/";
    QTest::newRow("bare name") << "a.zip"
                               << "a.zip";
    QTest::newRow("chinese names") << "/备份/文档/报告.zip"
                                   << "/备份/文档";
    QTest::newRow("empty") << ""
                           << "";
}

void TestPickers::fileOpensInTheParentFolder()
{
    QFETCH(QString, initialValue);
    QFETCH(QString, initialFolder);

    m_answer = QStringLiteral("/chosen/b.zip");
    // The picker's answer is returned as chosen.
    QCOMPARE(BrowseForFile(nullptr, initialValue, QString(), QString()), m_answer);

    QCOMPARE(m_requests.size(), 1);
    QCOMPARE(m_requests.first().initialFolder, initialFolder);
}

void TestPickers::fileCancelGivesBackTheInitialValue()
{
    const QString initial = QStringLiteral("/backup/docs/2024-03-05/a.zip");
    // Both calls reach the handler, which answers with an empty string. A cancel then returns
    // whatever was passed in, including an empty value.
    QCOMPARE(BrowseForFile(nullptr, initial, QStringLiteral("所有文件(*.*)"), QString()), initial);
    QCOMPARE(BrowseForFile(nullptr, QString(), QString(), QString()), QString());
    QCOMPARE(m_requests.size(), 2);
}

void TestPickers::folderInitialFolder()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString existing = dir.filePath(QStringLiteral("备份 文件夹"));
    QVERIFY(QDir().mkpath(existing));

    // The first path exists and has a space and non-ASCII characters, the second does not exist,
    // and the third is empty.
    BrowseForFolder(nullptr, existing, QString());
    BrowseForFolder(nullptr, dir.filePath(QStringLiteral("不存在")), QStringLiteral("标题"));
    BrowseForFolder(nullptr, QString(), QString());

    QCOMPARE(m_requests.size(), 3);
    QCOMPARE(m_requests.at(0).kind, QStringLiteral("folder"));
    QCOMPARE(m_requests.at(0).initialFolder, existing);
    QCOMPARE(m_requests.at(0).title, QString());
    // A folder that is not there leaves the dialog at its usual place.
    QCOMPARE(m_requests.at(1).initialFolder, QString());
    QCOMPARE(m_requests.at(1).title, QStringLiteral("标题"));
    QCOMPARE(m_requests.at(2).initialFolder, QString());
    // Folder requests carry no filter.
    QVERIFY(m_requests.at(2).filterTexts.isEmpty());
}

void TestPickers::folderResult_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("result");

    // An empty answer is a cancel and returns empty here, unlike BrowseForFile, which returns its
    // initial value.
    QTest::newRow("cancelled") << ""
                               << "";
    QTest::newRow("plain") << "/backup/docs"
                           << "/backup/docs";
    // A trailing separator is dropped, except that the root stays "/".
    QTest::newRow("trailing separator") << "/backup/docs/"
                                        << "/backup/docs";
    QTest::newRow("root keeps its separator") << "/"
                                              << "/";
    QTest::newRow("chinese") << "/home/用户/备份/"
                             << "/home/用户/备份";
}

void TestPickers::folderResult()
{
    QFETCH(QString, chosen);
    QFETCH(QString, result);

    m_answer = chosen;
    QCOMPARE(BrowseForFolder(nullptr, QStringLiteral("/"), QString()), result);
}

QTEST_MAIN(TestPickers)
#include "tst_pickers.moc"
