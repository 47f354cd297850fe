#include "QVL_StringRegex.h"

#include "QVL_NSStringAdditions.h"

#include <QRegularExpression>

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <locale.h>
#include <regex.h>
#include <vector>

namespace QVL_NSStringAdditions {

namespace {

// The receiver in UTF-8 with the way back from byte offsets to UTF-16 positions. A byte offset
// inside a character (a match can end there only in a single-byte locale) is taken to the
// character's start for a start and to its end for an end, so a range never splits a character.
class Utf8Text {
public:
    explicit Utf8Text(const QString &text)
        : bytes_(text.toUtf8()) {
        unitAtByte_.reserve(size_t(bytes_.size()) + 1);
        const qsizetype units = text.size();
        for (qsizetype i = 0; i < units;) {
            const char16_t unit = text.at(i).unicode();
            int byteCount = 3; // a lone surrogate is written as U+FFFD, three bytes
            int unitCount = 1;
            if (unit < 0x80)
                byteCount = 1;
            else if (unit < 0x800)
                byteCount = 2;
            else if (QChar::isHighSurrogate(unit) && i + 1 < units &&
                     QChar::isLowSurrogate(text.at(i + 1).unicode())) {
                byteCount = 4;
                unitCount = 2;
            }
            for (int b = 0; b < byteCount; ++b)
                unitAtByte_.push_back(b == 0 ? i : -(i + unitCount));
            i += unitCount;
        }
        unitAtByte_.push_back(units);
    }

    const QByteArray &bytes() const { return bytes_; }
    qsizetype startUnit(qsizetype byte) const {
        const qsizetype u = unitAtByte_.at(size_t(byte));
        return u >= 0 ? u : backToStart(byte);
    }
    qsizetype endUnit(qsizetype byte) const {
        const qsizetype u = unitAtByte_.at(size_t(byte));
        return u >= 0 ? u : -u;
    }
    qsizetype byteOfUnit(qsizetype unit) const {
        // Positions handed in are always at character starts, found by the table's own order.
        const auto it = std::lower_bound(unitAtByte_.begin(), unitAtByte_.end(), unit,
                                         [](qsizetype u, qsizetype v) { return (u >= 0 ? u : -u) < v; });
        qsizetype byte = it - unitAtByte_.begin();
        while (byte < qsizetype(unitAtByte_.size()) && unitAtByte_.at(size_t(byte)) < 0)
            ++byte;
        return std::min(byte, bytes_.size());
    }

private:
    qsizetype backToStart(qsizetype byte) const {
        while (byte > 0 && unitAtByte_.at(size_t(byte)) < 0)
            --byte;
        return unitAtByte_.at(size_t(byte));
    }

    QByteArray bytes_;
    // For each byte offset: the UTF-16 position of the character starting there, or, for a byte
    // inside a character, minus the position just after that character.
    std::vector<qsizetype> unitAtByte_;
};

// POSIX matching follows the thread's character type; UTF-8 makes "." one character, not one byte.
class Utf8Locale {
public:
    Utf8Locale() {
        static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr));
        if (utf8)
            previous_ = uselocale(utf8);
    }
    ~Utf8Locale() {
        if (previous_)
            uselocale(previous_);
    }
    Utf8Locale(const Utf8Locale &) = delete;
    Utf8Locale &operator=(const Utf8Locale &) = delete;

private:
    locale_t previous_ = locale_t(nullptr);
};

// The C library's compiler copies a repeated part once per repetition, and once more per stacked
// repetition operator ("a+++" doubles it each time), so a short pattern can ask for gigabytes.
// Its cost is linear in the copies, except for parts that can match nothing ("a?", "()", "^",
// "(|a)"): each of those joins the empty-match closure of its neighbours, so their copies cost
// memory by their square ("(a?){2000}" takes 320 MB, "($|a){2000}" over 1.4 GB). POSIX leaves
// adjacent repetition operators undefined; they are refused here (REG_BADRPT), and a pattern whose
// copies would pass either bound is refused as too large (REG_ESPACE).
constexpr std::uint64_t maximumExpandedAtoms = 2000;
constexpr std::uint64_t maximumSkippableAtoms = 250;

