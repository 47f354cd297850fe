/*
 * Works out from the text of a captured packet who is calling. readInvite() finds the INVITE
 * request, joins the folded lines of each header it knows and hands the value to InviteReader,
 * which parses addresses through parseNameAddr() and keeps count of the required headers.
 * callerOf() then chooses number and name from the finished Invite and cleans them for display.
 * The helpers in between pass views into the text they were given, while Invite, FromFields and
 * Caller own their strings. No state is kept here between calls, so the one order that matters is
 * readInvite() before callerOf().
 */
#include "CallDetection.h"

#include "QVL_ControlCharacters.h"
#include "QVL_Localization.h"
#include "QVL_NSStringAdditions.h"

#include <QList>
#include <QStringList>

#include <array>
#include <vector>

using namespace QVL_NSStringAdditions;
using QVL_Localization::localizedString;

namespace CallDetection {

namespace {

// Space and tab only. A carriage return is deliberately no blank here: readInvite() removes the
// one that ends a line, and any other stays part of the value.
bool isLinearSpace(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

// Returns text.size() when only blanks are left, so callers must compare the result with the size
// before they read the character there.
qsizetype skipLinearSpace(QStringView text, qsizetype position) {
    while (position < text.size() && isLinearSpace(text.at(position)))
        ++position;
    return position;
}

QStringView trimmedLinearSpace(QStringView text) {
    qsizetype start = skipLinearSpace(text, 0);
    qsizetype end = text.size();
    // The bound is start, not 0: for a text of blanks alone start already equals the size, and the
    // result is an empty view instead of a negative length.
    while (end > start && isLinearSpace(text.at(end - 1)))
        --end;
    return text.sliced(start, end - start);
}

// The value 0 to 15 of one hex digit in either case, or -1 for any other character.
// decodePercentEscapes() tests for -1 before it combines two digits.
int hexValue(QChar c) {
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// The C0 range, DEL and the C1 range. decodePercentEscapes() applies it to the decoded code point,
// so "%C2%85" (U+0085) is caught as well as "%0A".
bool isControl(char32_t codePoint) {
    return codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F);
}

bool equalsIgnoringCase(QStringView text, QLatin1StringView name) {
    return text.compare(name, Qt::CaseInsensitive) == 0;
}

// The text up to (not including) the first of `stops`, or all of it.
QStringView upTo(QStringView text, QLatin1StringView stops) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (stops.contains(text.at(i)))
            return text.first(i);
    }
    return text;
}

// Digits, "*" and "#" with an optional leading "+"; `separators` lets the visual separators of
// tel URIs stand between them.
bool isDialString(QStringView text, bool separators) {
    if (text.startsWith(QLatin1Char('+')))
        text = text.sliced(1);
    // At least one digit, "*" or "#" must appear: an empty text, a lone "+" or separators alone
    // are no dial string.
    bool dialled = false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if ((u >= '0' && u <= '9') || u == '*' || u == '#')
            dialled = true;
        else if (!separators || (u != '-' && u != '.' && u != '(' && u != ')'))
            return false;
    }
    return dialled;
}

// The pieces are views into the text given to splitURI() and are valid only as long as that text.
// For a tel URI the number stands in user and host stays empty.
struct URIParts {
    enum class Scheme { Other, Sip, Tel } scheme = Scheme::Other;
    QStringView user; // sip/sips: before "@"; empty without one
    // Separates "sip:@host" from "sip:host": user is empty in both, but only the first has a user
    // part, and only the second lets numberFromURI() look at the host.
    bool hasUser = false;
    QStringView host; // sip/sips: the target without user part, port, parameters or headers
};

