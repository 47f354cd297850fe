#pragma once

#include <QObject>
#include <QString>

// The monitor's own object on the session bus: /org/talvenna/SIPMonitor, interface
// org.talvenna.SIPMonitor, under the name org.talvenna.SIPMonitor. It emits
// CallDetected(number, name, device) for every announced call, so any application may listen
// without being the companion.
class MonitorBus final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MonitorBus)
    Q_CLASSINFO("D-Bus Interface", "org.talvenna.SIPMonitor")
public:
    static inline const QString service = QStringLiteral("org.talvenna.SIPMonitor");
    static inline const QString path = QStringLiteral("/org/talvenna/SIPMonitor");
    static inline const QString interface = QStringLiteral("org.talvenna.SIPMonitor");

    explicit MonitorBus(QObject *parent = nullptr);
    ~MonitorBus() override;

    // Registers the object (for introspection) and asks for the name; on the main thread. False
    // without a session bus. A name already owned (a second monitor) leaves the signal working.
    bool registerOnSessionBus();

    // Queues the signal in the bus outbox, from any thread, without waiting for anyone; it follows
    // the companion's announcement of the same call.
    static bool callDetected(const QString &number, const QString &name, const QString &device);

signals:
    // Declared for introspection only: callDetected() sends the message itself.
    void CallDetected(const QString &number, const QString &name, const QString &device);

private:
    bool m_registered = false;
    bool m_ownsName = false;
};