// The interval "{m}", "{m,}", "{m,n}" or "{,n}" starting at `i`: its length and its bounds; an open upper
// bound is given as `least` + 1, the copies the compiler makes for it.
bool readInterval(const QByteArray &p, qsizetype i, qsizetype *length, std::uint64_t *least,
                  std::uint64_t *most) {
    std::uint64_t numbers[2] = {0, 0};
    int index = 0;
    bool digits[2] = {false, false};
    qsizetype j = i + 1;
    for (; j < p.size() && p.at(j) != '}'; ++j) {
        const char c = p.at(j);
        if (c >= '0' && c <= '9') {
            numbers[index] = std::min<std::uint64_t>(numbers[index] * 10 + std::uint64_t(c - '0'), 1u << 20);
            digits[index] = true;
        } else if (c == ',' && index == 0) {
            index = 1;
        } else {
            return false;
        }
    }
    // "{,n}" is the C library's "{0,n}", and "{,}" its "*".
    if (j >= p.size() || (!digits[0] && index == 0))
        return false;
    *length = j - i + 1;
    *least = numbers[0];
    *most = index == 0 ? numbers[0] : digits[1] ? std::max(numbers[0], numbers[1]) : numbers[0] + 1;
    return true;
}

// What a part of the pattern costs once compiled: its atoms after copying, how many of them sit in
// parts that can match nothing, and whether the part itself can.
struct PatternCost {
    std::uint64_t atoms = 0;
    std::uint64_t skippable = 0;
    bool canBeEmpty = true;

    void append(const PatternCost &next) {
        atoms += next.atoms;
        skippable += next.skippable;
        canBeEmpty = canBeEmpty && next.canBeEmpty;
    }
    void markEmptyable() {
        canBeEmpty = true;
        skippable = atoms;
    }
    bool tooLarge() const { return atoms > maximumExpandedAtoms || skippable > maximumSkippableAtoms; }
};

PatternCost repeated(PatternCost part, std::uint64_t least, std::uint64_t most) {
    PatternCost result;
    result.atoms = part.atoms * std::max<std::uint64_t>(most, 1);
    // The first `least` copies are required; the rest are optional and so can match nothing.
    result.skippable = part.skippable * least + part.atoms * (most - std::min(least, most));
    result.canBeEmpty = least == 0 || part.canBeEmpty;
    if (result.canBeEmpty)
        result.markEmptyable();
    return result;
}

// An open group: the branches closed so far, the branch being read and its last atom.
struct PatternGroup {
    PatternCost branches{0, 0, false};
    bool hasBranches = false;
    PatternCost branch;
    PatternCost lastAtom; // none yet: adds nothing and leaves the branch able to match nothing

    PatternCost branchWithLast() const {
        PatternCost whole = branch;
        whole.append(lastAtom);
        return whole;
    }
    bool tooLarge() const {
        const PatternCost current = branchWithLast();
        return current.tooLarge() || branches.atoms + current.atoms > maximumExpandedAtoms ||
               branches.skippable + current.skippable > maximumSkippableAtoms;
    }
    void closeBranch() {
        const PatternCost whole = branchWithLast();
        branches.atoms += whole.atoms;
        branches.skippable += whole.skippable;
        branches.canBeEmpty = branches.canBeEmpty || whole.canBeEmpty;
        hasBranches = true;
        branch = PatternCost();
        lastAtom = PatternCost();
    }
    PatternCost close() {
        closeBranch();
        PatternCost whole = branches;
        ++whole.atoms; // the group's own opening and closing nodes, even around nothing: "(){8080}"
        if (whole.canBeEmpty)
            whole.markEmptyable();
        return whole;
    }
    void takeAtom(const PatternCost &atom) {
        branch.append(lastAtom);
        lastAtom = atom;
    }
};

