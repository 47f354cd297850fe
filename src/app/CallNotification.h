#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

class SessionBus;

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>

// The desktop notification for an announced call, through org.freedesktop.Notifications. It names
// the application's desktop entry, carries its icon and, once the window layer asks for it (it has
// the clipboard), offers to copy the caller's number. Lives on the main thread; show() may be
// called from any thread.
//
// A person reads a few bubbles at a time, and a notification server keeps every one it is sent: a
// burst of calls (a saved capture read at full speed, a trunk coming back after an outage) is shown
// as its first few bubbles, then at most one a second, each saying how many calls it stands for and
// naming the latest. Every call still reaches the companion and the log; only the bubbles are paced.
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

    struct Pace {
        // Bubbles shown at once before pacing starts; one more is allowed every `intervalMs`.
        int burst = 5;
        int intervalMs = 1000;
    };

    // Sends through `bus`, which must outlive it.
    explicit CallNotification(SessionBus *bus, QObject *parent = nullptr);
    ~CallNotification() override;

    // Offers the action "Copy Number", which then asks for the copy with copyNumberRequested().
    void setOffersCopyNumber(bool offers);
    [[nodiscard]] bool offersCopyNumber() const { return m_offersCopy.load(std::memory_order_relaxed); }

    // Sends "Incoming call" with the caller's name and number, from the calling thread, without
    // waiting for the bus or the server (the bus link queues it), so that it stays in order with the
    // call's announcement. Without a notification server nothing happens.
    // While calls come faster than the pace allows, they are held and later shown as one bubble.
    void show(const QString &name, const QString &number);
    // From this object's thread: shows now what is held, for a program about to end.
    void flushHeld();
    // From this object's thread, before calls arrive.
    void setPace(const Pace &pace);
    // Calls shown in a bubble of their own, and calls only counted in a later one, since start.
    [[nodiscard]] quint64 shownCount() const;
    [[nodiscard]] quint64 summarisedCount() const;

    // What the notification shows of a text from the network: control and bidirectional
    // formatting characters removed (they could reorder or hide what the user reads), and the
    // characters the server would take for markup escaped.
    [[nodiscard]] static QString displayText(const QString &text);
    [[nodiscard]] static QString body(const QString &name, const QString &number);
    // The body of a bubble standing for `count` calls held back, the latest as body() shows it.
    [[nodiscard]] static QString heldBody(quint64 count, const QString &name, const QString &number);
    // The number as the copy action puts it on the clipboard: hidden characters removed.
    [[nodiscard]] static QString copiedText(const QString &number);

signals:
    // The user chose "Copy Number" on the notification of a call with this number.
    void copyNumberRequested(const QString &number);

private:
    using Clock = std::chrono::steady_clock;

    // One bubble for `count` calls, the latest named (a single call as itself).
    void send(quint64 count, const QString &name, const QString &number);
    // Under m_paceLock: the time that earns one more bubble.
    [[nodiscard]] std::chrono::milliseconds interval() const;
    // Under m_paceLock: the bubbles allowed by the time passed since the last one was counted.
    void refill(Clock::time_point now);
    void showHeld(bool evenWithoutRoom);
    void listenForActions(bool listen);
    Q_SLOT void actionInvoked(uint id, const QString &key);
    Q_SLOT void notificationClosed(uint id, uint reason);

    // The numbers of the notifications still on screen, by the server's id; the oldest go first
    // once there are too many, as a server may never say that it closed one.
    std::deque<std::pair<uint, QString>> m_numbers;
    // Ids whose "Copy Number" arrived before the server's reply gave us the id: the reply comes
    // through the bus link's thread, the action straight to this one, so it can be overtaken.
    std::deque<uint> m_earlyActions;
    SessionBus *m_bus;

    mutable std::mutex m_paceLock;
    Pace m_pace;                           // under m_paceLock
    int m_room = Pace{}.burst;             // under m_paceLock: bubbles that may be shown now
    Clock::time_point m_roomCountedTo;     // under m_paceLock
    quint64 m_held = 0;                    // under m_paceLock: calls waiting for a bubble, planned once
    QString m_heldName;                    // under m_paceLock: the latest of them
    QString m_heldNumber;                  // under m_paceLock
    quint64 m_shown = 0;                   // under m_paceLock
    quint64 m_summarised = 0;              // under m_paceLock
    QTimer m_heldTimer;                    // this object's thread
    std::atomic<bool> m_offersCopy{false}; // set on this object's thread, read by show()
};
