/*
 * Sorts UTF-16 units into kinds and rewrites a text by what a set of rules says for each kind.
 * cleaned walks the text by index and gets each kind from kindAt, which settles surrogates by
 * their neighbours and leaves other units to kindOfUnit; the Rules passed in then name the action.
 * The rule sets at the end are built on first use and returned by reference, so callers share
 * them.
 */
#include "QVL_ControlCharacters.h"

#include <array>

namespace QVL_ControlCharacters {

namespace {

// Tab and the line breaks must be tested before the control ranges, which contain them too: U+000A
// or U+0085 would otherwise come out as control.
Kind kindOfUnit(char16_t u) {
    if (u == u'\t')
        return Kind::tab;
    if (u == u'\n' || u == 0x0B || u == 0x0C || u == u'\r' || u == 0x85)
        return Kind::lineBreak;
    if (u < 0x20 || (u >= 0x7F && u <= 0x9F))
        return Kind::control;
    if (u < 0x061C)
        return Kind::none; // the common case, decided at once
    if (u == 0x2028 || u == 0x2029)
        return Kind::separator;
    if ((u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069))
        return Kind::bidiControl;
    if (u == 0x061C || u == 0x200E || u == 0x200F)
        return Kind::directionMark;
    if (u == 0x200B)
        return Kind::zeroWidthSpace;
    return Kind::none;
}

} // namespace

// The index must lie inside the text. Both halves of a valid pair give none, so D83D DE00 passes
// whole, while D83D at the end of the text is a lone surrogate.
Kind kindAt(QStringView text, qsizetype index) {
    const QChar c = text.at(index);
    if (c.isHighSurrogate())
        return index + 1 < text.size() && text.at(index + 1).isLowSurrogate() ? Kind::none
                                                                              : Kind::loneSurrogate;
    if (c.isLowSurrogate())
        return index > 0 && text.at(index - 1).isHighSurrogate() ? Kind::none : Kind::loneSurrogate;
    return kindOfUnit(c.unicode());
}

Action Rules::actionFor(Kind kind) const {
    switch (kind) {
    case Kind::none:
        return Action::keep;
    case Kind::tab:
        return tab;
    case Kind::lineBreak:
        return lineBreak;
    case Kind::separator:
        return separator;
    case Kind::control:
        return control;
    case Kind::bidiControl:
        return bidiControl;
    case Kind::directionMark:
        return directionMark;
    case Kind::zeroWidthSpace:
        return zeroWidthSpace;
    case Kind::loneSurrogate:
        return loneSurrogate;
    }
    return Action::keep;
}

QString visibleMark(char16_t unit) {
    static const std::array<const char *, 32> names{"NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL",
                                                    "BS",  "TAB", "LF",  "VT",  "FF",  "CR",  "SO",  "SI",
                                                    "DLE", "DC1", "DC2", "DC3", "DC4", "NAK", "SYN", "ETB",
                                                    "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};
    // The bound keeps the index within the 32 names, which stand in code order: 0x1B is entry 27,
    // giving <ESC>.
    if (unit < 0x20)
        return QLatin1Char('<') + QLatin1String(names[unit]) + QLatin1Char('>');
    if (unit == 0x7F)
        return QStringLiteral("<DEL>");
    // Zero padding to four digits turns 0x85 into <U+0085>; toUpper is needed because arg writes
    // hex letters in lower case.
    return QStringLiteral("<U+%1>").arg(uint(unit), 4, 16, QLatin1Char('0')).toUpper();
}

QString cleaned(const QString &text, const Rules &rules) {
    const qsizetype length = text.size();
    const auto acts = [&](qsizetype i) {
        const Kind kind = kindAt(text, i);
        if (kind == Kind::none)
            return false;
        // A CR is kept only with an LF right after it: under logTextRules "a\r\nb" stays as it is,
        // while "a\rb" becomes "a<CR>b".
        if (rules.keepsLines) {
            const char16_t u = text.at(i).unicode();
            if (u == u'\n' || u == u'\t' ||
                (u == u'\r' && i + 1 < length && text.at(i + 1) == QLatin1Char('\n')))
                return false;
        }
        return rules.actionFor(kind) != Action::keep;
    };
    qsizetype i = 0;
    while (i < length && !acts(i))
        ++i;
    if (i == length)
        return text;
    QString out;
    // Room for a few marks, which are longer than the unit they replace; the string still grows if
    // more are needed.
    out.reserve(length + 16);
    out.append(QStringView(text).left(i));
    // Kinds are read from the input, not from the output, so a removal or a mark cannot change how
    // a neighbour is judged.
    for (; i < length; ++i) {
        const QChar c = text.at(i);
        if (!acts(i)) {
            out.append(c);
            continue;
        }
        switch (rules.actionFor(kindAt(text, i))) {
        case Action::keep:
            out.append(c);
            break;
        case Action::remove:
            break;
        case Action::space:
            out.append(QLatin1Char(' '));
            break;
        case Action::replacement:
            out.append(QChar(0xFFFD));
            break;
        case Action::mark:
            out.append(visibleMark(c.unicode()));
            break;
        }
    }
    return out;
}

const Rules &logLineRules() {
    // The actions go by position, in the order Rules declares its fields, so reordering those
    // fields would silently change what this set means.
    static const Rules rules{Action::mark, Action::mark, Action::mark, Action::mark, Action::mark,
                             Action::mark, Action::mark, Action::keep, false};
    return rules;
}

const Rules &logTextRules() {
    // Starts from a copy of logLineRules, so an action changed there applies here too.
    static const Rules rules = [] {
        Rules r = logLineRules();
        r.keepsLines = true;
        return r;
    }();
    return rules;
}

const Rules &announcedRules() {
    static const Rules rules{Action::space, Action::space, Action::space,  Action::remove, Action::remove,
                             Action::keep,  Action::keep,  Action::remove, false};
    return rules;
}

const Rules &messageRules() {
    static const Rules rules{Action::replacement, Action::replacement, Action::keep,
                             Action::replacement, Action::replacement, Action::keep,
                             Action::keep,        Action::keep,        false};
    return rules;
}

const Rules &displayRules() {
    static const Rules rules{Action::remove, Action::remove, Action::keep,   Action::remove, Action::remove,
                             Action::keep,   Action::keep,   Action::remove, false};
    return rules;
}

} // namespace QVL_ControlCharacters
