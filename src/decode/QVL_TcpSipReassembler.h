#pragma once

#include <QByteArray>
#include <QString>

#include <bitset>
#include <deque>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

// Turns the TCP segments of SIP connections back into whole SIP messages. One byte stream per
// direction, keyed on the packet's source and destination texts (address and port as the packet
// summary writes them), so any network layer that names its ends that way works unchanged.
//
// Watched: every stream to or from port 5060, and to or from any port already seen carrying SIP
// (the port a request went to, or a response came from); a stream whose data begins with a SIP
// request or status line is watched from that segment on, and its port learnt.
//
// Everything held is bounded: per direction, the message being read (at most one message's
// length) and the segments that came ahead of a hole; in total, the bytes of every direction and
// the number of directions. What cannot become a whole message is counted and reported, never
// handed on in part. Pure: no threads, no I/O, no clock of its own (the segments' capture time
// drives the idle timeout), so it runs on the capture thread and never waits.
class QVL_TcpSipReassembler final {
public:
    struct Limits {
        // The longest SIP message handed on, headers and body.
        qsizetype messageBytes = 64 * 1024;
        // Out-of-order bytes, and segments, held per direction while a hole before them is open.
        qsizetype pendingBytes = 64 * 1024;
        qsizetype pendingSegments = 64;
        // Bytes held by all directions together, and how many directions are followed.
        qsizetype totalBytes = 8 * 1024 * 1024;
        qsizetype streams = 4096;
        // A direction without a segment for this long is forgotten.
        qint64 idleMicroseconds = 60'000'000;
        // A hole that nothing fills for this long is given up: the capture lost those bytes.
        qint64 holeMicroseconds = 2'000'000;
        // Ports learnt besides 5060; the oldest makes room for a new one.
        qsizetype learntPorts = 64;
    };

    // TCP header flags, as the header's flag byte holds them.
    static constexpr quint8 finFlag = 0x01;
    static constexpr quint8 synFlag = 0x02;
    static constexpr quint8 rstFlag = 0x04;

    struct Segment {
        QString transport;   // "TCP/IP", as the packet names it
        QString source;      // "192.168.1.20:5060 (sip)"
        QString destination; // the same for the other end
        quint16 sourcePort = 0;
        quint16 destinationPort = 0;
        quint32 sequence = 0;
        quint8 flags = 0;
        std::span<const uchar> payload; // the TCP payload, within the IP packet's own length
        qint64 time = 0;                // capture time, microseconds
    };

    struct Message {
        QString transport;
        QString source;
        QString destination;
        QByteArray bytes; // one whole SIP message: start line, headers, empty line, body
    };

    enum class Loss {
        // A message longer than Limits::messageBytes: cut and dropped.
        tooLarge,
        // Bytes the capture never saw (a hole given up, or a stream joined mid-message).
        gap,
        // The total bound forced the least recently active direction out.
        overflow,
        // The stream ended (FIN, RST, idle) in the middle of a message.
        unfinished,
    };
    static constexpr int lossKinds = 4;
    struct Lost {
        QString transport;
        QString source;
        QString destination;
        Loss loss = Loss::tooLarge;
        // How many bytes of messages were lost, as far as known: for a message too large, its
        // whole length when its Content-Length gave it, else the bytes seen before it was cut.
        qint64 bytes = 0;
    };

    // What one segment gave: whole messages in stream order, and what was lost on the way.
    struct Output {
        std::vector<Message> messages;
        std::vector<Lost> losses;
        void clear() {
            messages.clear();
            losses.clear();
        }
    };

    QVL_TcpSipReassembler();
    explicit QVL_TcpSipReassembler(const Limits &limits);
    ~QVL_TcpSipReassembler();
    Q_DISABLE_COPY_MOVE(QVL_TcpSipReassembler)

    // Whether a segment between these ports with this payload could belong to a watched stream:
    // cheap, and asked before the packet's texts are made. False for most traffic.
    [[nodiscard]] bool mayBelong(quint16 sourcePort, quint16 destinationPort,
                                 std::span<const uchar> payload) const;

