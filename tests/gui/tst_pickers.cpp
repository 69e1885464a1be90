#include "dialogs/pickers.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

class TestPickers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void filterTranslation_data();
    void filterTranslation();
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
    m_requests.clear();
    m_answer.clear();
    setPickerHandler([this](const PickerRequest& request) {
        m_requests << request;
        return m_answer;
    });
}

void TestPickers::cleanup()
{
    setPickerHandler({});
}

void TestPickers::filterTranslation_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("qtFilter");

    const QChar nul(u'\0');
    QTest::newRow("restore: description repeats its pattern")
        << QStringLiteral("备份文件 (*.zip)") + nul + QStringLiteral("*.zip") + nul
        << QStringLiteral("备份文件 (*.zip)");
    QTest::newRow("description without pattern list")
        << QStringLiteral("压缩包") + nul + QStringLiteral("*.zip") + nul
        << QStringLiteral("压缩包 (*.zip)");
    QTest::newRow("editor: description alone")
        << QStringLiteral("所有文件(*.*)") << QStringLiteral("所有文件(*)");
    QTest::newRow("description alone, NUL-ended")
        << QStringLiteral("所有文件(*.*)") + nul + nul << QStringLiteral("所有文件(*)");
    QTest::newRow("description alone without list")
        << QStringLiteral("任意文件") << QStringLiteral("任意文件 (*)");
    QTest::newRow("all files pattern")
        << QStringLiteral("所有文件") + nul + QStringLiteral("*.*") + nul
        << QStringLiteral("所有文件 (*)");
    QTest::newRow("all files, repeated in description")
        << QStringLiteral("所有文件 (*.*)") + nul + QStringLiteral("*.*") + nul
        << QStringLiteral("所有文件 (*)");
    QTest::newRow("several patterns")
        << QStringLiteral("压缩包") + nul + QStringLiteral("*.zip;*.rar") + nul
        << QStringLiteral("压缩包 (*.zip *.rar)");
    QTest::newRow("several patterns, repeated in description")
        << QStringLiteral("压缩包 (*.zip;*.rar)") + nul + QStringLiteral("*.zip;*.rar") + nul
        << QStringLiteral("压缩包 (*.zip *.rar)");
    QTest::newRow("two entries") << QStringLiteral("备份文件 (*.rar)") + nul +
                                        QStringLiteral("*.rar") + nul + QStringLiteral("所有文件") +
                                        nul + QStringLiteral("*.*") + nul + nul
                                 << QStringLiteral("备份文件 (*.rar);;所有文件 (*)");
    QTest::newRow("empty") << QString() << QString();
}

void TestPickers::filterTranslation()
{
    QFETCH(QString, filter);
    QFETCH(QString, qtFilter);

    BrowseForFile(nullptr, QStringLiteral("/backup/a.zip"), filter, QStringLiteral("选择备份"));

    QCOMPARE(m_requests.size(), 1);
    QCOMPARE(m_requests.first().kind, QStringLiteral("file"));
    QCOMPARE(m_requests.first().qtFilter, qtFilter);
    QCOMPARE(m_requests.first().title, QStringLiteral("选择备份"));
}

void TestPickers::fileOpensInTheParentFolder_data()
{
    QTest::addColumn<QString>("initialValue");
    QTest::addColumn<QString>("initialFolder");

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
    QCOMPARE(BrowseForFile(nullptr, initialValue, QString(), QString()), m_answer);

    QCOMPARE(m_requests.size(), 1);
    QCOMPARE(m_requests.first().initialFolder, initialFolder);
}

void TestPickers::fileCancelGivesBackTheInitialValue()
{
    const QString initial = QStringLiteral("/backup/docs/2024-03-05/a.zip");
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
    QCOMPARE(m_requests.at(2).qtFilter, QString());
}

void TestPickers::folderResult_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("result");

    QTest::newRow("cancelled") << ""
                               << "";
    QTest::newRow("plain") << "/backup/docs"
                           << "/backup/docs";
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
