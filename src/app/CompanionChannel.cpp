#include "CompanionChannel.h"

#include "SessionBus.h"

#include <QDBusMessage>

void CompanionChannel::callDetected(SessionBus &bus, const QString &number, const QString &name,
                                    const QString &device) {
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    // Starting a companion that is not running is the user's business, not the monitor's.
    message.setAutoStartService(false);
    message << number << name << device;
    bus.post(message);
}
