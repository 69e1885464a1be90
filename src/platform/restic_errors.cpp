#include "platform/restic_run.h"

#include <array>

namespace Restic::Detail {

namespace {

struct Fault
{
    const char* words; // as restic writes them, compared without case
    const char* reason;
};

// First match wins: a missing server also shows "unable to open config file",
// so the network comes before the missing repository.
constexpr std::array kFaults{
    Fault{"wrong password or no key found", "仓库密码错误"},
    Fault{"an empty password is not a password", "仓库密码为空"},
    Fault{"no space left on device", "仓库所在的磁盘已满"},
    Fault{"disk quota exceeded", "仓库所在磁盘的配额已用完"},
    Fault{"repository is already locked", "仓库已被另一进程锁定"},
    Fault{"connection refused", "无法连接到仓库服务器"},
    Fault{"connection reset", "与仓库服务器的连接中断"},
    Fault{"no such host", "找不到仓库服务器"},
    Fault{"i/o timeout", "连接仓库服务器超时"},
    Fault{"network is unreachable", "无法连接到仓库服务器"},
    Fault{"no route to host", "无法连接到仓库服务器"},
    Fault{"tls: ", "与仓库服务器的加密连接失败"},
    Fault{"x509: ", "仓库服务器的证书无效"},
    Fault{"(401)", "仓库服务器不接受所给的用户名或密码"},
    Fault{"(403)", "仓库服务器拒绝访问"},
    Fault{"permission denied", "没有访问仓库的权限"},
    Fault{"access denied", "没有访问仓库的权限"},
    Fault{"read-only file system", "仓库所在的文件系统只读"},
    Fault{"config file already exists", "该位置已经有一个仓库"},
    Fault{"no matching id found", "快照不存在"},
    Fault{"all target directories/files do not exist", "要上传的备份不存在"},
    Fault{"repository contains errors", "仓库数据有损坏"},
    Fault{"ciphertext verification failed", "仓库数据有损坏"},
};

// "unable to open config file: … does not exist / no such file": no repository
// there, once the network and permissions are ruled out.
bool NoRepository(const QString& line)
{
    return line.contains(QLatin1String("unable to open config file"), Qt::CaseInsensitive) ||
           line.contains(QLatin1String("Is there a repository at the following location"),
                         Qt::CaseInsensitive);
}

QString Text(const QByteArray& line)
{
    QString text = QString::fromUtf8(line).trimmed();
    if (text.startsWith(QLatin1String("Fatal: ")))
        text.remove(0, 7);
    return text;
}

// restic's last word: its Fatal line, else the last line it wrote.
QString LastError(const QList<QByteArray>& lines)
{
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        if (lines[i].startsWith("Fatal: "))
            return Text(lines[i]);
    }
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        const QString text = Text(lines[i]);
        if (!text.isEmpty())
            return text;
    }
    return {};
}

} // namespace

QString WithDetail(const QString& reason, const QString& line)
{
    constexpr qsizetype kMost = 160;
    if (line.isEmpty())
        return reason;
    // The end of restic's line says what went wrong; the front is mostly a URL.
    const QString shown = line.size() > kMost ? QStringLiteral("…") + line.right(kMost - 1) : line;
    return QStringLiteral("%1（%2）").arg(reason, shown);
}

QString KnownFault(const QList<QByteArray>& lines)
{
    // A fatal line says more than the retries before it.
    QList<QByteArray> ordered;
    for (const QByteArray& line : lines) {
        if (line.startsWith("Fatal: "))
            ordered.prepend(line);
        else
            ordered.append(line);
    }
    for (const Fault& fault : kFaults) {
        for (const QByteArray& line : ordered) {
            const QString text = Text(line);
            if (text.contains(QLatin1String(fault.words), Qt::CaseInsensitive))
                return WithDetail(QString::fromUtf8(fault.reason), text);
        }
    }
    for (const QByteArray& line : ordered) {
        const QString text = Text(line);
        if (NoRepository(text))
            return WithDetail(QStringLiteral("仓库不存在"), text);
    }
    return {};
}

QString Reason(const Run& run)
{
    if (!run.startError.isEmpty())
        return run.startError;
    if (run.cancelled)
        return QStringLiteral("已取消");
    if (run.unreachable) {
        const QString known = KnownFault(run.err);
        return known.isEmpty()
                   ? WithDetail(QStringLiteral("无法连接到仓库服务器"), LastError(run.err))
                   : known;
    }
    if (run.killed)
        return WithDetail(QStringLiteral("restic 被中止"), LastError(run.err));
    const QString known = KnownFault(run.err);
    if (!known.isEmpty())
        return known;
    return WithDetail(QStringLiteral("restic 运行失败，退出码 %1").arg(run.exitCode),
                      LastError(run.err));
}

} // namespace Restic::Detail
