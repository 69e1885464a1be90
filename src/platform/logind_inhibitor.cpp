#include "platform/logind_inhibitor.h"

#include "logind_manager.h"

#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

LogindInhibitor::LogindInhibitor(const QDBusConnection& bus, QObject* parent) : QObject(parent)
{
    if (!bus.isConnected())
        return;
    m_manager = new OrgFreedesktopLogin1ManagerInterface(QStringLiteral("org.freedesktop.login1"),
                                                         QStringLiteral("/org/freedesktop/login1"),
                                                         bus, this);
    connect(m_manager, &OrgFreedesktopLogin1ManagerInterface::PrepareForShutdown, this,
            [this](bool starting) {
                // false: a shutdown was called off, or the system is back from one.
                if (starting)
                    Q_EMIT shutdownStarting();
            });
}

LogindInhibitor::~LogindInhibitor() = default;

void LogindInhibitor::take()
{
    if (!m_manager) {
        Q_EMIT answered();
        return;
    }
    if (m_asking || held())
        return;
    m_asking = true;
    m_released = false;
    auto* watcher = new QDBusPendingCallWatcher(
        m_manager->Inhibit(QStringLiteral("shutdown"), QStringLiteral("Varnik备份器"),
                           QStringLiteral("正在进行退出时的备份"), QStringLiteral("delay")),
        this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* call) {
                // The reply's copy of the descriptor goes with the watcher.
                call->deleteLater();
                m_asking = false;
                const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *call;
                // No logind, or it refused: shutting down is not held up, as before.
                if (!reply.isError() && !m_released)
                    m_fd = reply.value();
                Q_EMIT answered();
            });
}

void LogindInhibitor::release()
{
    m_released = true;
    // The last copy of the descriptor closes it, which is what logind waits for.
    m_fd = QDBusUnixFileDescriptor();
}
