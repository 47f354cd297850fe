#pragma once

#include <QObject>
#include <QString>

#include <optional>

class SessionBus;

// The monitor's own object on the session bus: /org/talvenna/SIPMonitor, interface
// org.talvenna.SIPMonitor, under the name org.talvenna.SIPMonitor. It emits
// CallDetected(number, name, device) for every announced call, so any application may listen
// without being the companion. The name also makes the monitor one per session: a second start
// finds it owned, asks the first to Raise() its window, and ends.
class MonitorBus final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MonitorBus)
    Q_CLASSINFO("D-Bus Interface", "org.talvenna.SIPMonitor")
public:
    static inline const QString service = QStringLiteral("org.talvenna.SIPMonitor");
    static inline const QString path = QStringLiteral("/org/talvenna/SIPMonitor");
    static inline const QString interface = QStringLiteral("org.talvenna.SIPMonitor");

    // Registers on `bus`, which must outlive it; registered again whenever the bus comes back.
    explicit MonitorBus(SessionBus &bus, QObject *parent = nullptr);
    ~MonitorBus() override;

    enum class Registration { Owned, ObjectOnly, NameTaken, NoBus };
    // Registers the object (for introspection) and, with `claimName`, asks for the name, never
    // queued for it; on the main thread. A name another monitor owns leaves the signal working;
    // that is said in the log by whoever called this.
    Registration registerOnSessionBus(bool claimName = true);

    // Whether Raise() has a window to bring forward (the desktop program sets it).
    void setHasWindow(bool hasWindow) { m_hasWindow = hasWindow; }

    // Sends the signal through the session bus link, from any thread, without waiting.
    void callDetected(const QString &number, const QString &name, const QString &device);

    // The monitor already running in this session, if any: asked, with a connection of its own
    // and a bounded wait, to raise its window. For the start of a second monitor.
    struct Running {
        quint32 pid = 0;     // 0 when the bus would not say
        bool raised = false; // it had a window and brought it forward
        bool answered = false;
    };
    [[nodiscard]] static std::optional<Running> runningMonitor(int timeoutMs = 5000);

public slots:
    // Called over the bus by a second start: brings the window forward. False without a window.
    Q_SCRIPTABLE bool Raise();

signals:
    // Declared for introspection only: callDetected() sends the message itself.
    Q_SCRIPTABLE void CallDetected(const QString &number, const QString &name, const QString &device);
    // Raise() was called: the window should come forward. Not on the bus.
    void raiseRequested();

private:
    SessionBus &m_bus;
    bool m_registered = false;
    bool m_claimsName = false;
    bool m_wanted = false; // registered again whenever the bus comes back
    bool m_ownsName = false;
    bool m_hasWindow = false;
};
