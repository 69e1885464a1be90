/*
 * Tests ResultLine, RunExitCode and BackupNotes::groupedNumber. Every row starts from result(), a
 * fixed backup of task 文档 started at 2024-03-05 14:07:09, and changes only the fields under test.
 * The expected lines fix the wording and the order of the appended notes, which are joined with
 * "。". The exit codes are 0 for a complete backup, 3 when files were skipped and 1 for a failure.
 */
#include "cli/result_text.h"
#include "engine/backup_notes.h"

#include <QTest>

#include <limits>

namespace {

BackupResult result(bool success, const QStringList& skipped = {}, const QStringList& changed = {})
{
    BackupResult made;
    made.taskName = QStringLiteral("文档");
    made.started = QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9));
    made.success = success;
    made.reason = success ? QString() : QStringLiteral("要备份的“/data”不存在");
    made.outputPath =
        success ? QStringLiteral("/备份/文档/2024-03-05/2024-03-05 14_07_09.zip") : QString();
    made.files = 3;
    made.bytes = 1874;
    made.durationMs = 1500;
    made.skipped = skipped;
    made.changed = changed;
    return made;
}

} // namespace

class TestResultText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void backupLines_data();
    void backupLines();
    void groupedNumber_data();
    void groupedNumber();
};

void TestResultText::backupLines_data()
{
    QTest::addColumn<BackupResult>("result");
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("exitCode");

    QTest::newRow("complete") << result(true)
                              << "[2024-03-05 14:07:09] 备份完成：文档 → "
                                 "/备份/文档/2024-03-05/2024-03-05 14_07_09.zip"
                                 "（3 个文件，1.8 KB，用时 1.5 秒）"
                              << 0;
    // Files changed during the backup add a note, but the exit code stays 0.
    QTest::newRow("complete, one file kept changing")
        << result(true, {}, {QStringLiteral("/data/日志.txt")})
        << "[2024-03-05 14:07:09] 备份完成：文档 → /备份/文档/2024-03-05/2024-03-05 14_07_09.zip"
           "（3 个文件，1.8 KB，用时 1.5 秒）。"
           "1 个文件在备份时被改动，已保存最后读到的内容：“/data/日志.txt”"
        << 0;
    // Skipped files change the headline to name their count, 2. The reasons are joined with "；",
    // and the exit code becomes 3.
    QTest::newRow("partial")
        << result(true,
                  {QStringLiteral("“/data/a”：权限不够"), QStringLiteral("“/data/b”：已不存在")})
        << "[2024-03-05 14:07:09] 备份完成，但有 2 个文件未能备份：文档 → "
           "/备份/文档/2024-03-05/2024-03-05 14_07_09.zip（3 个文件，1.8 KB，用时 1.5 秒）。"
           "未能备份：“/data/a”：权限不够；“/data/b”：已不存在"
        << 3;
    BackupResult leftOld = result(true, {}, {QStringLiteral("/data/日志.txt")});
    leftOld.pruneFailures = QStringList{QStringLiteral("/备份/文档/2024-01-01"),
                                        QStringLiteral("/备份/文档/2024-01-02")};
    // Prune failures are noted before the changed files; their paths are joined with "、".
    QTest::newRow("complete, old backups not deleted")
        << leftOld
        << "[2024-03-05 14:07:09] 备份完成：文档 → /备份/文档/2024-03-05/2024-03-05 14_07_09.zip"
           "（3 个文件，1.8 KB，用时 1.5 秒）。"
           "2 个过期的旧备份未能删除：“/备份/文档/2024-01-01”、“/备份/文档/2024-01-02”。"
           "1 个文件在备份时被改动，已保存最后读到的内容：“/data/日志.txt”"
        << 0;
    BackupResult unknownPeriod = result(true);
    unknownPeriod.retentionSkipped = BackupNotes::periodUnreadableNote();
    QTest::newRow("complete, retention period unreadable")
        << unknownPeriod
        << "[2024-03-05 14:07:09] 备份完成：文档 → /备份/文档/2024-03-05/2024-03-05 14_07_09.zip"
           "（3 个文件，1.8 KB，用时 1.5 秒）。保存周期无法识别，未删除任何旧备份"
        << 0;
    BackupResult withPipes = result(true);
    withPipes.specialFiles = 2;
    QTest::newRow("complete, pipes left out")
        << withPipes
        << "[2024-03-05 14:07:09] 备份完成：文档 → /备份/文档/2024-03-05/2024-03-05 14_07_09.zip"
           "（3 个文件，1.8 KB，用时 1.5 秒）。2 个特殊文件未备份（管道、套接字或设备）"
        << 0;
    BackupResult ruled = result(true);
    ruled.excludedByRule = 1200;
    ruled.attributesLost = 2;
    ruled.zip = true;
    // 1200 becomes "1,200". attributesLost is set together with zip and gives the note about the
    // compressed file.
    QTest::newRow("complete, rules and attributes")
        << ruled
        << "[2024-03-05 14:07:09] 备份完成：文档 → /备份/文档/2024-03-05/2024-03-05 14_07_09.zip"
           "（3 个文件，1.8 KB，用时 1.5 秒）。已按排除规则跳过 1,200 项。"
           "2 项的扩展属性或访问控制列表未存入压缩文件，只保存了权限"
        << 0;
    // Sizes as SizeText gives them, counts with thousands separators.
    BackupResult shared = result(true);
    shared.outputPath = QStringLiteral("/备份/文档/2024-03-05/2024-03-05 14_07_09");
    shared.linkCopies = true;
    shared.files = 10003;
    // 466 << 20 bytes is exactly 466 MiB, shown as "466.0 MB". 12897485 / 1048576 ≈ 12.30, shown
    // as "12.3 MB". 10003 files become "10,003".
    shared.bytes = qint64(466) << 20;
    shared.sharedFiles = 9870;
    shared.writtenBytes = 12897485;
    QTest::newRow("shared with the previous copy")
        << shared
        << "[2024-03-05 14:07:09] 备份完成：文档 → /备份/文档/2024-03-05/2024-03-05 14_07_09"
           "（10,003 个文件，466.0 MB，用时 1.5 秒）。新写入 12.3 MB，共用 9,870 个未改动的文件"
        << 0;
    // With changed files and linkUnsupported both set, the changed-file note comes before the
    // sharing figures. The note that links were unsupported comes last. A shared count of 0 is
    // still printed.
    BackupResult firstShared = shared;
    firstShared.sharedFiles = 0;
    firstShared.writtenBytes = shared.bytes;
    firstShared.linkUnsupported = true;
    firstShared.changed = QStringList{QStringLiteral("/data/日志.txt")};
    QTest::newRow("no links where the copy is saved")
        << firstShared
        << "[2024-03-05 14:07:09] 备份完成：文档 → /备份/文档/2024-03-05/2024-03-05 14_07_09"
           "（10,003 个文件，466.0 MB，用时 1.5 秒）。"
           "1 个文件在备份时被改动，已保存最后读到的内容：“/data/日志.txt”。"
           "新写入 466.0 MB，共用 0 个未改动的文件。此位置不支持共用，已完整复制"
        << 0;
    // Zero written bytes are shown as "0 字节", not in KB or MB.
    BackupResult millions = shared;
    millions.sharedFiles = 1234567;
    millions.writtenBytes = 0;
    QTest::newRow("nothing written, a million files shared")
        << millions
        << "[2024-03-05 14:07:09] 备份完成：文档 → /备份/文档/2024-03-05/2024-03-05 14_07_09"
           "（10,003 个文件，466.0 MB，用时 1.5 秒）。新写入 0 字节，共用 1,234,567 个未改动的文件"
        << 0;
    // A failure puts the reason after the task name, with no figures, and gives exit code 1.
    QTest::newRow("failed") << result(false)
                            << "[2024-03-05 14:07:09] 备份失败：文档：要备份的“/data”不存在" << 1;
}

