#pragma once

#include <QString>

class SessionBus;

// The announcement to the companion caller-ID application: CallDetected(number, name, device) on
// org.talvenna.Talvenna over the session bus.
class CompanionChannel final {
public:
    CompanionChannel() = delete;

    static inline const QString service = QStringLiteral("org.talvenna.Talvenna");
    static inline const QString path = QStringLiteral("/org/talvenna/Talvenna");
    static inline const QString interface = QStringLiteral("org.talvenna.Talvenna");
    static inline const QString method = QStringLiteral("CallDetected");

    // Queues the call on `bus` and returns at once: the reply is never waited for, so calls reach
    // the companion in order and a slow or hung companion cannot hold up packet handling. A
    // companion that is not running is not started.
    static void callDetected(SessionBus &bus, const QString &number, const QString &name,
                             const QString &device);
};
