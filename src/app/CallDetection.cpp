#include "CallDetection.h"

#include "QVL_Localization.h"
#include "QVL_NSStringAdditions.h"

#include <QStringList>
#include <QStringView>

using namespace QVL_NSStringAdditions;

namespace CallDetection {

namespace {

bool isLinearSpace(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

qsizetype skipLinearSpace(QStringView text, qsizetype position) {
    while (position < text.size() && isLinearSpace(text.at(position)))
        ++position;
    return position;
}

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

bool isControl(char32_t codePoint) {
    return codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F);
}

// The text up to (not including) the first of `stops`, or all of it.
QStringView upTo(QStringView text, QLatin1StringView stops) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (stops.contains(text.at(i)))
            return text.first(i);
    }
    return text;
}

// Digits, "*" and "#" with an optional leading "+": what a phone dials, as opposed to a host.
bool looksDialled(QStringView text) {
    if (text.startsWith(QLatin1Char('+')))
        text = text.sliced(1);
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        if (!c.isDigit() || c.unicode() > 0x7F) {
            if (c != QLatin1Char('*') && c != QLatin1Char('#'))
                return false;
        }
    }
    return true;
}

std::optional<QString> numberFromURI(QStringView uri) {
    const qsizetype colon = uri.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return std::nullopt;
    const QStringView scheme = uri.first(colon);
    const QStringView rest = uri.sliced(colon + 1);
    const auto isScheme = [&](QLatin1StringView name) {
        return scheme.compare(name, Qt::CaseInsensitive) == 0;
    };
    if (isScheme(QLatin1StringView("sip")) || isScheme(QLatin1StringView("sips"))) {
        const qsizetype at = rest.indexOf(QLatin1Char('@'));
        if (at >= 0) {
            // The user part ends where a password would begin.
            return decodeHeaderText(upTo(rest.first(at), QLatin1StringView(":")).toString());
        }
        const QStringView target = upTo(rest, QLatin1StringView(";>"));
        if (looksDialled(target))
            return target.toString();
        return std::nullopt;
    }
    if (isScheme(QLatin1StringView("tel"))) {
        const QStringView number = upTo(rest, QLatin1StringView(";>"));
        if (number.isEmpty())
            return std::nullopt;
        return number.toString();
    }
    return std::nullopt;
}

// The URI in angle brackets that starts at `open` (a missing ">" runs it to the end).
QStringView bracketedURI(QStringView value, qsizetype open) {
    return upTo(value.sliced(open + 1), QLatin1StringView(">"));
}

// A URI written without angle brackets; header parameters begin at ";".
QStringView bareURI(QStringView value, qsizetype start) {
    return upTo(value.sliced(start), QLatin1StringView("; \t,"));
}

} // namespace

