#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <QVariantMap>

#include "QVL_FragmentReassembly.h"
#include "QVL_NetworkInterfaces.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class QVL_PacketTableFeed;
class QVL_PacketTables;
class QVL_SnifferDelegate;
class QVL_SnifferPacket;
class QProcess;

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

    // How asking an administrator for the helper's capability ended, when it had to be asked.
    enum class Authorization {
        NotAsked,
        Granted,
        Unavailable, // pkexec could not be run at all
        Cancelled,   // the dialog was dismissed (pkexec's status 126)
        Refused,     // not authorised, or no agent could ask (127)
        Failed,      // authorised, but the preparation run failed
    };

    // How the last capture thread's helper ended, or why none was started, for whoever has to
    // explain an idle state.
    struct Outcome {
        // The interface captured on, or the file read.
        QString target;
        bool readsFile = false;
        // Why the helper could not be started at all (no helper, pipe, fork or exec failed, no
        // permission); empty otherwise.
        QString startError;
        Authorization authorization = Authorization::NotAsked;
        // What the helper, or the preparation run, said on its standard error: one line, bounded,
        // without control characters. Empty when it said nothing (or its errors were forwarded).
        QString helperMessage;
        // The helper's exit status, or the signal that ended it; both none when it never ran.
        std::optional<int> exitStatus;
        std::optional<int> exitSignal;
        qint64 records = 0;
        // Frames that hold "SIP/2" but could not be decoded as far as their UDP payload.
        qint64 notUnderstood = 0;
        // Frames the helper left out of the stream: their link-layer header was cut short or
        // carries a protocol that has no Ethernet form.
        qint64 leftOut = 0;
        // What became of fragmented UDP datagrams.
        QVL_FragmentReassembly::Counts fragments;
        // The helper's last statistics; none for a saved capture, or a helper that never gave any.
        std::optional<Statistics> statistics;
        // True when this controller asked the helper to stop (a toggle, clear(), going to sleep),
        // false when the helper ended on its own or was ended by someone else.
        bool stopped = false;
        // While SIP over TCP was watched: whole messages read from TCP streams, and messages (or
        // bytes that may have held one) lost: cut for their length, never captured, or pushed
        // out by the bound on what the streams may hold.
        qint64 streamMessages = 0;
        qint64 streamLosses = 0;
    };

    explicit QVL_Sniffer(QObject *parent = nullptr);
    // Kills a running helper and waits for every capture thread, so no thread outlives this.
    ~QVL_Sniffer() override;

    // Whether packets are also kept for the packet tables: decided once, by awakeFromNib().
    [[nodiscard]] bool shouldUpdateInterface() const { return m_shouldUpdateInterface; }
    // Whether a window shows the packet tables. Set before awakeFromNib(), which keeps packets for
    // them only when the delegate does not show packets itself.
    void setHasPacketTables(bool shown) { m_hasPacketTables = shown; }
    // The packet tables; none unless shouldUpdateInterface(). Main thread.
    [[nodiscard]] QVL_PacketTables *packetTables() const { return m_packetTables.get(); }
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
    // Without a pop-up, a stored interface that does not exist gives way to the default route's.
    [[nodiscard]] QString selectedNetworkInterface() const;
    // An interface named on the command line: captures use it in place of the chosen one, and the
    // pop-up shows it, until the user chooses another.
    void setInterfaceOverride(const std::optional<QString> &interface) { m_interfaceOverride = interface; }

    // The interface records, one per IPv4 or IPv6 address, in the system's order (see QVL_NetworkInterfaces).
    [[nodiscard]] QList<QVariantMap> networkInterfaces(bool skipLoopback) const;
    // Rebuilds the pop-up and the interface-name list from the system, and selects the stored interface.
    void loadNetworkInterfacePopUpButton();
    // Before the pop-up's menu opens: the list is rebuilt, so it is fresh every time.
    void menuWillOpen();
    // The pop-up's action when the user picks the item at `index`.
    void networkInterfaceChosen(int index);
    // Once the references are set: decides whether packets are kept for the packet tables, fills
    // the pop-up and starts refreshing it.
    void awakeFromNib();
    // Where the listing reads addresses and names; the system's getifaddrs and NetworkManager on
    // the system bus unless set (tests).
    using AddressListSource = std::function<std::optional<std::vector<QVL_InterfaceAddress>>()>;
    void setAddressListSource(AddressListSource source) { m_addressListSource = std::move(source); }
    void setNameSource(std::unique_ptr<QVL_NetworkNameSource> source) { m_nameSource = std::move(source); }
    // The interface of the default route: the system's routing table unless set (tests).
    using DefaultRouteSource = std::function<std::optional<QString>()>;
    void setDefaultRouteSource(DefaultRouteSource source) { m_defaultRouteSource = std::move(source); }
    [[nodiscard]] std::optional<QString> defaultRouteInterface() const;

    // The capture helper: next to this program, else where it is installed. setHelperPath()
    // points elsewhere (tests); none when no helper file exists.
    [[nodiscard]] std::optional<QString> helperPath() const;
    void setHelperPath(const QString &path) { m_helperPath = path; }
    // Where the helper's own complaints go: nowhere (the default) or this program's standard
    // error, for a command-line user who must be told why capture ended.
    void setForwardsHelperErrors(bool forward) { m_forwardsHelperErrors = forward; }

    // Whether the helper at `path` may capture for this user as it stands, without asking anyone.
    [[nodiscard]] static bool isHelperPrepared(const QString &path);
    // Replaces isHelperPrepared() (tests that run as the super-user, for whom every helper is ready).
    using PreparedCheck = std::function<bool(const QString &path)>;
    void setPreparedCheck(PreparedCheck check) { m_preparedCheck = std::move(check); }
    // The folder on the way to the helper at `path` that a user other than root can write to; none
    // when only root can change them all. A helper that is not prepared is only offered to an
    // administrator when there is none: its contents could be anyone's otherwise.
    [[nodiscard]] static std::optional<QString> folderOthersCanWrite(const QString &path);
    // Replaces folderOthersCanWrite() (tests whose stand-in helpers live in temporary folders).
    using FolderCheck = std::function<std::optional<QString>(const QString &path)>;
    void setFolderCheck(FolderCheck check) { m_folderCheck = std::move(check); }
    // Whether an administrator is being asked (through pkexec) to prepare the helper. The window
    // keeps answering meanwhile; the capture starts once the answer is yes.
    [[nodiscard]] bool isAuthorizing() const { return m_authorization != nullptr; }

    // Starts a capture of the current target (see captureTarget()), or stops the running one.
    // Does nothing while an administrator is being asked.
    void capture();
    // Starts a capture on `interface` unless one is running or being authorised. False when it
    // cannot start; either way a failure also ends in captureFinished() with lastOutcome() telling why.
    bool captureInterface(const QString &interface);
    // Reads a saved capture through the helper, as a capture would; needs no privilege.
    bool readCaptureFile(const QString &path);
    // What the running capture (or the last one started or being authorised) reads: an interface
    // name or, with captureReadsFile(), a file path.
    [[nodiscard]] QString captureTargetName() const { return m_targetName; }
    [[nodiscard]] bool captureReadsFile() const { return m_targetReadsFile; }
    // The first IPv4 address of `interface`, else its first IPv6 one; empty when it has none.
    [[nodiscard]] QString addressOfInterface(const QString &interface) const;
    // What capture() starts: a saved capture file named on the command line, else the interface.
    [[nodiscard]] std::optional<QString> captureFile() const { return m_captureFile; }
    void setCaptureFile(const std::optional<QString> &path) { m_captureFile = path; }
    // Stops a running capture and empties the packet tables.
    void clear();

    // The delegate half of the hand-off of one packet, on the capture thread.
    void addPacket(const QVL_SnifferPacket &packet);
    // The same for a piece of a fragmented datagram: the delegate gets the piece as a packet, and the
    // text of the whole datagram once `reassembly` has all of it (a UDP datagram's pieces give no
    // text of their own, so detection reads each datagram once and whole).
    void addFragment(const QVL_SnifferPacket &packet, const QVL_SnifferPacket::Fragment &piece,
                     QVL_FragmentReassembly &reassembly);
    // What a capture could not read, in a sentence for the status line; empty when it read all.
    [[nodiscard]] static QString notUnderstoodText(const Outcome &outcome);
    // The table half, on the capture thread: the packet and its texts go to the main thread, or
    // are counted as dropped when the window is behind. `sip`: call detection reads this packet.
    static void offerToTables(QVL_PacketTableFeed &tables, std::unique_ptr<QVL_SnifferPacket> packet,
                              bool sip);
    // The text handed to parsePacketString() for a packet; none when its payload gives no text.
    [[nodiscard]] static std::optional<QString> packetString(const QVL_SnifferPacket &packet);
    // A packet text's form: the summary line of `transport`, `source` and `destination`, an empty
    // line, then `content`. parseStreamMessageString() gets a stream's messages in it too.
    [[nodiscard]] static QString packetString(const QString &transport, const QString &source,
                                              const QString &destination, const QString &content);

    // The sentence that tells a person about dropped frames, for the log and the window's status.
    [[nodiscard]] static QString droppedFramesText(const Statistics &statistics);

    // How the last finished capture thread ended.
    [[nodiscard]] Outcome lastOutcome() const;
    // A helper's standard error as one line a person can read: control characters gone, blanks
    // folded, at most `limit` characters.
    [[nodiscard]] static QString helperMessageText(const QByteArray &bytes, qsizetype limit = 400);

    // What the latest capture reads: an interface's name, or a capture file's path. Any thread.
    struct Source {
        QString name;
        bool isFile = false;
    };
    [[nodiscard]] Source captureSource() const;

