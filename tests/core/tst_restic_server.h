/*
 * Linux-only helpers built on POSIX sockets and /proc. freePort lets the kernel pick a loopback
 * port, RcloneServer starts rclone on it and polls answers() until the port accepts connections,
 * and url() names it in restic's rest: form. childrenNamed finds this process's direct children by
 * command name, which the fault tests use to watch, cancel or kill a running restic.
 */
#pragma once

// What the restic tests share: a REST repository served by rclone on 127.0.0.1,
// and the restic process a test is running.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace restic_test {

// A port nobody listens on right now.
inline quint16 freePort()
{
    // Binding to port 0 makes the kernel pick a free port, which getsockname reads back; closing
    // the socket frees it again. Any failure returns 0.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        ::close(fd);
        return 0;
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

// True when a connection to the loopback port succeeds, meaning something is listening.
inline bool answers(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// `rclone serve restic` over a folder, for as long as the object lives.
class RcloneServer
{
public:
    static bool available()
    {
        return !QStandardPaths::findExecutable(QStringLiteral("rclone")).isEmpty();
    }

    bool start(const QString& folder)
    {
        m_port = freePort();
        m_process.setProgram(QStringLiteral("rclone"));
        m_process.setArguments({QStringLiteral("serve"), QStringLiteral("restic"),
                                QStringLiteral("-q"), QStringLiteral("--addr"),
                                QStringLiteral("127.0.0.1:%1").arg(m_port), folder});
        // rclone's stderr shows in the test output; its stdout is discarded.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.start();
        if (!m_process.waitForStarted())
            return false;
        QElapsedTimer timer;
        timer.start();
        // Polls every 50 ms for up to 20 s and returns false at once if rclone exits first.
        while (timer.elapsed() < 20000) {
            if (answers(m_port))
                return true;
            if (m_process.state() == QProcess::NotRunning)
                return false;
            QThread::msleep(50);
        }
        return false;
    }

    void kill()
    {
        if (m_process.state() != QProcess::NotRunning) {
            // Waits so the process is gone before returning; skipping a stopped process lets the
            // destructor follow an earlier kill.
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    ~RcloneServer() { kill(); }

    QString url() const { return QStringLiteral("rest:http://127.0.0.1:%1/").arg(m_port); }

private:
    QProcess m_process;
    quint16 m_port = 0;
};

// Processes that are children of this one, by their command name.
inline QList<pid_t> childrenNamed(const QByteArray& name)
{
    QList<pid_t> found;
    const QByteArray self = QByteArray::number(::getpid());
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t pid = entry.toInt(&number);
        if (!number)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (comm) state ppid …"
        const QByteArray line = stat.readAll();
        // The command name may hold spaces or parentheses, so the last ')' ends it.
        const qsizetype close = line.lastIndexOf(')');
        const qsizetype open = line.indexOf('(');
        if (open < 0 || close < 0)
            continue;
        // Example: "42 (restic) S 7 …" gives rest ["S", "7", …], so rest[1] is the parent pid,
        // compared as text with this process's pid.
        const QList<QByteArray> rest = line.mid(close + 2).split(' ');
        if (line.mid(open + 1, close - open - 1) == name && rest.size() > 1 && rest[1] == self)
            found << pid;
    }
    return found;
}

} // namespace restic_test
