#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QStringList>

// logind as python3-dbusmock plays it, alone on a private D-Bus daemon. A program
// whose DBUS_SYSTEM_BUS_ADDRESS is address() takes it for the system's logind.
class MockLogind
{
public:
    enum class On
    {
        Logind,
        // The bus alone: a system without logind.
        Nothing,
    };

    explicit MockLogind(On what = On::Logind);
    ~MockLogind();
    MockLogind(const MockLogind&) = delete;
    MockLogind& operator=(const MockLogind&) = delete;

    // Why it could not be set up (a tool missing); "" once it runs.
    QString missing() const { return m_missing; }
    QString address() const { return m_address; }
    QDBusConnection bus() const;

    // logind says the system is going down (or no longer is); false when not sent.
    bool prepareForShutdown(bool starting) const;
    // The inhibitors logind holds, "what|who|why|mode" each.
    QStringList inhibitors() const;

private:
    bool startDaemon();
    bool startLogind();

    QProcess m_daemon;
    QProcess m_logind;
    QString m_address;
    QString m_connection;
    QString m_missing;
};
