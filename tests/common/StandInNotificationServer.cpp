/*
 * Exports this object on a bus connection of its own and turns incoming notification calls into
 * records a test can read. The constructor connects, exports the object and claims the service
 * name in that order, and a failure at any step leaves the server unregistered. Notify stores its
 * arguments under a new id and, when a key is preset, sends ActionInvoked before it returns.
 * Signals and teardown look the connection up again by its stored name.
 */
#include "StandInNotificationServer.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QUuid>

StandInNotificationServer::StandInNotificationServer(const QString &busAddress)
    : m_connectionName(QStringLiteral("talvenna-test-notifications-") +
                       QUuid::createUuid().toString(QUuid::Id128)) {
    QDBusConnection bus = QDBusConnection::connectToBus(busAddress, m_connectionName);
    if (!bus.isConnected())
        return;
    // Exported before the name is claimed, so a client that sees the name appear can already call
    // the object.
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                            QDBusConnection::ExportAllSlots))
        return;
    const auto reply = bus.interface()->registerService(QStringLiteral("org.freedesktop.Notifications"),
                                                        QDBusConnectionInterface::DontQueueService,
                                                        QDBusConnectionInterface::DontAllowReplacement);
    m_registered = reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered;
}

StandInNotificationServer::~StandInNotificationServer() {
    QDBusConnection bus(m_connectionName);
    bus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
    QDBusConnection::disconnectFromBus(m_connectionName);
}

uint StandInNotificationServer::Notify(const QString &appName, uint replacesId, const QString &appIcon,
                                       const QString &summary, const QString &body,
                                       const QStringList &actions, const QVariantMap &hints,
                                       int expireTimeout) {
    // Raising the counter first makes the first id 1. A non-zero replacesId is only recorded: that
    // call still gets a new id and a new entry. clear() leaves the counter alone, so ids keep
    // rising.
    m_notifications.append(
        {++m_lastId, appName, replacesId, appIcon, summary, body, actions, hints, expireTimeout});
    if (!m_invokeOnArrival.isEmpty())
        invokeAction(m_lastId, m_invokeOnArrival);
    return m_lastId;
}

QStringList StandInNotificationServer::GetCapabilities() {
    return {QStringLiteral("body"), QStringLiteral("body-markup")};
}

// On the bus the return value comes first in the reply, followed by the three reference parameters
// in order.
QString StandInNotificationServer::GetServerInformation(QString &vendor, QString &version,
                                                        QString &specVersion) {
    vendor = QStringLiteral("Talvenna tests");
    version = QStringLiteral("1");
    specVersion = QStringLiteral("1.2");
    return QStringLiteral("stand-in");
}

void StandInNotificationServer::invokeAction(uint id, const QString &key) {
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                     QStringLiteral("org.freedesktop.Notifications"),
                                                     QStringLiteral("ActionInvoked"));
    signal << id << key;
    QDBusConnection(m_connectionName).send(signal);
}

void StandInNotificationServer::CloseNotification(uint id) {
    Q_UNUSED(id);
}
