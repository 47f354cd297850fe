#include "MonitorBus.h"

#include "SessionBus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>

MonitorBus::MonitorBus(SessionBus &bus, QObject *parent)
    : QObject(parent)
    , m_bus(bus) {
    // A bus that comes back knows neither the object nor the name any more.
    connect(&m_bus, &SessionBus::reconnected, this, [this] {
        if (m_wanted)
            registerOnSessionBus(m_claimsName);
    });
}

MonitorBus::~MonitorBus() {
    QDBusConnection bus = m_bus.connection();
    if (!bus.isConnected())
        return;
    if (m_registered)
        bus.unregisterObject(path);
    if (m_ownsName)
        bus.unregisterService(service);
}

MonitorBus::Registration MonitorBus::registerOnSessionBus(bool claimName) {
    m_claimsName = claimName;
    m_wanted = true;
    QDBusConnection bus = m_bus.connection();
    if (!bus.isConnected())
        return Registration::NoBus;
    m_registered = bus.registerObject(
        path, this, QDBusConnection::ExportScriptableSignals | QDBusConnection::ExportScriptableSlots);
    if (!claimName)
        return Registration::ObjectOnly;
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = bus.interface()->registerService(
        service, QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
    m_ownsName = reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered;
    return m_ownsName ? Registration::Owned : Registration::NameTaken;
}

void MonitorBus::callDetected(const QString &number, const QString &name, const QString &device) {
    QDBusMessage signal = QDBusMessage::createSignal(path, interface, QStringLiteral("CallDetected"));
    signal << number << name << device;
    m_bus.post(signal);
}

bool MonitorBus::Raise() {
    emit raiseRequested();
    return m_hasWindow;
}

std::optional<MonitorBus::Running> MonitorBus::runningMonitor(int timeoutMs) {
    const QString name = QStringLiteral("talvenna-first-look");
    std::optional<Running> running;
    {
        const QDBusConnection bus = SessionBus::openConnection(name);
        if (bus.isConnected()) {
            const QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                                    QStringLiteral("/org/freedesktop/DBus"),
                                                                    QStringLiteral("org.freedesktop.DBus"),
                                                                    QStringLiteral("NameHasOwner"))
                                     << service;
            const QDBusReply<bool> owned = bus.call(ask, QDBus::Block, timeoutMs);
            if (owned.isValid() && owned.value()) {
                running = Running{};
                const QDBusReply<uint> pid =
                    bus.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                            QStringLiteral("/org/freedesktop/DBus"),
                                                            QStringLiteral("org.freedesktop.DBus"),
                                                            QStringLiteral("GetConnectionUnixProcessID"))
                                 << service,
                             QDBus::Block, timeoutMs);
                if (pid.isValid())
                    running->pid = pid.value();
                QDBusMessage raise =
                    QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Raise"));
                raise.setAutoStartService(false);
                const QDBusReply<bool> raised = bus.call(raise, QDBus::Block, timeoutMs);
                running->answered = raised.isValid();
                running->raised = raised.isValid() && raised.value();
            }
        }
    }
    QDBusConnection::disconnectFromBus(name);
    return running;
}