void TestResultText::backupLines()
{
    QFETCH(BackupResult, result);
    QFETCH(QString, line);
    QFETCH(int, exitCode);
    // Both functions are checked on the same result, so a line and its exit code cannot disagree.
    QCOMPARE(ResultLine(result), line);
    QCOMPARE(RunExitCode(result), exitCode);
}

void TestResultText::groupedNumber_data()
{
    QTest::addColumn<qint64>("number");
    QTest::addColumn<QString>("text");

    QTest::newRow("0") << qint64(0) << "0";
    QTest::newRow("999") << qint64(999) << "999";
    QTest::newRow("1000") << qint64(1000) << "1,000";
    QTest::newRow("10003") << qint64(10003) << "10,003";
    QTest::newRow("1234567") << qint64(1234567) << "1,234,567";
    QTest::newRow("-1234") << qint64(-1234) << "-1,234";
    // The lowest qint64 has no positive counterpart in qint64, so negating it first would
    // overflow. All 19 digits must still be grouped.
    QTest::newRow("lowest") << std::numeric_limits<qint64>::min() << "-9,223,372,036,854,775,808";
}

void TestResultText::groupedNumber()
{
    QFETCH(qint64, number);
    QFETCH(QString, text);
    QCOMPARE(BackupNotes::groupedNumber(number), text);
}

QTEST_GUILESS_MAIN(TestResultText)
#include "tst_result_text.moc"