// Splits at the first colon and compares the scheme without regard to case. Text without a colon,
// or with a scheme other than sip, sips or tel, comes back as Other with everything else empty,
// from which numberFromURI() makes no number.
URIParts splitURI(QStringView uri) {
    URIParts parts;
    const qsizetype colon = uri.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return parts;
    const QStringView scheme = uri.first(colon);
    const QStringView rest = uri.sliced(colon + 1);
    if (equalsIgnoringCase(scheme, QLatin1StringView("sip")) ||
        equalsIgnoringCase(scheme, QLatin1StringView("sips"))) {
        parts.scheme = URIParts::Scheme::Sip;
        // "sip:100:x@host:5060;a=b" gives user "100:x" and host "host". The part after the colon
        // in user is cut later, in numberFromURI().
        if (const qsizetype at = rest.indexOf(QLatin1Char('@')); at >= 0) {
            parts.hasUser = true;
            parts.user = rest.first(at);
            parts.host = upTo(rest.sliced(at + 1), QLatin1StringView(":;?>"));
        } else {
            parts.host = upTo(rest, QLatin1StringView(";?>"));
        }
    } else if (equalsIgnoringCase(scheme, QLatin1StringView("tel"))) {
        parts.scheme = URIParts::Scheme::Tel;
        // Parameters are cut, visual separators are kept: "tel:+49-30-123;a=b" gives "+49-30-123".
        parts.user = upTo(rest, QLatin1StringView(";>"));
        parts.hasUser = true;
    }
    return parts;
}

// Copies the number out of the views, so the result outlives the header text. None means that the
// URI names no number, and InviteReader then passes over such an entry in the identity headers.
std::optional<QString> numberFromURI(const URIParts &uri) {
    switch (uri.scheme) {
    case URIParts::Scheme::Sip:
        if (uri.hasUser) {
            // The user part ends where a password would begin.
            return decodePercentEscapes(upTo(uri.user, QLatin1StringView(":")).toString());
        }
        if (isDialString(uri.host, false))
            return uri.host.toString();
        return std::nullopt;
    case URIParts::Scheme::Tel:
        if (uri.user.isEmpty())
            return std::nullopt;
        return uri.user.toString();
    case URIParts::Scheme::Other:
        break;
    }
    return std::nullopt;
}

// One address, with or without a display name and angle brackets: the caller it names, its URI and the header
// parameters after it.
struct NameAddr {
    // Owned strings, unlike uri and parameters, which point into the parsed value. That is why the
    // fields alone may be moved into an Invite.
    FromFields fields;
    URIParts uri;
    QStringView parameters;
};

// Tells three forms apart by what comes first: a quoted name, then text with a "<" somewhere after
// it, then a bare URI. The quote has to be tested first, because a quoted name may itself contain
// "<". Each form sets the URI text and the parameters, and the URI is split and turned into a
// number once, at the end.
NameAddr parseNameAddr(QStringView value) {
    NameAddr result;
    qsizetype position = skipLinearSpace(value, 0);
    QStringView uri;
    // Expects the position of the "<". What follows the ">" goes to parameters, so
    // "<sip:100@h>;tag=1" has a header parameter tag, while in "<sip:100@h;tag=1>" the tag belongs
    // to the URI.
    const auto bracketed = [&](qsizetype open) {
        const QStringView inside = value.sliced(open + 1);
        const qsizetype close = inside.indexOf(QLatin1Char('>'));
        // A missing ">" runs the URI to the end.
        uri = close < 0 ? inside : inside.first(close);
        result.parameters = close < 0 ? QStringView() : inside.sliced(close + 1);
    };
    const auto bare = [&](qsizetype start) {
        // Without angle brackets, parameters after the URI belong to the header.
        uri = upTo(value.sliced(start), QLatin1StringView("; \t,"));
        // Starts at the character that ended the URI: "sip:100@h;tag=1" leaves ";tag=1".
        // parameter() passes over the empty piece before the first semicolon.
        result.parameters = value.sliced(start + uri.size());
    };
    if (position < value.size() && value.at(position) == QLatin1Char('"')) {
        // A quoted display name; a backslash makes the next character literal.
        QString name;
        bool closed = false;
        qsizetype i = position + 1;
        while (i < value.size()) {
            const QChar c = value.at(i);
            // A backslash as the very last character has nothing to escape; it falls through to
            // the last branch and is taken literally, which keeps the read of i + 1 inside the
            // text.
            if (c == QLatin1Char('\\') && i + 1 < value.size()) {
                name.append(value.at(i + 1));
                i += 2;
            } else if (c == QLatin1Char('"')) {
                closed = true;
                ++i;
                break;
            } else {
                name.append(c);
                ++i;
            }
        }
        if (!closed)
            return {}; // everything after the quote belongs to a name that never ends
        result.fields.name = std::move(name);
        position = skipLinearSpace(value, i);
        if (position < value.size() && value.at(position) == QLatin1Char('<'))
            bracketed(position);
        else
            bare(position);
    } else if (const qsizetype open = value.indexOf(QLatin1Char('<'), position); open >= 0) {
        // The unquoted name is what stands before the "<" without its outer blanks. If nothing is
        // left, the name stays none rather than becoming an empty string.
        const QStringView tokens = trimmedLinearSpace(value.sliced(position, open - position));
        if (!tokens.isEmpty())
            result.fields.name = tokens.toString();
        bracketed(open);
    } else {
        bare(position);
    }
    result.uri = splitURI(uri);
    result.fields.number = numberFromURI(result.uri);
    return result;
}

