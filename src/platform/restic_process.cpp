#include "platform/restic_run.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace Restic::Detail {

namespace {

constexpr int kPasswordFd = 3;
constexpr int kTickMs = 100;
// How long restic gets to clean up (remove its lock) after SIGINT.
constexpr qint64 kGraceMs = 5000;
// restic retries a server that can't be reached for minutes, once for each thing
// it was sending and again for its lock. We give up once it has been retrying for
// this long without a pause or any progress.
constexpr qint64 kUnreachableMs = 90 * 1000;
constexpr qint64 kPauseMs = 60 * 1000;

bool Cancelled(const Access& access)
{
    return access.cancel && access.cancel->load(std::memory_order_relaxed);
}

// The pipe the password travels on. Both ends are close-on-exec so no other child
// started meanwhile inherits them; the child makes its copy of the read end fd 3.
class PasswordPipe
{
public:
    ~PasswordPipe()
    {
        if (m_read >= 0)
            ::close(m_read);
    }

    bool fill(const QByteArray& password)
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return false;
        m_read = fds[0];
        // Passwords are far smaller than a pipe's buffer, so this never waits for
        // the reader; closing the write end gives restic its end of file.
        qsizetype done = 0;
        while (done < password.size()) {
            const ssize_t n = ::write(fds[1], password.constData() + done,
                                      static_cast<size_t>(password.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += n;
        }
        ::close(fds[1]);
        return done == password.size();
    }

    // Runs in the child between fork and exec: only async-signal-safe calls.
    void handDown() const
    {
        if (m_read == kPasswordFd)
            ::fcntl(kPasswordFd, F_SETFD, 0);
        else
            ::dup2(m_read, kPasswordFd); // the copy is not close-on-exec
    }

private:
    int m_read = -1;
};

// Splits complete lines off the front of `buffer`.
template <typename F> void TakeLines(QByteArray& buffer, const F& take)
{
    qsizetype start = 0;
    for (;;) {
        const qsizetype end = buffer.indexOf('\n', start);
        if (end < 0)
            break;
        QByteArray line = buffer.mid(start, end - start);
        if (line.endsWith('\r'))
            line.chop(1);
        take(line);
        start = end + 1;
    }
    buffer.remove(0, start);
}

// A retry because nothing answers at the server's address.
bool Unreachable(const QByteArray& line)
{
    if (!line.contains("returned error, retrying after"))
        return false;
    for (const char* words : {"connection refused", "no such host", "network is unreachable",
                              "no route to host", "i/o timeout"}) {
        if (line.contains(words))
            return true;
    }
    return false;
}

bool HasOwnPassword(const QProcessEnvironment& env)
{
    return !env.value(QStringLiteral("RESTIC_PASSWORD_FILE")).isEmpty() ||
           !env.value(QStringLiteral("RESTIC_PASSWORD_COMMAND")).isEmpty() ||
           !env.value(QStringLiteral("RESTIC_PASSWORD")).isEmpty();
}

} // namespace

bool ProgramFound(const QString& program)
{
    if (program.contains(QLatin1Char('/'))) {
        const QFileInfo info(program);
        return info.isFile() && info.isExecutable();
    }
    return !QStandardPaths::findExecutable(program).isEmpty();
}

QString ProgramMissing(const QString& program)
{
    return QStringLiteral("未找到 restic 程序（%1），请先安装 restic 0.14 或更新版本").arg(program);
}

Run Execute(const Access& access, const QStringList& args,
            const std::function<bool(const QByteArray& line)>& onLine)
{
    Run run;
    if (Cancelled(access)) {
        run.cancelled = true;
        return run;
    }
    if (access.repository.isEmpty()) {
        run.startError = QStringLiteral("未设置 restic 仓库位置");
        return run;
    }

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The repository is always given with -r; one from the environment would
    // only confuse restic's messages.
    env.remove(QStringLiteral("RESTIC_REPOSITORY"));
    env.remove(QStringLiteral("RESTIC_REPOSITORY_FILE"));
    QStringList fullArgs{QStringLiteral("-r"), access.repository};
    PasswordPipe pipe;
    if (access.password) {
        env.remove(QStringLiteral("RESTIC_PASSWORD"));
        env.remove(QStringLiteral("RESTIC_PASSWORD_FILE"));
        env.remove(QStringLiteral("RESTIC_PASSWORD_COMMAND"));
        if (!pipe.fill(*access.password)) {
            run.startError = QStringLiteral("无法把仓库密码交给 restic");
            return run;
        }
        fullArgs << QStringLiteral("--password-file")
                 << QStringLiteral("/dev/fd/%1").arg(kPasswordFd);
    } else if (!HasOwnPassword(env)) {
        run.startError = QStringLiteral("未设置仓库密码（也没有 RESTIC_PASSWORD_FILE 或 "
                                        "RESTIC_PASSWORD_COMMAND 环境变量）");
        return run;
    }
    fullArgs << args;

    QProcess process;
    process.setProgram(access.program);
    process.setArguments(fullArgs);
    process.setProcessEnvironment(env);
    if (access.password)
        process.setChildProcessModifier([&pipe] { pipe.handDown(); });
    process.start(QIODevice::ReadWrite);
    if (!process.waitForStarted(-1)) {
        run.startError = ProgramFound(access.program)
                             ? QStringLiteral("无法启动 restic 程序（%1：%2）")
                                   .arg(access.program, process.errorString())
                             : ProgramMissing(access.program);
        return run;
    }
    // restic must never wait for a password on stdin.
    process.closeWriteChannel();

    QByteArray outBuffer;
    QByteArray errBuffer;
    QElapsedTimer unreachable; // since the first retry of the current run of them
    QElapsedTimer lastRetry;
    const auto drain = [&] {
        if (onLine) {
            outBuffer += process.readAllStandardOutput();
            TakeLines(outBuffer, [&](const QByteArray& line) {
                if (onLine(line))
                    unreachable.invalidate();
            });
        } else {
            run.out += process.readAllStandardOutput();
        }
        errBuffer += process.readAllStandardError();
        TakeLines(errBuffer, [&](const QByteArray& line) {
            run.err << line;
            if (Unreachable(line)) {
                if (!unreachable.isValid() || lastRetry.elapsed() > kPauseMs)
                    unreachable.start();
                lastRetry.start();
            }
        });
    };

    QElapsedTimer interrupted;
    while (process.state() != QProcess::NotRunning) {
        if (process.waitForFinished(kTickMs))
            break;
        drain();
        const bool stop = Cancelled(access);
        const bool unreached = unreachable.isValid() && lastRetry.elapsed() <= kPauseMs &&
                               unreachable.elapsed() > kUnreachableMs;
        if ((stop || unreached) && !interrupted.isValid()) {
            run.cancelled = stop;
            run.unreachable = !stop;
            ::kill(static_cast<pid_t>(process.processId()), SIGINT);
            interrupted.start();
        } else if (interrupted.isValid() && interrupted.elapsed() > kGraceMs) {
            process.kill();
            process.waitForFinished(-1);
        }
    }
    drain();
    if (onLine && !outBuffer.isEmpty())
        onLine(outBuffer);
    if (!errBuffer.isEmpty())
        run.err << errBuffer;

    if (process.exitStatus() == QProcess::CrashExit && !run.cancelled && !run.unreachable)
        run.killed = true;
    run.exitCode = process.exitCode();
    return run;
}

} // namespace Restic::Detail
