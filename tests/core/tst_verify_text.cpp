/*
 * Tests VerifyText::Line, which turns a VerifyReport into one Chinese status line, and
 * VerifyText::DamagedRow. Each data row fills a report field by field and gives the line expected
 * for it. The same report is then switched to Unreadable with an error. This shows that verdict's
 * line names only the path and the error, whatever the damaged list, file count or cancel flag
 * hold.
 */
#include "engine/verify_text.h"
#include "platform/backup_verify.h"

#include <QTest>

using Verdict = VerifyReport::Verdict;

class TestVerifyText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void line_data();
    void line();
    void damagedRow();
};

void TestVerifyText::line_data()
{
    // Passed as int and cast back in line(), since the column holds a plain type.
    QTest::addColumn<int>("verdict");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("damaged");
    QTest::addColumn<qint64>("files");
    QTest::addColumn<bool>("cancelled");
    QTest::addColumn<QString>("expected");

    const QString copy = QStringLiteral("/备份/任务/2026-12-14/2026-12-14 10_00_00");
    // The NoManifest wording depends on whether the path ends in .zip.
    const QString zip = copy + QStringLiteral(".zip");
    QTest::newRow("intact") << int(Verdict::Intact) << copy << QStringList() << qint64(3) << false
                            << QStringLiteral("校验通过：") + copy;
    QTest::newRow("one damaged")
        << int(Verdict::Damaged) << copy << QStringList{QStringLiteral("“a”：文件不见了")}
        << qint64(3) << false
        << QStringLiteral("校验失败：%1 中 1 个文件已损坏：“a”：文件不见了").arg(copy);
    // Only the first few are named; the report keeps them all.
    QTest::newRow("many damaged")
        << int(Verdict::Damaged) << copy
        << QStringList{QStringLiteral("“a”：x"), QStringLiteral("“b”：y"), QStringLiteral("“c”：z"),
                       QStringLiteral("“d”：w")}
        << qint64(4000) << false
        << QStringLiteral("校验失败：%1 中 4 个文件已损坏：“a”：x；“b”：y；“c”：z；等").arg(copy);
    QTest::newRow("old copy")
        << int(Verdict::NoManifest) << copy << QStringList() << qint64(1234) << false
        << QStringLiteral("没有校验清单：%1，已读过 1,234 个文件，均可读取").arg(copy);
    QTest::newRow("old zip") << int(Verdict::NoManifest) << zip << QStringList() << qint64(5)
                             << false
                             << QStringLiteral("没有校验清单：%1，已按 ZIP 格式检查 5 个文件的 "
                                               "CRC，均无误")
                                    .arg(zip);
    // A cancelled check keeps its verdict's text and adds a note that only part was checked.
    QTest::newRow("stopped")
        << int(Verdict::Intact) << copy << QStringList() << qint64(1) << true
        << QStringLiteral("校验通过：%1（校验被中断，只检查了一部分）").arg(copy);
}

void TestVerifyText::line()
{
    QFETCH(int, verdict);
    QFETCH(QString, path);
    QFETCH(QStringList, damaged);
    QFETCH(qint64, files);
    QFETCH(bool, cancelled);
    QFETCH(QString, expected);
    VerifyReport report;
    report.verdict = Verdict(verdict);
    report.backupPath = path;
    report.damaged = damaged;
    report.files = files;
    report.cancelled = cancelled;
    QCOMPARE(VerifyText::Line(report), expected);

    // Reuses the filled report, so the Unreadable line is shown to ignore the other fields.
    report.verdict = Verdict::Unreadable;
    report.error = QStringLiteral("备份不存在");
    QCOMPARE(VerifyText::Line(report), QStringLiteral("无法校验：%1：备份不存在").arg(path));
}

void TestVerifyText::damagedRow()
{
    // The count is also separated here: 12345 becomes "12,345".
    QCOMPARE(VerifyText::DamagedRow(QStringLiteral("/备份/x.zip"), 12345),
             QStringLiteral("备份已损坏：/备份/x.zip 中 12,345 个文件已损坏"));
}

QTEST_GUILESS_MAIN(TestVerifyText)
#include "tst_verify_text.moc"
