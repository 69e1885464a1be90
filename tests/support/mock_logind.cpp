/*
 * Runs a private session-style dbus-daemon and, unless asked for the bus alone, python3-dbusmock's
 * logind template on it. startDaemon reads the address the daemon prints, and startLogind runs
 * only after that succeeds, waiting for the service name to appear. A failing step records its
 * reason in m_missing and stops setup there. Every later call reaches the bus through bus(), which
 * connects by a name unique to the instance.
 */
#include "mock_logind.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTest>
#include <QUuid>

namespace {

const QString Service = QStringLiteral("org.freedesktop.login1");
const QString Path = QStringLiteral("/org/freedesktop/login1");
const QString Manager = QStringLiteral("org.freedesktop.login1.Manager");
// Bounds each wait on the child processes at 30 seconds, both while starting them and while
// stopping them.
constexpr int StartTimeoutMs = 30000;

// Debian's python3-dbusmock lives with the system's Python, which need not be
// the first python3 on PATH.
QString systemPython()
{
    const QString debian = QStringLiteral("/usr/bin/python3");
    return QFileInfo(debian).isExecutable()
               ? debian
               : QStandardPaths::findExecutable(QStringLiteral("python3"));
}

} // namespace

// The connection name carries a fresh UUID, because Qt hands back an existing connection for a
// name it already knows and instances would otherwise share one.
MockLogind::MockLogind(On what)
    : m_connection(QStringLiteral("mock_logind-") + QUuid::createUuid().toString())
{
    if (startDaemon() && what == On::Logind)
        startLogind();
}

MockLogind::~MockLogind()
{
    QDBusConnection::disconnectFromBus(m_connection);
    // logind is stopped before the daemon whose bus it sits on. Each process gets a terminate,
    // then a kill if it has not exited within the timeout.
    for (QProcess* process : {&m_logind, &m_daemon}) {
        if (process->state() != QProcess::NotRunning) {
            process->terminate();
            if (!process->waitForFinished(StartTimeoutMs))
                process->kill();
            process->waitForFinished(StartTimeoutMs);
        }
    }
}

bool MockLogind::startDaemon()
{
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty()) {
        m_missing = QStringLiteral("dbus-daemon is not installed");
        return false;
    }
    m_daemon.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"),
                            QStringLiteral("--print-address=1")});
    // Waits until a whole line, the address from --print-address=1, has arrived; a timeout ends
    // the loop with nothing to read.
    while (m_daemon.waitForReadyRead(StartTimeoutMs) && !m_daemon.canReadLine()) {
    }
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    // An empty address means nothing was printed in time; the connect check catches an address
    // that cannot be reached.
    if (m_address.isEmpty() || !bus().isConnected()) {
        m_missing = QStringLiteral("dbus-daemon did not start: ") +
                    QString::fromUtf8(m_daemon.readAllStandardError());
        return false;
    }
    return true;
}

bool MockLogind::startLogind()
{
    const QString python = systemPython();
    // Importing dbusmock as a probe reports a missing module directly, instead of as a logind that
    // never appears.
    if (python.isEmpty() ||
        QProcess::execute(python, {QStringLiteral("-c"), QStringLiteral("import dbusmock")}) != 0) {
        m_missing = QStringLiteral("python3-dbusmock is not installed");
        return false;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The mock registers on the system bus, so that bus is pointed at the private daemon.
    env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), m_address);
    m_logind.setProcessEnvironment(env);
    m_logind.start(python, {QStringLiteral("-m"), QStringLiteral("dbusmock"),
                            QStringLiteral("--template"), QStringLiteral("logind")});
    const QDBusConnection connection = bus();
    // Stops waiting once the name is registered or the process has exited. The state is checked
    // again because an exit also ends the wait successfully.
    if (!QTest::qWaitFor(
            [&] {
                return connection.interface()->isServiceRegistered(Service).value() ||
                       m_logind.state() == QProcess::NotRunning;
            },
            StartTimeoutMs) ||
        m_logind.state() == QProcess::NotRunning) {
        m_missing = QStringLiteral("the mocked logind did not start: ") +
                    QString::fromUtf8(m_logind.readAllStandardError());
        return false;
    }
    return true;
}

QDBusConnection MockLogind::bus() const
{
    return QDBusConnection::connectToBus(m_address, m_connection);
}

bool MockLogind::prepareForShutdown(bool starting) const
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        Service, Path, QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("EmitSignal"));
    call << Manager << QStringLiteral("PrepareForShutdown") << QStringLiteral("b")
         << QVariantList{QVariant(starting)};
    return bus().call(call).type() == QDBusMessage::ReplyMessage;
}

QStringList MockLogind::inhibitors() const
{
    const QDBusMessage reply = bus().call(
        QDBusMessage::createMethodCall(Service, Path, Manager, QStringLiteral("ListInhibitors")));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {QStringLiteral("<no answer: %1>").arg(reply.errorMessage())};
    QStringList found;
    const auto list = reply.arguments().first().value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        QString what, who, why, mode;
        uint uid = 0;
        uint pid = 0;
        list.beginStructure();
        // Each entry is four strings and two unsigned ints; uid and pid are read only to step past
        // them.
        list >> what >> who >> why >> mode >> uid >> pid;
        list.endStructure();
        found << QStringList{what, who, why, mode}.join(u'|');
    }
    list.endArray();
    return found;
}
