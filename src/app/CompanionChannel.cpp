#include "CompanionChannel.h"

#include "BusOutbox.h"

#include <QDBusMessage>

bool CompanionChannel::callDetected(const QString &number, const QString &name, const QString &device) {
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    // Starting a companion that is not running is the user's business, not the monitor's.
    message.setAutoStartService(false);
    message << number << name << device;
    return BusOutbox::post(std::move(message));
}
