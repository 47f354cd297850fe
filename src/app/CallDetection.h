#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

// Reading the packet texts and SIP header lines that call detection needs: pure functions, with no
// controller, preferences or widgets, so that the parsing can be tested and fuzzed on its own. The
// controller's parsePacketString() decides with them what to log, announce and remember.
namespace CallDetection {

struct FromFields {
    std::optional<QString> number;
    std::optional<QString> name;

    friend bool operator==(const FromFields &, const FromFields &) = default;
};

// The caller's number and display name in one identity header value (From, P-Asserted-Identity,
// one entry of Remote-Party-ID). The name is the display name as written (quoted string with its
// backslash escapes undone, or the tokens before "<"); the number is the user part of a sip: or
// sips: URI (percent escapes undone), a dialled number written where the user part would be, or
// the number of a tel: URI.
[[nodiscard]] FromFields parseIdentity(QStringView value);
// The same for a whole header line: everything after its first colon is the value.
[[nodiscard]] FromFields parseFromLine(const QString &line);

// Percent escapes turned into the characters they stand for, escaped UTF-8 included. Escapes that
// do not make a complete, valid UTF-8 sequence, and escapes of control characters, stay as written,
// so the result never holds a character the text does not spell out. Nothing else is decoded: the
// packet text is decoded from UTF-8 once, when the payload becomes text.
[[nodiscard]] QString decodePercentEscapes(const QString &text);

// A packet text that is a UDP datagram speaking SIP: the texts that are logged when logging is on.
[[nodiscard]] bool isSipDatagramText(const QString &packetString);
// The text of a whole SIP message read from a TCP stream: it begins with the stream's transport
// ("TCP/IP", "TCP/IPv6") and holds "SIP/2", as a datagram's text begins with "UDP".
[[nodiscard]] bool isSipStreamMessageText(const QString &messageString);
// A packet text whose payload starts with an INVITE request.
[[nodiscard]] bool isInviteText(const QString &packetString);

// The header fields of an INVITE that decide whether and whom to announce. Only the header section
// is read (the request line up to the first empty line); header names are matched ignoring case,
// in full or compact form, with blanks allowed before the colon and folded lines joined.
struct Invite {
    FromFields from;
    // As written, compared exactly; none when missing or empty.
    std::optional<QString> callID;
    // The To header carries a tag: a request inside a call that already exists.
    bool toHasTag = false;
    // The caller asked to stay hidden: Privacy "id" or "header", or the anonymous From URI.
    bool withheld = false;
    // The first sip, sips or tel P-Asserted-Identity that gives a number.
    std::optional<FromFields> assertedIdentity;
    // The first Remote-Party-ID of the calling party (party=calling or no party) that gives a
    // number and does not ask to hide it.
    std::optional<FromFields> remotePartyID;
    // Why any phone would refuse the request with a 4xx (a required header missing or repeated,
    // a CSeq for another method); none when it is well formed in those respects.
    std::optional<QString> refusal;
};
[[nodiscard]] Invite readInvite(const QString &packetString);

// Who is calling, as the announcement names them: number and name cleaned for display, the name
// never blank ("Unknown" or, for a withheld caller, "Anonymous", localised).
struct Caller {
    std::optional<QString> number;
    QString name;

    friend bool operator==(const Caller &, const Caller &) = default;
};
// With `preferAssertedIdentity`, the network's word (P-Asserted-Identity, then Remote-Party-ID)
// comes before the From header; a withheld caller is never named from elsewhere in the message.
[[nodiscard]] Caller callerOf(const Invite &invite, bool preferAssertedIdentity);

// The text without control characters (C0, DEL, C1), bidirectional embeddings, overrides and
// isolates, or lone surrogates; line and paragraph breaks and tabs become spaces. What goes to the
// companion application and the notification passes through this.
[[nodiscard]] QString cleanText(QStringView text);

// Digits, "*" and "#" with an optional leading "+" (and the visual separators "-", ".", "(", ")"
// that tel URIs allow): a number a phone dials, which the prefixes and formats apply to.
[[nodiscard]] bool looksDialled(QStringView number);

// One of the user's own extensions: `extensionNames` lists them separated by commas, each compared
// exactly after its surrounding blanks are removed.
[[nodiscard]] bool isOwnExtension(const QString &number, const QString &extensionNames);

// The source address of a packet text ("192.168.1.20" of "UDP/IP packet (192.168.1.20:5060 ...",
// "fd77::1" of "UDP/IPv6 packet ([fd77::1]:5060 ..."), none when the summary line does not name one.
[[nodiscard]] std::optional<QString> sourceAddress(const QString &packetString);

// The localised format with its "%@" placeholders filled in order, in one pass, so that a "%@"
// inside a value stays as it is.
[[nodiscard]] QString fillPlaceholders(const char *formatKey, const QStringList &values);

} // namespace CallDetection