signals:
    // On the main thread, once a capture thread has read its stream to the end and reaped its
    // helper: every packet it read has been handed on by then. Also, queued, when a capture could
    // not start at all (no helper, no permission): lastOutcome() tells which.
    void captureFinished();
    // Asking an administrator began (true) or ended (false).
    void authorizingChanged(bool authorizing);
    // On the main thread after every change of the capture state, with the state then.
    void sniffingChanged(bool sniffing);
    // On the main thread whenever the helper reports more dropped frames than before, with the
    // counts since the capture started.
    void framesDropped(const QVL_Sniffer::Statistics &statistics);
    // After the pop-up's items or selection were rebuilt.
    void networkInterfacePopUpChanged();
    // On the main thread, when SIP over TCP is watched and a message of a TCP stream was lost: a
    // sentence for the log. At most one a second; the ones held back are counted in the next.
    void streamMessagesLost(const QString &text);

private:
    struct Run;
    struct StreamWatch;
    // Takes one decoded packet into the TCP streams followed for SIP, and hands on what it
    // completed; `handedOver`: the packet went through addPacket() already.
    void followStream(StreamWatch &watch, const QVL_SnifferPacket &packet, bool handedOver);
    void reportStreamLosses(StreamWatch &watch, bool flush);
    bool startCapture(const QStringList &arguments);
    // Ends a start that never reached the helper: lastOutcome() says why, captureFinished() follows.
    void failToStart(Outcome outcome);
    void askForPrivileges(const QString &path, const QString &interface);
    void authorizationEnded(Authorization result);
    // Ends the pkexec run at once (quitting while its dialog is open): by its process id.
    void abandonAuthorization();
    void updateControls();
    void stopRun(int signal);
    void runCapture(const std::shared_ptr<Run> &run);
    void reapFinishedRuns();

    bool m_shouldUpdateInterface = false;
    bool m_hasPacketTables = false;
    std::unique_ptr<QVL_PacketTables> m_packetTables;
    std::atomic<qint32> m_helperPID{0};
    std::atomic<QVL_SnifferDelegate *> m_delegate{nullptr};
    bool m_hasNetworkInterfacePopUp = false;
    QStringList m_networkInterfaceTitles;
    int m_selectedNetworkInterfaceIndex = -1;
    QStringList m_networkInterfacesArray;
    std::optional<QString> m_helperPath;
    bool m_forwardsHelperErrors = false;
    std::optional<QString> m_interfaceOverride;
    std::optional<QString> m_captureFile;
    // The pkexec run while an administrator is asked; its standard error, bounded.
    std::unique_ptr<QProcess> m_authorization;
    QByteArray m_authorizationMessage;
    QString m_authorizationInterface;
    PreparedCheck m_preparedCheck;
    FolderCheck m_folderCheck;
    QString m_targetName;
    bool m_targetReadsFile = false;

    // Every capture thread not yet joined; the last one is the one helperPID belongs to.
    std::vector<std::shared_ptr<Run>> m_runs;
    std::atomic<qint32> m_runSerial{0};
    Outcome m_lastOutcome; // main thread only
    mutable std::mutex m_sourceLock;
    Source m_source;

    AddressListSource m_addressListSource;
    std::unique_ptr<QVL_NetworkNameSource> m_nameSource;
    DefaultRouteSource m_defaultRouteSource;
};
