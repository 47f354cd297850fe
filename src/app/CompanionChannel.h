#pragma once

#include <QString>

// The announcement to the companion caller-ID application: CallDetected(number, name, device) on
// org.talvenna.Talvenna over the session bus.
class CompanionChannel final {
public:
    CompanionChannel() = delete;

    static inline const QString service = QStringLiteral("org.talvenna.Talvenna");
    static inline const QString path = QStringLiteral("/org/talvenna/Talvenna");
    static inline const QString interface = QStringLiteral("org.talvenna.Talvenna");
    static inline const QString method = QStringLiteral("CallDetected");

    // Queues the call in the bus outbox and returns at once: the reply is never waited for, so
    // calls reach the companion in order and neither the bus nor a slow or hung companion can hold
    // up packet handling. A companion that is not running is not started. Returns whether the
    // outbox took the message.
    static bool callDetected(const QString &number, const QString &name, const QString &device);
};
