#pragma once

#include <QString>

class QVL_SnifferPacket;

// What the capture controller tells the object that uses its packets. Every operation is
// optional: the base does nothing, so a delegate overrides only what it handles.
class QVL_SnifferDelegate {
public:
    QVL_SnifferDelegate() = default;
    Q_DISABLE_COPY_MOVE(QVL_SnifferDelegate)
    virtual ~QVL_SnifferDelegate() = default;

    // On the capture thread, one packet at a time in stream order. The packet is released after
    // the call returns.
    virtual void parsePacket(const QVL_SnifferPacket &packet) { Q_UNUSED(packet); }
    // On the capture thread, after parsePacket(), for a packet whose payload gives text: the
    // summary line, an empty line, then the payload.
    virtual void parsePacketString(const QString &packetString) { Q_UNUSED(packetString); }
    // On the capture thread, for a frame that holds "SIP/2" but that decoding could not read as far
    // as its UDP payload, so that a call in it would be missed: `reason` is the key of the localised
    // reason, `frameText` the frame's bytes as text (outside text, bounded).
    virtual void packetNotUnderstood(const char *reason, const QString &frameText) {
        Q_UNUSED(reason);
        Q_UNUSED(frameText);
    }
    // On the capture thread, for each whole SIP message read from a TCP stream while the delegate
    // watches SIP over TCP (see watchesSipOverTcp()): the stream's summary line (its transport,
    // source and destination, as a packet text has them), an empty line, then the message. Comes
    // right after parsePacket() of the segment that completed the message.
    virtual void parseStreamMessageString(const QString &messageString) { Q_UNUSED(messageString); }
    // Whether the TCP streams that carry SIP are to be reassembled for parseStreamMessageString().
    // Asked on the capture thread before each read of the capture stream; while false, nothing of
    // TCP is looked at beyond what the other operations hand over.
    [[nodiscard]] virtual bool watchesSipOverTcp() const { return false; }
    // On the main thread after every change of the capture state; true when capture is idle.
    virtual void toggleControls(bool idle) { Q_UNUSED(idle); }
    // On the main thread: the IPv4 address of the interface chosen for capture.
    virtual void updateLoggingHighlightWithMyAddress(const QString &address) { Q_UNUSED(address); }
    [[nodiscard]] virtual bool handlesSnifferInterface() const { return false; }
    // True for a delegate that needs nothing of a packet but its time (parsePacket()) and reads
    // only the texts of UDP datagrams that hold "SIP/2" (and, when it watches SIP over TCP, the
    // messages of TCP streams): the controller then decides on each record's raw bytes whether it
    // could be one, and makes no packet and no text of any other (unless the packet tables want
    // every packet). By default every packet and every text is handed over.
    [[nodiscard]] virtual bool examinesOnlySipDatagramTexts() const { return false; }
};
