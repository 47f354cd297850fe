#include "CompanionChannel.h"

#include <QDBusConnection>
#include <QDBusMessage>

bool CompanionChannel::callDetected(const QString &number, const QString &name, const QString &device) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    // Starting a companion that is not running is the user's business, not the monitor's.
    message.setAutoStartService(false);
    message << number << name << device;
    return bus.send(message);
}
