#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <QVariantMap>

#include "QVL_NetworkInterfaces.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class QVL_SnifferDelegate;
class QVL_SnifferPacket;

// The capture controller: starts and stops the capture helper, reads its stream on a capture
// thread of its own, and hands every packet to the delegate. Headless: it keeps the interface
// pop-up's items and selection and says when they or the capture state change; the window layer
// (QVL_SnifferControls) shows them in the pop-up and the start/stop button.
class QVL_Sniffer final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(QVL_Sniffer)
public:
    // The helper's account of a live capture: frames it received, and frames dropped before it could
    // read them, by the kernel (its buffer was full) or by the interface. Counted since the capture
    // started.
    struct Statistics {
        quint64 received = 0;
        quint64 droppedByKernel = 0;
        quint64 droppedByInterface = 0;
        [[nodiscard]] quint64 dropped() const { return droppedByKernel + droppedByInterface; }
    };

    // How the last capture thread's helper ended, for whoever has to explain an idle state.
    struct Outcome {
        // Why the helper could not be started at all (pipe, fork or exec failed); empty otherwise.
        QString startError;
        // The helper's exit status, or the signal that ended it; both none when it never ran.
        std::optional<int> exitStatus;
        std::optional<int> exitSignal;
        qint64 records = 0;
        // The helper's last statistics; none for a saved capture, or a helper that never gave any.
        std::optional<Statistics> statistics;
        // True when this controller asked the helper to stop (a toggle, clear(), going to sleep),
        // false when the helper ended on its own or was ended by someone else.
        bool stopped = false;
    };

    explicit QVL_Sniffer(QObject *parent = nullptr);
    // Kills a running helper and waits for every capture thread, so no thread outlives this.
    ~QVL_Sniffer() override;

    [[nodiscard]] bool shouldUpdateInterface() const { return m_shouldUpdateInterface; }
    void setShouldUpdateInterface(bool value) { m_shouldUpdateInterface = value; }
    // The helper's process id; 0 when idle. Negative while a capture thread is starting its
    // helper: that already counts as capturing.
    [[nodiscard]] qint32 helperPID() const { return m_helperPID.load(); }
    void setHelperPID(qint32 pid);
    [[nodiscard]] QVL_SnifferDelegate *delegate() const { return m_delegate.load(); }
    // Not owned; must outlive this controller. Read by the capture thread.
    void setDelegate(QVL_SnifferDelegate *delegate) { m_delegate.store(delegate); }
    // Whether a window shows the interface pop-up; without one (the headless monitor) captures
    // use the stored `networkInterface`.
    [[nodiscard]] bool hasNetworkInterfacePopUp() const { return m_hasNetworkInterfacePopUp; }
    void setHasNetworkInterfacePopUp(bool shown) { m_hasNetworkInterfacePopUp = shown; }
    // The pop-up's item titles ("name (address)"), one per entry of networkInterfacesArray().
    [[nodiscard]] QStringList networkInterfaceTitles() const { return m_networkInterfaceTitles; }
    // The selected item; -1 for none.
    [[nodiscard]] int selectedNetworkInterfaceIndex() const { return m_selectedNetworkInterfaceIndex; }
    // The pop-up's own selection changed (without choosing: see networkInterfaceChosen()).
    void setSelectedNetworkInterfaceIndex(int index) { m_selectedNetworkInterfaceIndex = index; }
    [[nodiscard]] QStringList networkInterfacesArray() const { return m_networkInterfacesArray; }
    void setNetworkInterfacesArray(const QStringList &names) { m_networkInterfacesArray = names; }

    [[nodiscard]] bool isSniffing() const { return helperPID() != 0; }
    // The interface to capture on: the one of the pop-up's selected item, "en0" when no item is
    // selected. Without a pop-up at all (the headless monitor) the stored `networkInterface`.
    [[nodiscard]] QString selectedNetworkInterface() const;
    // An interface named on the command line: captures use it in place of the chosen one.
    void setInterfaceOverride(const std::optional<QString> &interface) { m_interfaceOverride = interface; }

    // The interface records, one per IPv4 address, in the system's order (see QVL_NetworkInterfaces).
    [[nodiscard]] QList<QVariantMap> networkInterfaces(bool skipLoopback) const;
    // Rebuilds the pop-up and the interface-name list from the system, and selects the stored interface.
    void loadNetworkInterfacePopUpButton();
    // Before the pop-up's menu opens: the list is rebuilt, so it is fresh every time.
    void menuWillOpen();
    // The pop-up's action when the user picks the item at `index`.
    void networkInterfaceChosen(int index);
    // Once the references are set: fills the pop-up and starts refreshing it.
    void awakeFromNib();
    // Where the listing reads addresses and names; the system's getifaddrs and NetworkManager on
    // the system bus unless set (tests).
    using AddressListSource = std::function<std::optional<std::vector<QVL_InterfaceAddress>>()>;
    void setAddressListSource(AddressListSource source) { m_addressListSource = std::move(source); }
    void setNameSource(std::unique_ptr<QVL_NetworkNameSource> source) { m_nameSource = std::move(source); }

    // The capture helper: next to this program, else where it is installed. setHelperPath()
    // points elsewhere (tests); none when no helper file exists.
    [[nodiscard]] std::optional<QString> helperPath() const;
    void setHelperPath(const QString &path) { m_helperPath = path; }
    // Where the helper's own complaints go: nowhere (the default) or this program's standard
    // error, for a command-line user who must be told why capture ended.
    void setForwardsHelperErrors(bool forward) { m_forwardsHelperErrors = forward; }

    // Makes sure the helper may capture; true when capture may start. May ask for an
    // administrator's password (through pkexec) and blocks until that is answered.
    bool setPrivileges();

    // Starts a capture on selectedNetworkInterface(), or stops the running one.
    void capture();
    // Starts a capture on `interface` unless one is running; false when it could not start.
    bool captureInterface(const QString &interface);
    // Reads a saved capture through the helper, as a capture would; needs no privilege.
    bool readCaptureFile(const QString &path);
    // Stops a running capture. (The controller keeps no packets, so there is nothing to empty.)
    void clear();

    // The delegate half of the hand-off of one packet, on the capture thread.
    void addPacket(const QVL_SnifferPacket &packet);
    // The text handed to parsePacketString() for a packet; none when its payload gives no text.
    [[nodiscard]] static std::optional<QString> packetString(const QVL_SnifferPacket &packet);

    // The sentence that tells a person about dropped frames, for the log and the window's status.
    [[nodiscard]] static QString droppedFramesText(const Statistics &statistics);

    // How the last finished capture thread ended.
    [[nodiscard]] Outcome lastOutcome() const;

    // What the latest capture reads: an interface's name, or a capture file's path. Any thread.
    struct Source {
        QString name;
        bool isFile = false;
    };
    [[nodiscard]] Source captureSource() const;

