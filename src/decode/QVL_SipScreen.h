#pragma once

#include <QtGlobal>

#include <span>

// Decides on a capture record's raw bytes, before any packet object or text is made, whether its
// packet could be a UDP datagram that speaks SIP: the only packets whose text call detection reads.
// Most frames on a busy network are not, and for them nothing is copied, allocated or converted.
//
// The answer errs only one way: false means the packet text could not begin with "UDP" and hold
// "SIP/2" (ignoring case); true means it might, and the packet is decoded as usual to find out.
namespace QVL_SipScreen {

// The bytes as the payload text reads them (a zero byte gives no character) hold "SIP/2" in any
// case mix.
[[nodiscard]] bool mayHoldSipVersion(std::span<const uchar> bytes);

// One whole capture record, `length` bytes from `record` (header and frame, as the stream reader
// hands them on): false when it cannot make a UDP packet whose payload text holds "SIP/2" (over
// IPv4 or IPv6, behind any VLAN tags). True also for every piece of a fragmented UDP datagram,
// which is put together before it is read, and for a frame that decoding cannot read but that
// holds "SIP/2", which is reported.
[[nodiscard]] bool mayCarrySipDatagram(const char *record, qsizetype length);

// One whole capture record: false when decoding it cannot give a TCP segment (checked for IPv4;
// other network layers are left to decoding). Asked only while SIP over TCP is watched.
[[nodiscard]] bool mayCarryTcpSegment(const char *record, qsizetype length);

} // namespace QVL_SipScreen
