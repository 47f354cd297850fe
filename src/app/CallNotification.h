#pragma once

#include <QString>

// The desktop notification for an announced call, through org.freedesktop.Notifications.
class CallNotification final {
public:
    CallNotification() = delete;

    static inline const QString service = QStringLiteral("org.freedesktop.Notifications");
    static inline const QString path = QStringLiteral("/org/freedesktop/Notifications");
    static inline const QString interface = QStringLiteral("org.freedesktop.Notifications");

    // Sends "Incoming call" with the caller's name and number, without waiting for the server.
    // Without a notification server nothing happens. Returns whether the message was queued.
    static bool show(const QString &name, const QString &number);

    // What the notification shows of a text from the network: control and bidirectional
    // formatting characters removed (they could reorder or hide what the user reads), and the
    // characters the server would take for markup escaped.
    [[nodiscard]] static QString displayText(const QString &text);
    [[nodiscard]] static QString body(const QString &name, const QString &number);
};
