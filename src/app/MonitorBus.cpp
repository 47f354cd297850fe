/*
 * Publishes an object and a name on the session bus for listeners to find, and announces calls as
 * hand-built signals. callDetected() is static and reads neither registration flag, so an
 * announcement does not depend on registerOnSessionBus() having succeeded.
 */
#include "MonitorBus.h"

#include "BusOutbox.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

MonitorBus::MonitorBus(QObject *parent)
    : QObject(parent) {}

MonitorBus::~MonitorBus() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (m_registered)
        bus.unregisterObject(path);
    if (m_ownsName)
        bus.unregisterService(service);
}

bool MonitorBus::registerOnSessionBus() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    m_registered = bus.registerObject(path, this, QDBusConnection::ExportAllSignals);
    // A refused name leaves m_ownsName false but not the result, and the destructor then gives
    // back only what was obtained.
    m_ownsName = bus.registerService(service);
    return m_registered;
}

bool MonitorBus::callDetected(const QString &number, const QString &name, const QString &device) {
    QDBusMessage signal = QDBusMessage::createSignal(path, interface, QStringLiteral("CallDetected"));
    signal << number << name << device;
    return BusOutbox::post(std::move(signal));
}
