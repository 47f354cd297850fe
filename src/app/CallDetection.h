#pragma once

#include <QString>

#include <optional>

// Reading the packet texts and SIP header lines that call detection needs: pure functions, with no
// controller, preferences or widgets, so that the parsing can be tested and fuzzed on its own. The
// controller's parsePacketString() decides with them what to log, announce and remember.
namespace CallDetection {

struct FromFields {
    std::optional<QString> number;
    std::optional<QString> name;
};

// The caller's number and display name from a From ("From:" or "f:") header line. The name is the
// display name (quoted string with its escapes undone, or the tokens before "<"); the number is the
// user part of a sip: or sips: URI, a dialled number written where the user part would be, or the
// number of a tel: URI.
[[nodiscard]] FromFields parseFromLine(const QString &line);

// The Call-ID, in lower case, of a "Call-ID:" or compact "i:" line; none for any other line.
[[nodiscard]] std::optional<QString> parseCallIDLine(const QString &line);

// Percent escapes and UTF-8 that arrived one byte per character turned into the characters they
// stand for. Whatever is not a complete, valid UTF-8 sequence, and escapes of control characters,
// stay as written, so the result never holds a character the text does not spell out.
[[nodiscard]] QString decodeHeaderText(const QString &text);

// A packet text that is a UDP datagram speaking SIP: the texts that are logged when logging is on.
[[nodiscard]] bool isSipDatagramText(const QString &packetString);
// A packet text whose payload starts with an INVITE request.
[[nodiscard]] bool isInviteText(const QString &packetString);

// The caller and the call of an INVITE's packet text: the last From line and the last Call-ID line.
struct Invite {
    FromFields from;
    std::optional<QString> callID;
};
[[nodiscard]] Invite readInvite(const QString &packetString);

// The log line that tells of a detected call, with the number as the header held it.
[[nodiscard]] QString detectionLogLine(const QString &number, const QString &name);

} // namespace CallDetection
