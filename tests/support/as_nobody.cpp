/*
 * Lets a test that runs as root run its current function and data row again in a child process
 * under setpriv with a lowered user and group, and turns the child's exit into this test's
 * verdict.
 */
#include "as_nobody.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <unistd.h>

bool RerunAsNobody()
{
    // Without root, permission checks already apply, so the caller goes on with the test itself.
    if (::geteuid() != 0)
        return false;
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (setpriv.isEmpty()) {
        QTest::qSkip("needs setpriv to run as an unprivileged user", __FILE__, __LINE__);
        return true;
    }
    const QStringList asNobody = {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                  QStringLiteral("--clear-groups")};
    const QString self = QCoreApplication::applicationFilePath();
    // If the lowered user can't execute the test program, the child would fail for reasons
    // unrelated to the test, so this becomes a skip.
    if (QProcess::execute(setpriv, asNobody + QStringList{QStringLiteral("test"),
                                                          QStringLiteral("-x"), self}) != 0) {
        QTest::qSkip("the test program can't be run by an unprivileged user from here", __FILE__,
                     __LINE__);
        return true;
    }
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The "function:tag" argument makes QTest run only that function and data row in the child.
    child.start(setpriv,
                asNobody +
                    QStringList{self, QString::fromUtf8(QTest::currentTestFunction()) + u':' +
                                          QString::fromUtf8(QTest::currentDataTag())});
    const bool finished = child.waitForFinished(60000);
    const QByteArray output = child.readAll();
    // QVERIFY2 returns on failure, which a lambda returning void allows, while the failure still
    // marks the current test, with the merged output as its message.
    [&] {
        QVERIFY2(finished && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 output.constData());
    }();
    return true;
}
