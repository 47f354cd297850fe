#pragma once

#include <QString>

#include <optional>

// Reading the header lines of a SIP INVITE that the call detector needs. Kept apart from
// AppController so that the parsing can be tested and fuzzed line by line.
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

} // namespace CallDetection