signals:
    // On the main thread, once a capture thread has read its stream to the end and reaped its
    // helper: every packet it read has been handed on by then.
    void captureFinished();
    // On the main thread after every change of the capture state, with the state then.
    void sniffingChanged(bool sniffing);
    // On the main thread whenever the helper reports more dropped frames than before, with the
    // counts since the capture started.
    void framesDropped(const QVL_Sniffer::Statistics &statistics);
    // After the pop-up's items or selection were rebuilt.
    void networkInterfacePopUpChanged();

private:
    struct Run;
    bool startCapture(const QStringList &arguments);
    void updateControls();
    void stopRun(int signal);
    void runCapture(const std::shared_ptr<Run> &run);
    void reapFinishedRuns();

    bool m_shouldUpdateInterface = false;
    std::atomic<qint32> m_helperPID{0};
    std::atomic<QVL_SnifferDelegate *> m_delegate{nullptr};
    bool m_hasNetworkInterfacePopUp = false;
    QStringList m_networkInterfaceTitles;
    int m_selectedNetworkInterfaceIndex = -1;
    QStringList m_networkInterfacesArray;
    std::optional<QString> m_helperPath;
    bool m_forwardsHelperErrors = false;
    std::optional<QString> m_interfaceOverride;

    // Every capture thread not yet joined; the last one is the one helperPID belongs to.
    std::vector<std::shared_ptr<Run>> m_runs;
    std::atomic<qint32> m_runSerial{0};
    Outcome m_lastOutcome; // main thread only
    mutable std::mutex m_sourceLock;
    Source m_source;

    AddressListSource m_addressListSource;
    std::unique_ptr<QVL_NetworkNameSource> m_nameSource;
};
