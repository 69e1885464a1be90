#pragma once

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>

class OrgFreedesktopLogin1ManagerInterface;

// A delay inhibitor for shutdown from logind, and logind's word that the system
// is going down, so the exit backups are made first. Where there is no logind
// (no system bus, or no login1 on it) it does nothing and says nothing.
class LogindInhibitor final : public QObject
{
    Q_OBJECT

public:
    // The system bus in the program; tests pass a private one.
    explicit LogindInhibitor(const QDBusConnection& bus, QObject* parent = nullptr);
    ~LogindInhibitor() override;

    // Asks for the inhibitor; it is held once logind has answered.
    void take();
    // Lets the shutdown go on; an inhibitor still being granted is let go on arrival.
    void release();
    bool held() const { return m_fd.isValid(); }

Q_SIGNALS:
    // logind is about to shut the system down.
    void shutdownStarting();
    // The answer to take(): the inhibitor is held, or there is none to be had.
    void answered();

private:
    OrgFreedesktopLogin1ManagerInterface* m_manager = nullptr;
    QDBusUnixFileDescriptor m_fd;
    bool m_asking = false;
    bool m_released = false;
};