// The value of the header parameter `name` (ignoring case): empty for a parameter without a
// value, none when it is missing.
std::optional<QStringView> parameter(QStringView parameters, QLatin1StringView name) {
    // The first parameter with a matching name wins. Callers that only ask for presence test the
    // optional itself, so ";tag" without a value still counts as a tag.
    for (QStringView piece : parameters.tokenize(QLatin1Char(';'))) {
        const qsizetype equals = piece.indexOf(QLatin1Char('='));
        const QStringView key = trimmedLinearSpace(equals < 0 ? piece : piece.first(equals));
        if (equalsIgnoringCase(key, name))
            return equals < 0 ? QStringView() : trimmedLinearSpace(piece.sliced(equals + 1));
    }
    return std::nullopt;
}

// The entries of a comma-separated header value; commas inside quotes or angle brackets do not
// separate.
std::vector<QStringView> listEntries(QStringView value) {
    // The entry '"Doe, J" <sip:1@h>, <tel:2>' is split at its second comma only, because the first
    // one is inside quotes. Entries keep their outer blanks, which parseNameAddr() skips.
    std::vector<QStringView> entries;
    bool quoted = false;
    bool bracketed = false;
    qsizetype start = 0;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (quoted) {
            // Steps over the escaped character, so that \" inside a name does not end the quoted
            // part and expose the commas after it.
            if (c == QLatin1Char('\\'))
                ++i;
            else if (c == QLatin1Char('"'))
                quoted = false;
        } else if (c == QLatin1Char('"') && !bracketed) {
            quoted = true;
        } else if (c == QLatin1Char('<')) {
            bracketed = true;
        } else if (c == QLatin1Char('>')) {
            bracketed = false;
        } else if (c == QLatin1Char(',') && !bracketed) {
            entries.push_back(value.sliced(start, i - start));
            start = i + 1;
        }
    }
    // The last entry has no comma behind it. An empty value therefore gives one empty entry, which
    // names no URI and is passed over in add().
    entries.push_back(value.sliced(start));
    return entries;
}

bool isAnonymousURI(const URIParts &uri) {
    return uri.scheme == URIParts::Scheme::Sip && uri.hasUser &&
           equalsIgnoringCase(uri.user, QLatin1StringView("anonymous")) &&
           equalsIgnoringCase(uri.host, QLatin1StringView("anonymous.invalid"));
}

// The pieces of `text` between any of the characters `separators`, empty ones left out.
template <typename Visit> void forEachPiece(QStringView text, QLatin1StringView separators, Visit visit) {
    qsizetype start = 0;
    // Runs one step past the last character so that the final piece is visited too. The size test
    // has to come first in the condition, since there is no character to read at that index.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i == text.size() || separators.contains(text.at(i))) {
            if (i > start)
                visit(text.sliced(start, i - start));
            start = i + 1;
        }
    }
}

bool asksForIdentityPrivacy(QStringView privacy) {
    // priv-values separated by ";", several headers possibly joined by ",".
    bool hidden = false;
    // "id;critical" yields the pieces "id" and "critical", and one match is enough. Other values,
    // such as "none", leave the result as it is.
    forEachPiece(privacy, QLatin1StringView(";,"), [&](QStringView piece) {
        const QStringView value = trimmedLinearSpace(piece);
        if (equalsIgnoringCase(value, QLatin1StringView("id")) ||
            equalsIgnoringCase(value, QLatin1StringView("header")))
            hidden = true;
    });
    return hidden;
}