int screenPattern(const QByteArray &p) {
    std::vector<PatternGroup> groups(1);
    bool afterRepetition = false;
    for (qsizetype i = 0; i < p.size(); ++i) {
        const char c = p.at(i);
        std::uint64_t least = 0;
        std::uint64_t most = 1;
        qsizetype length = 1;
        bool repetition = true;
        if (c == '*' || c == '?') {
            // zero or one copy kept, as read
        } else if (c == '+') {
            least = 1;
            most = 2;
        } else if (c == '{' && readInterval(p, i, &length, &least, &most)) {
            // bounds read
        } else {
            repetition = false;
        }
        if (repetition) {
            if (afterRepetition)
                return REG_BADRPT;
            afterRepetition = true;
            PatternGroup &group = groups.back();
            group.lastAtom = repeated(group.lastAtom, least, most);
            if (group.tooLarge())
                return REG_ESPACE;
            i += length - 1;
            continue;
        }
        afterRepetition = false;
        PatternCost atom{1, 0, false};
        if (c == '(') {
            groups.emplace_back();
            continue;
        }
        if (c == ')' && groups.size() > 1) {
            atom = groups.back().close();
            groups.pop_back();
        } else if (c == '|') {
            groups.back().closeBranch();
            continue;
        } else if (c == '^' || c == '$') {
            atom = PatternCost{1, 1, true};
        } else if (c == '[') {
            // A bracket expression is one atom; "]" right after "[" or "[^" belongs to it.
            qsizetype j = i + 1;
            if (j < p.size() && p.at(j) == '^')
                ++j;
            if (j < p.size() && p.at(j) == ']')
                ++j;
            while (j < p.size() && p.at(j) != ']') {
                if (p.at(j) == '[' && j + 1 < p.size() && QByteArrayView(".:=").contains(p.at(j + 1))) {
                    const char kind = p.at(j + 1);
                    j += 2;
                    while (j + 1 < p.size() && !(p.at(j) == kind && p.at(j + 1) == ']'))
                        ++j;
                    j += 2;
                } else {
                    ++j;
                }
            }
            i = std::min(j, p.size());
        } else if (c == '\\') {
            ++i;
            // The word and buffer anchors match nothing, as "^" and "$" do, and a back-reference
            // matches nothing when its group did.
            if (i < p.size() && QByteArrayView("bB<>`'123456789").contains(p.at(i)))
                atom = PatternCost{1, 1, true};
        } else if ((uchar(c) & 0xC0) == 0xC0) {
            // A character of several UTF-8 bytes is one atom to a repetition but a node per byte.
            while (i + 1 < p.size() && (uchar(p.at(i + 1)) & 0xC0) == 0x80) {
                ++i;
                ++atom.atoms;
            }
        }
        PatternGroup &group = groups.back();
        group.takeAtom(atom);
        if (group.tooLarge())
            return REG_ESPACE;
    }
    // Groups left open are the compiler's error to report; what was read so far is still bounded.
    PatternCost whole = groups.front().close();
    for (size_t g = groups.size() - 1; g > 0; --g)
        whole.append(groups[g].close());
    return whole.tooLarge() ? REG_ESPACE : 0;
}

class CompiledPattern {
public:
    CompiledPattern(const QString &pattern, int options) {
        const QByteArray bytes = pattern.toUtf8();
        code_ = screenPattern(bytes);
        if (code_ == 0) {
            code_ = regcomp(&regex_, bytes.constData(), options | REG_EXTENDED);
            compiled_ = code_ == 0;
        }
    }
    ~CompiledPattern() {
        if (compiled_)
            regfree(&regex_);
    }
    CompiledPattern(const CompiledPattern &) = delete;
    CompiledPattern &operator=(const CompiledPattern &) = delete;

