#pragma once

#include <QObject>
#include <QString>

class SessionBus;

#include <atomic>
#include <deque>
#include <utility>

// The desktop notification for an announced call, through org.freedesktop.Notifications. It names
// the application's desktop entry, carries its icon and, once the window layer asks for it (it has
// the clipboard), offers to copy the caller's number. Lives on the main thread; show() may be
// called from any thread.
class CallNotification final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CallNotification)
public:
    static inline const QString service = QStringLiteral("org.freedesktop.Notifications");
    static inline const QString path = QStringLiteral("/org/freedesktop/Notifications");
    static inline const QString interface = QStringLiteral("org.freedesktop.Notifications");
    // The desktop entry's name without ".desktop", which is also the icon's name in the theme.
    static inline const QString desktopEntry = QStringLiteral("org.talvenna.SIPMonitor");
    static inline const QString copyNumberAction = QStringLiteral("copy-number");

    // Sends through `bus`, which must outlive it.
    explicit CallNotification(SessionBus *bus, QObject *parent = nullptr);
    ~CallNotification() override;

    // Offers the action "Copy Number", which then asks for the copy with copyNumberRequested().
    void setOffersCopyNumber(bool offers);
    [[nodiscard]] bool offersCopyNumber() const { return m_offersCopy.load(std::memory_order_relaxed); }

    // Sends "Incoming call" with the caller's name and number, from the calling thread, without
    // waiting for the bus or the server (the bus link queues it), so that it stays in order with the
    // call's announcement. Without a notification server nothing happens.
    void show(const QString &name, const QString &number);

    // What the notification shows of a text from the network: control and bidirectional
    // formatting characters removed (they could reorder or hide what the user reads), and the
    // characters the server would take for markup escaped.
    [[nodiscard]] static QString displayText(const QString &text);
    [[nodiscard]] static QString body(const QString &name, const QString &number);
    // The number as the copy action puts it on the clipboard: hidden characters removed.
    [[nodiscard]] static QString copiedText(const QString &number);

signals:
    // The user chose "Copy Number" on the notification of a call with this number.
    void copyNumberRequested(const QString &number);

private:
    void listenForActions(bool listen);
    Q_SLOT void actionInvoked(uint id, const QString &key);
    Q_SLOT void notificationClosed(uint id, uint reason);

    // The numbers of the notifications still on screen, by the server's id; the oldest go first
    // once there are too many, as a server may never say that it closed one.
    std::deque<std::pair<uint, QString>> m_numbers;
    SessionBus *m_bus;
    std::atomic<bool> m_offersCopy{false}; // set on this object's thread, read by show()
};