bool isInviteCSeq(QStringView cseq) {
    // "CSeq: 314159 INVITE": the method is the last word.
    QStringView method;
    // Each word overwrites the one before, so the last remains. An empty value leaves method
    // empty, which does not match.
    forEachPiece(cseq, QLatin1StringView(" \t"), [&](QStringView word) { method = word; });
    return equalsIgnoringCase(method, QLatin1StringView("INVITE"));
}

// The headers that influence the result. Other stands for the rest, which readInvite() drops
// before they reach InviteReader.
enum class Field { From, To, CallID, CSeq, Privacy, AssertedIdentity, RemotePartyID, Other };

// The four headers without which, or with two of which, every phone refuses a request.
constexpr std::array<Field, 4> requiredFields{Field::From, Field::To, Field::CallID, Field::CSeq};
// Parallel to requiredFields, and InviteReader::counts uses the same order: an index must mean the
// same header in all three. finish() puts these names into the refusal text.
constexpr std::array<const char *, 4> requiredNames{"From", "To", "Call-ID", "CSeq"};

// The second argument of the lambda is the one-letter compact form, or nullptr for headers that
// are matched in full only. The pointer is checked before it is used.
Field fieldNamed(QStringView name) {
    const auto is = [&](const char *full, const char *compact) {
        return equalsIgnoringCase(name, QLatin1StringView(full)) ||
               (compact && equalsIgnoringCase(name, QLatin1StringView(compact)));
    };
    if (is("From", "f"))
        return Field::From;
    if (is("To", "t"))
        return Field::To;
    if (is("Call-ID", "i"))
        return Field::CallID;
    if (is("CSeq", nullptr))
        return Field::CSeq;
    if (is("Privacy", nullptr))
        return Field::Privacy;
    if (is("P-Asserted-Identity", nullptr))
        return Field::AssertedIdentity;
    if (is("Remote-Party-ID", nullptr))
        return Field::RemotePartyID;
    return Field::Other;
}

// Collects one header at a time through add() and judges the whole request in finish(), which must
// come last, because a missing or repeated header shows only when all have been counted.
struct InviteReader {
    Invite invite;
    std::array<int, 4> counts{};
    // Holds the verdict on the CSeq read last. finish() looks at it only after it has made sure
    // that there was exactly one.
    bool cseqIsInvite = false;

    void add(Field field, QStringView value) {
        // Counted before the value is looked at, so a header with unreadable content is still
        // present. Call-ID is the exception: its case takes the count back when the value is
        // empty, and index 2 there is its place in requiredFields.
        for (size_t i = 0; i < requiredFields.size(); ++i) {
            if (requiredFields[i] == field)
                ++counts[i];
        }
        switch (field) {
        case Field::From: {
            const NameAddr from = parseNameAddr(value);
            invite.from = from.fields;
            // withheld is only ever set, never cleared, so the order of the From and Privacy
            // headers makes no difference.
            if (isAnonymousURI(from.uri))
                invite.withheld = true;
            break;
        }
        case Field::To:
            // A tag inside the angle brackets does not count, since parseNameAddr() leaves it with
            // the URI.
            if (parameter(parseNameAddr(value).parameters, QLatin1StringView("tag")))
                invite.toHasTag = true;
            break;
        case Field::CallID:
            if (value.isEmpty())
                --counts[2]; // an empty Call-ID names no call
            else
                invite.callID = value.toString();
            break;
        case Field::CSeq:
            cseqIsInvite = isInviteCSeq(value);
            break;
        case Field::Privacy:
            if (asksForIdentityPrivacy(value))
                invite.withheld = true;
            break;
        case Field::AssertedIdentity:
            // The first usable identity is kept even when the header appears again.
            if (invite.assertedIdentity)
                break;
            // In "<sip:gateway>, <tel:+4930123>" the first entry gives no number, so the loop goes
            // on and takes "+4930123" from the second.
            for (QStringView entry : listEntries(value)) {
                NameAddr identity = parseNameAddr(entry);
                if (identity.uri.scheme != URIParts::Scheme::Other && identity.fields.number) {
                    invite.assertedIdentity = std::move(identity.fields);
                    break;
                }
            }
            break;
        case Field::RemotePartyID:
            if (invite.remotePartyID)
                break;
            for (QStringView entry : listEntries(value)) {
                NameAddr identity = parseNameAddr(entry);
                const auto party = parameter(identity.parameters, QLatin1StringView("party"));
                // An entry without a party parameter is taken as the calling side. One marked
                // "called", for example, is skipped, or the callee could be announced as the
                // caller.
                if (party && !equalsIgnoringCase(*party, QLatin1StringView("calling")))
                    continue;
                const auto privacy = parameter(identity.parameters, QLatin1StringView("privacy"));
                if (privacy && (equalsIgnoringCase(*privacy, QLatin1StringView("full")) ||
                                equalsIgnoringCase(*privacy, QLatin1StringView("uri"))))
                    continue;
                if (identity.uri.scheme != URIParts::Scheme::Other && identity.fields.number) {
                    invite.remotePartyID = std::move(identity.fields);
                    break;
                }
            }
            break;
        case Field::Other:
            break;
        }
    }