    int code() const { return code_; }
    size_t groupCount() const { return regex_.re_nsub; }
    int match(const char *text, size_t slotCount, regmatch_t *matchSlots) const {
        return regexec(&regex_, text, slotCount, matchSlots, 0);
    }
    QVL_RegexError error(int code) const {
        char message[256];
        regerror(code, &regex_, message, sizeof message);
        return {QStringLiteral("QVL_NSStringAdditions"), code, QString::fromUtf8(message)};
    }

private:
    regex_t regex_{};
    int code_ = 0;
    bool compiled_ = false;
};

} // namespace

QStringList _substringsMatchingRegularExpression(const QString &receiver, const QString &pattern,
                                                 std::int64_t count, int options,
                                                 QList<QVL_TextRange> *ranges, QVL_RegexError *error) {
    if (error)
        *error = QVL_RegexError();
    const Utf8Locale locale;
    const CompiledPattern compiled(pattern, options);
    int code = compiled.code();
    // Slots past the pattern's groups are never set, so none are made for them.
    const size_t slotCount =
        count < 0 ? 0 : size_t(std::min<std::uint64_t>(std::uint64_t(count) + 1, compiled.groupCount() + 1));
    std::vector<regmatch_t> matchSlots(slotCount);
    const Utf8Text text(receiver);
    if (code == 0)
        code = compiled.match(text.bytes().constData(), slotCount, matchSlots.data());
    if (code != 0) {
        if (error)
            *error = compiled.error(code);
        return {};
    }
    if (count == -1)
        return {receiver};
    QStringList result;
    if (ranges)
        ranges->clear();
    for (const regmatch_t &slot : matchSlots) {
        if (slot.rm_so < 0)
            break;
        const qsizetype start = text.startUnit(slot.rm_so);
        const qsizetype end = std::max(start, text.endUnit(slot.rm_eo));
        result.append(receiver.sliced(start, end - start));
        if (ranges)
            ranges->append({start, end - start});
    }
    return result;
}

QStringList substringsMatchingRegularExpression(const QString &receiver, const QString &pattern) {
    QStringList result;
    const Utf8Locale locale;
    const CompiledPattern compiled(pattern, 0);
    if (compiled.code() != 0)
        return result;
    const Utf8Text text(receiver);
    qsizetype from = 0; // start of what remains, in UTF-16 units
    while (from < receiver.size()) {
        regmatch_t slot{};
        const qsizetype byte = text.byteOfUnit(from);
        if (compiled.match(text.bytes().constData() + byte, 1, &slot) == 0) {
            const qsizetype start = text.startUnit(byte + slot.rm_so);
            const qsizetype end = std::max(start, text.endUnit(byte + slot.rm_eo));
            result.append(receiver.sliced(start, end - start));
            from = end > start ? end : end + 1;
        } else {
            // No match anywhere in what remains: go on after its first line and its line break.
            while (from < receiver.size() && !isLineBreak(receiver.at(from).unicode()))
                ++from;
            ++from;
        }
        // Never stop inside a surrogate pair.
        if (from < receiver.size() && receiver.at(from).isLowSurrogate())
            ++from;
    }
    return result;
}

bool grep(const QString &receiver, const QString &pattern, int options) {
    return !_substringsMatchingRegularExpression(receiver, pattern, 0, options, nullptr, nullptr).isEmpty();
}

bool validateWithRegEx(const QString &receiver, const QString &pattern) {
    const QRegularExpression expression(QRegularExpression::anchoredPattern(pattern));
    return expression.isValid() && expression.match(receiver).hasMatch();
}

bool isValidEmailAddress(const QString &receiver) {
    // Anchored as a whole, so a line feed after the address does not slip through "$".
    static const QRegularExpression address(QRegularExpression::anchoredPattern(
        QStringLiteral("^[A-Z0-9a-z._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,4}$")));
    return address.match(receiver).hasMatch();
}

} // namespace QVL_NSStringAdditions
