#pragma once

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>

// The system's sleep and wake announcements, from systemd-logind's PrepareForSleep on the system
// bus, delivered on the main thread. While capture runs it holds a logind "delay" inhibitor, so
// that the system waits for the capture to stop before it sleeps; the inhibitor is let go once
// capture is idle. Without a bus (or without logind) it announces nothing and holds nothing.
class QVL_SleepWatcher final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(QVL_SleepWatcher)
public:
    explicit QVL_SleepWatcher(const QDBusConnection &bus, QObject *parent = nullptr);
    ~QVL_SleepWatcher() override;

    // Whether the announcements are subscribed to: false without a bus.
    [[nodiscard]] bool isWatching() const { return m_watching; }
    // Whether a sleep inhibitor is held right now.
    [[nodiscard]] bool holdsInhibitor() const { return m_inhibitor.isValid(); }

    // Capture started or stopped: takes the inhibitor, or lets it go. Repeats change nothing.
    void setCapturing(bool capturing);

signals:
    void systemWillSleep();
    void systemDidWake();

private slots:
    void prepareForSleep(bool sleeping);

private:
    void requestInhibitor();

    QDBusConnection m_bus;
    bool m_watching = false;
    bool m_capturing = false;
    bool m_requestPending = false;
    QDBusUnixFileDescriptor m_inhibitor;
};