    // Reports the first problem only, in the order of requiredFields. When all four headers are
    // there exactly once, the method in CSeq is checked.
    void finish() {
        for (size_t i = 0; i < requiredFields.size(); ++i) {
            const QString header = QString::fromLatin1(requiredNames[i]);
            if (counts[i] == 0) {
                invite.refusal = fillPlaceholders("no %@ header", {header});
                return;
            }
            if (counts[i] > 1) {
                invite.refusal = fillPlaceholders("more than one %@ header", {header});
                return;
            }
        }
        if (!cseqIsInvite)
            invite.refusal = localizedString("its CSeq names another method");
    }
};

} // namespace

QString decodePercentEscapes(const QString &text) {
    if (!text.contains(QLatin1Char('%')))
        return text;

    // Each escape stands for one byte; every other character stands for itself.
    struct Unit {
        int byte; // -1 for a character written as itself
        qsizetype start;
        qsizetype length;
    };
    std::vector<Unit> units;
    // Each unit covers at least one character, so the text length is an upper limit for their
    // number.
    units.reserve(size_t(text.size()));
    for (qsizetype i = 0; i < text.size();) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('%') && i + 2 < text.size() && hexValue(text.at(i + 1)) >= 0 &&
            hexValue(text.at(i + 2)) >= 0) {
            // "%C3" becomes 12 * 16 + 3 = 195. The start and length are kept so that an escape
            // that cannot be decoded can be copied back exactly as written.
            units.push_back({hexValue(text.at(i + 1)) * 16 + hexValue(text.at(i + 2)), i, 3});
            i += 3;
        } else {
            units.push_back({-1, i, 1});
            ++i;
        }
    }

    QString result;
    result.reserve(text.size());
    const auto source = [&](const Unit &unit) { return QStringView(text).sliced(unit.start, unit.length); };
    // The index is checked before the unit is read, so a sequence cut off at the end of the text
    // simply fails. Literal characters carry -1 and fail the lower bound.
    const auto continuation = [&](size_t index, int low, int high) {
        return index < units.size() && units[index].byte >= low && units[index].byte <= high;
    };
    for (size_t i = 0; i < units.size();) {
        const Unit &unit = units[i];
        const int lead = unit.byte;
        // Also takes the literal characters, whose byte is -1: they are copied from the source, as
        // is an escaped control character, while "%41" becomes "A".
        if (lead < 0x80) {
            // A character of its own, or an escape of an ASCII character.
            if (lead >= 0 && !isControl(char32_t(lead)))
                result.append(QChar(char16_t(lead)));
            else
                result.append(source(unit));
            ++i;
            continue;
        }
        // A length of 0 means that no valid sequence starts here. The narrower ranges for the
        // second byte after E0, ED, F0 and F4 keep out overlong forms, surrogates and code points
        // above U+10FFFF; C0 and C1 could only start overlong forms and are left out altogether.
        size_t length = 0;
        char32_t codePoint = 0;
        if (lead >= 0xC2 && lead <= 0xDF && continuation(i + 1, 0x80, 0xBF)) {
            length = 2;
            codePoint = char32_t(lead & 0x1F);
        } else if (lead >= 0xE0 && lead <= 0xEF &&
                   continuation(i + 1, lead == 0xE0 ? 0xA0 : 0x80, lead == 0xED ? 0x9F : 0xBF) &&
                   continuation(i + 2, 0x80, 0xBF)) {
            length = 3;
            codePoint = char32_t(lead & 0x0F);
        } else if (lead >= 0xF0 && lead <= 0xF4 &&
                   continuation(i + 1, lead == 0xF0 ? 0x90 : 0x80, lead == 0xF4 ? 0x8F : 0xBF) &&
                   continuation(i + 2, 0x80, 0xBF) && continuation(i + 3, 0x80, 0xBF)) {
            length = 4;
            codePoint = char32_t(lead & 0x07);
        }
        // Each further byte adds six bits. For "%C3%BC" the lead gives 3, and 3 * 64 + 0x3C = 252,
        // which is U+00FC, "ü".
        for (size_t k = 1; k < length; ++k)
            codePoint = (codePoint << 6) | char32_t(units[i + k].byte & 0x3F);
        if (length == 0 || isControl(codePoint)) {
            // Only the lead is copied before the loop moves on by one, so the units after it are
            // examined afresh: in "%E9t" the escape stays as written and "t" follows as a normal
            // character.
            result.append(source(unit));
            ++i;
            continue;
        }
        const char32_t one[1] = {codePoint};
        result.append(QString::fromUcs4(one, 1));
        i += length;
    }
    return result;
}