QString decodeHeaderText(const QString &text) {
    if (!text.contains(QLatin1Char('%'))) {
        bool plain = true;
        for (const QChar c : text) {
            if (c.unicode() >= 0x80) {
                plain = false;
                break;
            }
        }
        if (plain)
            return text;
    }

    // Each character up to U+00FF, or a percent escape, stands for one byte.
    struct Unit {
        int byte; // -1 for a character that stands for no byte
        qsizetype start;
        qsizetype length;
    };
    std::vector<Unit> units;
    units.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('%') && i + 2 < text.size() && hexValue(text.at(i + 1)) >= 0 &&
            hexValue(text.at(i + 2)) >= 0) {
            units.push_back({hexValue(text.at(i + 1)) * 16 + hexValue(text.at(i + 2)), i, 3});
            i += 3;
        } else {
            units.push_back({c.unicode() <= 0xFF ? int(c.unicode()) : -1, i, 1});
            ++i;
        }
    }

    QString result;
    result.reserve(text.size());
    const auto source = [&](const Unit &unit) { return QStringView(text).sliced(unit.start, unit.length); };
    const auto continuation = [&](size_t index, int low, int high) {
        return index < units.size() && units[index].byte >= low && units[index].byte <= high;
    };
    for (size_t i = 0; i < units.size();) {
        const Unit &unit = units[i];
        const int lead = unit.byte;
        if (lead < 0x80) {
            // A character of its own, or an escape of an ASCII character.
            if (lead >= 0 && unit.length == 3 && !isControl(char32_t(lead)))
                result.append(QChar(char16_t(lead)));
            else
                result.append(source(unit));
            ++i;
            continue;
        }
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
        for (size_t k = 1; k < length; ++k)
            codePoint = (codePoint << 6) | char32_t(units[i + k].byte & 0x3F);
        if (length == 0 || isControl(codePoint)) {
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

FromFields parseFromLine(const QString &line) {
    const qsizetype colon = line.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return {};
    const QStringView value = QStringView(line).sliced(colon + 1);
    FromFields fields;
    qsizetype position = skipLinearSpace(value, 0);
    QStringView uri;
    if (position < value.size() && value.at(position) == QLatin1Char('"')) {
        // A quoted display name; a backslash makes the next character literal.
        QString name;
        bool closed = false;
        qsizetype i = position + 1;
        while (i < value.size()) {
            const QChar c = value.at(i);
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
        fields.name = decodeHeaderText(name);
        position = skipLinearSpace(value, i);
        if (position < value.size() && value.at(position) == QLatin1Char('<'))
            uri = bracketedURI(value, position);
        else
            uri = bareURI(value, position);
    } else if (const qsizetype open = value.indexOf(QLatin1Char('<'), position); open >= 0) {
        const QString tokens = value.sliced(position, open - position).trimmed().toString();
        if (!tokens.isEmpty())
            fields.name = decodeHeaderText(tokens);
        uri = bracketedURI(value, open);
    } else {
        uri = bareURI(value, position);
    }
    fields.number = numberFromURI(uri);
    return fields;
}

std::optional<QString> parseCallIDLine(const QString &line) {
    static const QStringList spaceOnly{QStringLiteral(" ")};
    if (hasCaseInsensitivePrefix(line, QStringLiteral("Call-ID:"))) {
        const QString lower = line.toLower();
        const QLatin1StringView header("call-id:");
        const qsizetype first = lower.indexOf(header);
        if (first < 0)
            return std::nullopt;
        QString value = lower.sliced(first + header.size());
        // The value ends where the header's name occurs again.
        if (const qsizetype second = value.indexOf(header); second >= 0)
            value.truncate(second);
        return trimFromStart(value, spaceOnly);
    }
    if (hasCaseInsensitivePrefix(line, QStringLiteral("i:"))) {
        const QString lower = line.toLower();
        const qsizetype first = lower.indexOf(QLatin1StringView("i:"));
        if (first < 0)
            return std::nullopt;
        return trimFromStart(lower.sliced(first + 2), spaceOnly);
    }
    return std::nullopt;
}

bool isSipDatagramText(const QString &packetString) {
    return hasCaseInsensitivePrefix(packetString, QStringLiteral("udp")) &&
           containsString(packetString, QStringLiteral("SIP/2"), false);
}

bool isInviteText(const QString &packetString) {
    return containsString(packetString, QStringLiteral("\n\nINVITE"), false);
}

Invite readInvite(const QString &packetString) {
    Invite invite;
    const QStringList lines = paragraphs(packetString);
    for (const QString &line : lines) {
        if (hasCaseInsensitivePrefix(line, QStringLiteral("From:")) ||
            hasCaseInsensitivePrefix(line, QStringLiteral("f:")))
            invite.from = parseFromLine(line);
        else if (std::optional<QString> id = parseCallIDLine(line))
            invite.callID = std::move(id);
    }
    return invite;
}

QString detectionLogLine(const QString &number, const QString &name) {
    // "%@" placeholders filled in order, in one pass, so that a "%@" inside a value stays as it is.
    const QString format =
        QVL_Localization::localizedString("Detected incoming SIP call from \"%@\" (\"%@\").");
    const QStringList values{number, name};
    QString result;
    qsizetype next = 0;
    for (qsizetype i = 0; i < format.size(); ++i) {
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
