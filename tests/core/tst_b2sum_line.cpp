/*
 * Checks that lines from B2sumLine::Format are accepted by coreutils' b2sum in check mode and read
 * back by B2sumLine::Parse. For each awkward file name, a file is written under those exact bytes,
 * hashed in two pieces, and its line stored beside it. b2sum must pass the intact file and report
 * the same file with one flipped bit as damaged.
 */
#include "platform/b2sum_line.h"
#include "tree_snapshot.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

namespace {

QByteArray digestOf(const QByteArray& data)
{
    B2sumLine::Hasher hasher;
    // In two pieces, as a copy hands them in.
    hasher.add(data.constData(), data.size() / 2);
    // With an odd size the second piece takes the extra byte; 35000 bytes split as 17500 and
    // 17500.
    hasher.add(data.constData() + data.size() / 2, data.size() - data.size() / 2);
    return hasher.finish();
}

// Writes a file whose name is any bytes.
bool writeBytesNamed(const QString& folder, const QByteArray& name, const QByteArray& data)
{
    // The name goes to the system call as raw bytes, so non-UTF-8 names reach the file system
    // unchanged.
    const QByteArray path = QFile::encodeName(folder) + '/' + name;
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    // A short write or a failed close both count as failure.
    const bool written = ::write(fd, data.constData(), size_t(data.size())) == data.size();
    return ::close(fd) == 0 && written;
}

} // namespace

class TestB2sumLine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void coreutilsChecksWhatWeWrite_data();
    void coreutilsChecksWhatWeWrite();
};

void TestB2sumLine::coreutilsChecksWhatWeWrite_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("plain") << QByteArray("report.doc");
    QTest::newRow("spaces and Chinese") << QByteArray("年度 报告 .doc");
    QTest::newRow("newline") << QByteArray("two\nlines");
    QTest::newRow("backslash") << QByteArray("back\\slash");
    QTest::newRow("carriage return") << QByteArray("a\rb");
    QTest::newRow("GBK bytes") << QByteArray("\xb1\xa8\xb8\xe6.txt");
    QTest::newRow("in a folder") << QByteArray("sub dir/file\\n");
}

// Our lines are b2sum's: coreutils passes the file as written and finds it damaged after
// one flipped byte, and our reading of the line gives back the name and the digest.
void TestB2sumLine::coreutilsChecksWhatWeWrite()
{
    QFETCH(QByteArray, name);
    const QString b2sum = QStandardPaths::findExecutable(QStringLiteral("b2sum"));
    if (b2sum.isEmpty())
        QSKIP("coreutils' b2sum is not installed");

    QTemporaryDir tmp;
    if (name.contains('/'))
        QVERIFY(QDir(tmp.path()).mkpath(QFile::decodeName(name.left(name.indexOf('/')))));
    // Each repetition is seven UTF-8 bytes, so the data is 35000 bytes.
    const QByteArray data = QByteArray("数据 ").repeated(5000);
    QVERIFY(writeBytesNamed(tmp.path(), name, data));
    const QByteArray line = B2sumLine::Format(digestOf(data), name);
    QVERIFY(writeFile(tmp.filePath(QStringLiteral(".backup.b2sum")), line));

    const auto check = [&] {
        QProcess process;
        process.setWorkingDirectory(tmp.path());
        process.start(b2sum, {QStringLiteral("-c"), QStringLiteral("--quiet"),
                              QStringLiteral(".backup.b2sum")});
        // Runs in the temporary folder so the relative name resolves; a timeout gives -1, b2sum
        // gives 0 on a match and 1 on a mismatch.
        return process.waitForFinished(30000) ? process.exitCode() : -1;
    };
    QCOMPARE(check(), 0);

    const std::optional<B2sumLine::Entry> entry = B2sumLine::Parse(line);
    QVERIFY(entry);
    QCOMPARE(entry->path, name);
    QCOMPARE(entry->digest, digestOf(data));

    QByteArray damaged = data;
    // Flipping one bit keeps the size, so only the digest can detect the change.
    damaged[1234] = char(damaged[1234] ^ 0x10);
    QVERIFY(writeBytesNamed(tmp.path(), name, damaged));
    QCOMPARE(check(), 1);
}

QTEST_GUILESS_MAIN(TestB2sumLine)
#include "tst_b2sum_line.moc"
