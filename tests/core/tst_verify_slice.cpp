#include "engine/clock.h"
#include "engine/verify_slice.h"

#include <QTest>

#include <algorithm>
#include <map>

using VerifySlice::Candidate;

namespace {

const QDateTime Start(QDate(2026, 1, 1), QTime(10, 0));

// "name:size" or "name:size:checked", `checked` days after Start; "?" for a size
// the run log does not know (then measured as 10 × the name's digit).
Candidate candidate(const QString& text)
{
    const QStringList parts = text.split(u':');
    Candidate made;
    made.path = parts.at(0);
    // Names sort as they were made.
    made.made = Start.addDays(-100 + made.path.back().digitValue());
    if (parts.at(1) != QStringLiteral("?"))
        made.bytes = parts.at(1).toLongLong();
    if (parts.size() > 2)
        made.lastVerified = Start.addDays(parts.at(2).toInt());
    return made;
}

QStringList names(std::initializer_list<const char*> items)
{
    QStringList list;
    for (const char* item : items)
        list << QString::fromUtf8(item);
    return list;
}

} // namespace

class TestVerifySlice : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void choose_data();
    void choose();
    void aYearOfDailyBackups_data();
    void aYearOfDailyBackups();
};

void TestVerifySlice::choose_data()
{
    QTest::addColumn<QStringList>("candidates");
    QTest::addColumn<qint64>("budget");
    QTest::addColumn<QStringList>("chosen"); // in the order of their checks

    QTest::newRow("nothing older") << names({}) << qint64(100) << names({});
    QTest::newRow("never checked first, older first")
        << names({"b2:40:5", "b3:40", "b1:40", "b4:40:3"}) << qint64(100) << names({"b1", "b3"});
    QTest::newRow("least recently checked first")
        << names({"b1:30:9", "b2:30:2", "b3:30:7", "b4:30:5"}) << qint64(90)
        << names({"b2", "b4", "b3"});
    QTest::newRow("checked at the same time: older first")
        << names({"b3:50:4", "b1:50:4", "b2:50:4"}) << qint64(100) << names({"b1", "b2"});
    QTest::newRow("exactly the budget")
        << names({"b1:60", "b2:40", "b3:1"}) << qint64(100) << names({"b1", "b2"});
    // The next in turn does not fit: those after it that do are read now.
    QTest::newRow("one too big is passed by")
        << names({"b1:60", "b2:50", "b3:30", "b4:20"}) << qint64(100) << names({"b1", "b3"});
    // A backup bigger than any run may read would never come: its turn is a run alone.
    QTest::newRow("first in turn bigger than the budget")
        << names({"b1:500", "b2:10", "b3:10"}) << qint64(100) << names({"b1"});
    QTest::newRow("nothing made") << names({"b1:10", "b2:0", "b3:10"}) << qint64(0)
                                  << names({"b1"});
    QTest::newRow("sizes the log does not know are measured")
        << names({"b1:?", "b2:?", "b5:?"}) << qint64(30) << names({"b1", "b2"});
}

void TestVerifySlice::choose()
{
    QFETCH(QStringList, candidates);
    QFETCH(qint64, budget);
    QFETCH(QStringList, chosen);

    QList<Candidate> all;
    for (const QString& text : candidates)
        all << candidate(text);
    QStringList measured;
    const auto measure = [&measured](const QString& path) {
        measured << path;
        return qint64(10) * path.back().digitValue();
    };
    QStringList found;
    for (const Candidate& one : VerifySlice::Choose(all, budget, measure)) {
        found << one.path;
        QVERIFY(one.bytes.has_value());
    }
    QCOMPARE(found, chosen);
    // Only what was looked at before the budget ran out.
    QVERIFY(measured.size() <= 3);
}

void TestVerifySlice::aYearOfDailyBackups_data()
{
    QTest::addColumn<int>("saveDays");
    QTest::addColumn<int>("shrinkOnDay"); // from then on the backups are a tenth; 0 never

    QTest::newRow("a week, growing") << 7 << 0;
    QTest::newRow("a month, growing") << 30 << 0;
    QTest::newRow("a month, shrunk in the middle") << 30 << 180;
    QTest::newRow("a day") << 1 << 0;
}

// Daily backups for a year, with days missed and days of two runs, sizes growing
// with a wobble: every backup there has been read within the task's period, none
// that a run could have read goes unread before retention takes it, and no run
// reads more than its bound.
void TestVerifySlice::aYearOfDailyBackups()
{
    QFETCH(int, saveDays);
    QFETCH(int, shrinkOnDay);

    ManualClock clock(Start);
    struct Backup
    {
        QDateTime made;
        qint64 bytes = 0;
        QDateTime lastVerified;
        int slicesSince = 0;
    };
    std::map<QString, Backup> present;
    int runs = 0;
    for (int day = 0; day < 366; ++day) {
        // Off every ninth day; two runs every fifth.
        const int runsToday = day % 9 == 4 ? 0 : day % 5 == 2 ? 2 : 1;
        for (int run = 0; run < runsToday; ++run) {
            clock.set(Start.addDays(day).addSecs(run * 6 * 3600));
            const QDateTime now = clock.now();
            qint64 bytes = 1000 + 10 * day + (runs * 37) % 150;
            if (shrinkOnDay && day >= shrinkOnDay)
                bytes /= 10;
            ++runs;
            const QString made = now.toString(QStringLiteral("yyyy-MM-dd HH_mm_ss"));
            present[made] = {now, bytes, {}};

            // Retention after the backup: the folders of days before the period go.
            for (auto backup = present.begin(); backup != present.end();) {
                if (backup->second.made.date() < now.date().addDays(-saveDays)) {
                    QVERIFY2(backup->second.lastVerified.isValid() ||
                                 backup->second.slicesSince == 0,
                             qPrintable(backup->first + QStringLiteral(" was never read again")));
                    backup = present.erase(backup);
                } else {
                    ++backup;
                }
            }

            QList<Candidate> older;
            for (auto& [path, backup] : present) {
                if (path == made)
                    continue;
                older << Candidate{path, backup.made, backup.lastVerified, backup.bytes};
                ++backup.slicesSince;
            }
            const QList<Candidate> slice = VerifySlice::Choose(older, bytes);
            qint64 read = 0;
            for (const Candidate& checked : slice) {
                read += *checked.bytes;
                clock.advanceSeconds(60);
                present[checked.path].lastVerified = clock.now();
            }
            const qint64 bound = slice.size() == 1 ? std::max(bytes, read) : bytes;
            QVERIFY2(read <= bound,
                     qPrintable(QStringLiteral("%1 read %2 of %3").arg(made).arg(read).arg(bytes)));

            for (const auto& [path, backup] : present) {
                const QDateTime since =
                    backup.lastVerified.isValid() ? backup.lastVerified : backup.made;
                QVERIFY2(since.daysTo(clock.now()) <= saveDays,
                         qPrintable(path + QStringLiteral(" unread since ") +
                                    since.toString(Qt::ISODate)));
            }
        }
    }
    QVERIFY(runs > 300);
}

QTEST_GUILESS_MAIN(TestVerifySlice)
#include "tst_verify_slice.moc"