    // Takes one segment (in capture order) and appends to `out` what it completed or lost.
    void add(const Segment &segment, Output &out);
    // Forgets every direction idle since before `time` minus the idle timeout, and gives up holes
    // older than the hole timeout. add() does this too, once a second of capture time.
    void expire(qint64 time, Output &out);
    // Forgets everything (watching was switched off); the counts stay.
    void clear();

    // The bytes of one payload could begin a SIP message: its first line is a request line
    // ("INVITE sip:… SIP/2.0") or a status line ("SIP/2.0 200 OK").
    [[nodiscard]] static bool looksLikeMessageStart(std::span<const uchar> payload);
    // The Content-Length (or "l") of a header section; none when missing, unreadable, or given
    // twice with different values. A value too long to count is returned as the largest qint64.
    [[nodiscard]] static std::optional<qint64> contentLength(QByteArrayView headers);

    [[nodiscard]] const Limits &limits() const { return m_limits; }
    [[nodiscard]] bool isWatchedPort(quint16 port) const { return m_watchedPorts.test(port); }
    [[nodiscard]] qsizetype streamCount() const { return qsizetype(m_streams.size()); }
    [[nodiscard]] qint64 heldBytes() const { return m_heldBytes; }
    [[nodiscard]] qint64 messageCount() const { return m_messages; }
    [[nodiscard]] qint64 lossCount(Loss loss) const { return m_losses[int(loss)]; }
    // Segments that repeated bytes already taken (retransmissions), wholly or in part.
    [[nodiscard]] qint64 retransmittedSegments() const { return m_retransmitted; }

private:
    struct Key {
        QString source;
        QString destination;
        friend bool operator==(const Key &, const Key &) = default;
    };
    struct KeyHash {
        size_t operator()(const Key &key) const noexcept;
    };
    struct Pending {
        quint32 sequence;
        QByteArray bytes;
    };
    // One direction of one connection.
    struct Direction {
        QString transport;
        std::list<Key>::iterator order; // its place in m_order, which also holds its key
        quint16 sourcePort = 0;
        quint16 destinationPort = 0;
        quint32 next = 0;             // the sequence number of the next byte expected
        QByteArray held;              // taken bytes not yet handed on: the message being read
        bool synchronized = false;    // held begins where a message begins
        bool startLineRead = false;   // held begins with a whole start line, checked
        bool atLineStart = false;     // held begins where a line begins
        bool skipLine = false;        // passing over a line too long to begin a message
        qsizetype scanned = 0;        // held has no line end (or no header end) before this
        qint64 expected = 0;          // the whole message's length once its headers are read
        qint64 skip = 0;              // bytes of a message too large to hold, still to pass over
        std::vector<Pending> pending; // segments that came ahead of a hole
        qsizetype pendingBytes = 0;
        qint64 holeSince = -1;      // when the hole before the pending segments opened
        std::optional<quint32> fin; // the sequence number of the FIN, once seen
        qint64 lastSeen = 0;
    };
    using Streams = std::unordered_map<Key, Direction, KeyHash>;

    Direction *start(const Segment &segment, Output &out);
    static void losePlace(Direction &d);
    void forget(Streams::iterator it, std::optional<Loss> lossIfHolding, Output &out);
    void offer(Direction &d, quint32 sequence, std::span<const uchar> bytes, Output &out);
    void drainPending(Direction &d, Output &out);
    void skipHole(Direction &d, Output &out);
    void take(Direction &d, std::span<const uchar> bytes, Output &out);
    void cut(Direction &d, Output &out);
    void learn(const QByteArray &message, quint16 sourcePort, quint16 destinationPort);
    void learnPort(quint16 port);
    void lose(const Direction &d, Loss loss, qint64 bytes, Output &out);
    void enforceTotal(const Direction *keep, Output &out);
    [[nodiscard]] qint64 footprint(const Direction &d) const;

    Limits m_limits;
    Streams m_streams;
    // Directions from the least to the most recently active.
    std::list<Key> m_order;
    std::bitset<65536> m_watchedPorts;
    std::deque<quint16> m_learntPorts;
    qint64 m_heldBytes = 0;
    qint64 m_now = 0;
    qint64 m_lastSweep = 0;
    qint64 m_messages = 0;
    qint64 m_retransmitted = 0;
    qint64 m_losses[lossKinds] = {};
};