FromFields parseIdentity(QStringView value) {
    return parseNameAddr(value).fields;
}

FromFields parseFromLine(const QString &line) {
    const qsizetype colon = line.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return {};
    return parseIdentity(QStringView(line).sliced(colon + 1));
}

bool isSipDatagramText(const QString &packetString) {
    return hasCaseInsensitivePrefix(packetString, QStringLiteral("udp")) &&
           containsString(packetString, QStringLiteral("SIP/2"), false);
}

bool isSipStreamMessageText(const QString &messageString) {
    return hasCaseInsensitivePrefix(messageString, QStringLiteral("tcp")) &&
           containsString(messageString, QStringLiteral("SIP/2"), false);
}

// The empty line before the word separates the payload from the text above it. readInvite()
// searches for the same marker, so the two have to change together.
bool isInviteText(const QString &packetString) {
    return containsString(packetString, QStringLiteral("\n\nINVITE"), false);
}

Invite readInvite(const QString &packetString) {
    InviteReader reader;
    const QStringView text(packetString);
    const qsizetype request = text.indexOf(QLatin1StringView("\n\nINVITE"), 0, Qt::CaseInsensitive);
    // Nothing has been counted yet, so finish() records a refusal for the missing From header, and
    // the result cannot pass for a well-formed request.
    if (request < 0) {
        reader.finish();
        return reader.invite;
    }
    // The header section: after the request line, up to the first empty line. Lines end with LF
    // (CRLF as SIP writes it); a CR elsewhere, say inside a quoted name, belongs to its line.
    qsizetype position = text.indexOf(QLatin1Char('\n'), request + 2);
    // If the text ends within the request line, the position becomes the text size and the loop
    // below does not run.
    position = position < 0 ? text.size() : position + 1;

    Field field = Field::Other;
    QString value; // of the header being read, its folded lines joined
    // Hands over the pending header, if there is one. This waits until the next header or the end
    // of the section, because a folded line may still add to the value. Resetting field also makes
    // folded lines after a skipped header disappear with it.
    const auto flush = [&] {
        if (field != Field::Other)
            reader.add(field, trimmedLinearSpace(value));
        field = Field::Other;
    };
    while (position < text.size()) {
        qsizetype end = text.indexOf(QLatin1Char('\n'), position);
        if (end < 0)
            end = text.size();
        QStringView line = text.sliced(position, end - position);
        // Goes one past the size when the last line has no line feed; the loop condition then ends
        // the reading.
        position = end + 1;
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (line.isEmpty())
            break;
        if (isLinearSpace(line.front())) {
            // A folded line continues the header before it, as one space.
            if (field != Field::Other) {
                value.append(QLatin1Char(' '));
                value.append(trimmedLinearSpace(line));
            }
            continue;
        }
        // Must come before the new line is judged, or a malformed line would lose or extend the
        // header before it.
        flush();
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon <= 0)
            continue;
        const QStringView name = trimmedLinearSpace(line.first(colon));
        // A name with a blank inside, as in "Foo Bar: x", is not a header name. Blanks between the
        // name and the colon were already trimmed.
        if (name.isEmpty() || name.size() != upTo(name, QLatin1StringView(" \t")).size())
            continue;
        field = fieldNamed(name);
        if (field != Field::Other)
            value = line.sliced(colon + 1).toString();
    }
    // The last header has no following line to trigger its delivery, and finish() must not count
    // before it has arrived.
    flush();
    reader.finish();
    return reader.invite;
}

// Works on copies, so the Invite stays unchanged and can be asked again with the other preference.
Caller callerOf(const Invite &invite, bool preferAssertedIdentity) {
    Caller caller;
    std::optional<QString> name;
    if (invite.withheld) {
        // Only the From number is used, even if an identity header names the real one, and the
        // display name in From is dropped in favour of the fixed word.
        caller.number = invite.from.number;
        name = localizedString("Anonymous");
    } else {
        FromFields chosen = invite.from;
        if (preferAssertedIdentity) {
            const std::optional<FromFields> &network =
                invite.assertedIdentity ? invite.assertedIdentity : invite.remotePartyID;
            if (network) {
                chosen = *network;
                // The network often asserts the number alone; the name the caller gave still
                // belongs to it when both name the same number.
                if (isBlankString(chosen.name) && chosen.number == invite.from.number)
                    chosen.name = invite.from.name;
            }
        }
        caller.number = std::move(chosen.number);
        name = std::move(chosen.name);
    }
    if (caller.number)
        caller.number = cleanText(*caller.number);
    caller.name = name ? cleanText(*name) : QString();
    // Tested after the cleaning, because a name of line breaks or tabs has become mere spaces by
    // then.
    if (caller.name.trimmed().isEmpty())
        caller.name = localizedString("Unknown");
    return caller;
}

QString cleanText(QStringView text) {
    return QVL_ControlCharacters::cleaned(text.toString(), QVL_ControlCharacters::announcedRules());
}

bool looksDialled(QStringView number) {
    return isDialString(number, true);
}

bool isOwnExtension(const QString &number, const QString &extensionNames) {
    // Only the list entries are trimmed: "100, 101" contains "101", but a number that itself has a
    // blank at either end matches none of them.
    for (QStringView extension : QStringView(extensionNames).tokenize(QLatin1Char(','))) {
        if (extension.trimmed() == number)
            return true;
    }
    return false;
}

std::optional<QString> sourceAddress(const QString &packetString) {
    const QStringView text(packetString);
    // The summary is the first line. A text without a line feed gives an empty summary, and so no
    // address.
    const QStringView summary = text.first(qMax<qsizetype>(0, text.indexOf(QLatin1Char('\n'))));
    const QLatin1StringView marker(" packet (");
    const qsizetype start = summary.indexOf(marker);
    if (start < 0)
        return std::nullopt;
    QStringView rest = summary.sliced(start + marker.size());
    // An IPv6 address with a port stands in brackets ("[fd77::2]:5062"); without one, as it is.
    if (rest.startsWith(QLatin1Char('['))) {
        const qsizetype close = rest.indexOf(QLatin1Char(']'));
        // Covers both a missing "]" (-1) and empty brackets (1).
        if (close <= 1)
            return std::nullopt;
        return rest.sliced(1, close - 1).toString();
    }
    const bool ipv6 = upTo(rest, QLatin1StringView(" )")).count(QLatin1Char(':')) > 1;
    const QStringView address = upTo(rest, ipv6 ? QLatin1StringView(" )") : QLatin1StringView(": )"));
    if (address.isEmpty())
        return std::nullopt;
    return address.toString();
}

QString fillPlaceholders(const char *formatKey, const QStringList &values) {
    const QString format = localizedString(formatKey);
    QString result;
    qsizetype next = 0;
    for (qsizetype i = 0; i < format.size(); ++i) {
        // "more than one %@ header" with the value "From" becomes "more than one From header".
        // Placeholders beyond the last value stay as written, and surplus values are ignored.
        if (format.at(i) == QLatin1Char('%') && i + 1 < format.size() &&
            format.at(i + 1) == QLatin1Char('@') && next < values.size()) {
            result.append(values.at(next++));
            ++i;
        } else {
            result.append(format.at(i));
        }
    }
    return result;
}

} // namespace CallDetection
