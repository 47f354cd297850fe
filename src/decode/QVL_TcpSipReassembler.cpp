#include "QVL_TcpSipReassembler.h"

#include <QHashFunctions>

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

constexpr quint16 sipPort = 5060;
constexpr qint64 sweepInterval = 1'000'000; // microseconds of capture time between sweeps
// How far into a segment the first line of a message is looked for.
constexpr qsizetype firstLineSearch = 2048;

bool isTokenCharacter(uchar c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return std::memchr("-.!%*_+`'~", c, 10) != nullptr;
}

bool equalsIgnoringCase(QByteArrayView text, const char *lowerCase) {
    const qsizetype length = qsizetype(std::strlen(lowerCase));
    if (text.size() != length)
        return false;
    for (qsizetype i = 0; i < length; ++i) {
        const uchar c = uchar(text[i]);
        if ((c >= 'A' && c <= 'Z' ? c | 0x20 : c) != uchar(lowerCase[i]))
            return false;
    }
    return true;
}

bool isLinearSpace(char c) {
    return c == ' ' || c == '\t';
}

QByteArrayView trimmedLinearSpace(QByteArrayView text) {
    while (!text.isEmpty() && isLinearSpace(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && isLinearSpace(text.back()))
        text.chop(1);
    return text;
}

QByteArrayView withoutCarriageReturn(QByteArrayView line) {
    if (!line.isEmpty() && line.back() == '\r')
        line.chop(1);
    return line;
}

bool isStatusLine(QByteArrayView line) {
    return line.size() >= 9 && equalsIgnoringCase(line.first(8), "sip/2.0 ") && line[8] >= '0' &&
           line[8] <= '9';
}

bool isKnownMethod(QByteArrayView method) {
    static const char *const methods[] = {"invite",   "ack",   "bye",       "cancel", "options",
                                          "register", "prack", "subscribe", "notify", "publish",
                                          "info",     "refer", "message",   "update"};
    return std::any_of(std::begin(methods), std::end(methods),
                       [method](const char *name) { return equalsIgnoringCase(method, name); });
}

// A SIP request line (method, a blank, the request URI, a blank, "SIP/2.0") or a status line
// ("SIP/2.0 ", then the code); the line without its line feed. `knownMethod`: only the methods
// SIP defines, for a line that may be the tail of a longer one (where a stream was joined) or
// that alone decides that a stream speaks SIP.
bool isStartLine(QByteArrayView line, bool knownMethod = false) {
    line = withoutCarriageReturn(line);
    if (isStatusLine(line))
        return true;
    const qsizetype firstBlank = line.indexOf(' ');
    if (firstBlank <= 0 || firstBlank > 32)
        return false;
    for (qsizetype i = 0; i < firstBlank; ++i) {
        if (!isTokenCharacter(uchar(line[i])))
            return false;
    }
    if (knownMethod && !isKnownMethod(line.first(firstBlank)))
        return false;
    const qsizetype lastBlank = line.lastIndexOf(' ');
    if (lastBlank <= firstBlank + 1 || !equalsIgnoringCase(line.sliced(lastBlank + 1), "sip/2.0"))
        return false;
    for (qsizetype i = firstBlank + 1; i < lastBlank; ++i) {
        if (uchar(line[i]) <= ' ' || uchar(line[i]) == 0x7F)
            return false;
    }
    return true;
}

QByteArrayView view(std::span<const uchar> bytes) {
    return {reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size())};
}

QByteArray copy(std::span<const uchar> bytes) {
    return {reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size())};
}

// Where the header section that follows the first line ends (just after its empty line),
// searching from `from`; -1 when it has not ended yet, with `from` moved to where the search may
// resume once more bytes have come.
qsizetype headerSectionEnd(const QByteArray &held, qsizetype &from) {
    const char *const begin = held.constData();
    const qsizetype size = held.size();
    qsizetype at = from;
    while (at < size) {
        const void *found = std::memchr(begin + at, '\n', std::size_t(size - at));
        if (!found)
            break;
        const qsizetype lineFeed = static_cast<const char *>(found) - begin;
        if (lineFeed + 1 >= size) {
            at = lineFeed;
            from = at;
            return -1;
        }
        if (begin[lineFeed + 1] == '\n')
            return lineFeed + 2;
        if (begin[lineFeed + 1] == '\r') {
            if (lineFeed + 2 >= size) {
                from = lineFeed;
                return -1;
            }
            if (begin[lineFeed + 2] == '\n')
                return lineFeed + 3;
        }
        at = lineFeed + 1;
    }
    from = size;
    return -1;
}

bool holdsMessageBytes(const QByteArray &held) {
    for (const char c : held) {
        if (c != '\r' && c != '\n')
            return true;
    }
    return false;
}

} // namespace

size_t QVL_TcpSipReassembler::KeyHash::operator()(const Key &key) const noexcept {
    return qHashMulti(0, key.source, key.destination);
}

QVL_TcpSipReassembler::QVL_TcpSipReassembler()
    : QVL_TcpSipReassembler(Limits{}) {}

QVL_TcpSipReassembler::QVL_TcpSipReassembler(const Limits &limits)
    : m_limits(limits) {
    m_watchedPorts.set(sipPort);
}

QVL_TcpSipReassembler::~QVL_TcpSipReassembler() = default;

bool QVL_TcpSipReassembler::looksLikeMessageStart(std::span<const uchar> payload) {
    if (payload.empty())
        return false;
    const uchar first = payload.front();
    if (!((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z')))
        return false;
    const std::size_t searched = std::min<std::size_t>(payload.size(), firstLineSearch);
    const void *lineFeed = std::memchr(payload.data(), '\n', searched);
    if (!lineFeed)
        return false;
    return isStartLine(
        view(payload.first(std::size_t(static_cast<const uchar *>(lineFeed) - payload.data()))), true);
}

std::optional<qint64> QVL_TcpSipReassembler::contentLength(QByteArrayView headers) {
    std::optional<qint64> found;
    qsizetype at = headers.indexOf('\n');
    if (at < 0)
        return std::nullopt;
    ++at; // the first line is the start line
    while (at < headers.size()) {
        qsizetype end = headers.indexOf('\n', at);
        if (end < 0)
            end = headers.size();
        const QByteArrayView line = withoutCarriageReturn(headers.sliced(at, end - at));
        at = end + 1;
        if (line.isEmpty() || isLinearSpace(line.front()))
            continue; // the end of the section, or a folded line
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArrayView name = trimmedLinearSpace(line.first(colon));
        if (!equalsIgnoringCase(name, "content-length") && !equalsIgnoringCase(name, "l"))
            continue;
        const QByteArrayView value = trimmedLinearSpace(line.sliced(colon + 1));
        if (value.isEmpty())
            return std::nullopt;
        qint64 length = 0;
        for (const char c : value) {
            if (c < '0' || c > '9')
                return std::nullopt;
            if (length > (std::numeric_limits<qint64>::max() - 9) / 10)
                length = std::numeric_limits<qint64>::max();
            else
                length = length * 10 + (c - '0');
        }
        if (found && *found != length)
            return std::nullopt;
        found = length;
    }
    return found;
}

bool QVL_TcpSipReassembler::mayBelong(quint16 sourcePort, quint16 destinationPort,
                                      std::span<const uchar> payload) const {
    return m_watchedPorts.test(sourcePort) || m_watchedPorts.test(destinationPort) ||
           looksLikeMessageStart(payload);
}

qint64 QVL_TcpSipReassembler::footprint(const Direction &d) const {
    return d.held.size() + d.pendingBytes;
}

void QVL_TcpSipReassembler::add(const Segment &segment, Output &out) {
    m_now = std::max(m_now, segment.time);
    if (m_now - m_lastSweep >= sweepInterval || m_now < m_lastSweep) {
        m_lastSweep = m_now;
        expire(m_now, out);
    }
    const bool syn = segment.flags & synFlag;
    const Key key{segment.source, segment.destination};
    auto it = m_streams.find(key);
    if (segment.flags & rstFlag) {
        // The connection is gone in both directions; what either held never completes.
        if (it != m_streams.end())
            forget(it, Loss::unfinished, out);
        if (auto reverse = m_streams.find(Key{segment.destination, segment.source});
            reverse != m_streams.end())
            forget(reverse, Loss::unfinished, out);
        return;
    }
    Direction *d = nullptr;
    if (it == m_streams.end()) {
        if (segment.payload.empty() && !syn)
            return; // an acknowledgement or a FIN of a stream not followed: nothing to read
        if (!mayBelong(segment.sourcePort, segment.destinationPort, segment.payload))
            return;
        d = start(segment, out);
        it = m_streams.find(key);
    } else {
        d = &it->second;
        m_order.splice(m_order.end(), m_order, d->order);
        if (syn && d->next != segment.sequence + 1) {
            // A new connection between the same two ends: the old one's bytes are over.
            if (holdsMessageBytes(d->held) || d->pendingBytes > 0)
                lose(*d, Loss::unfinished, footprint(*d), out);
            m_heldBytes -= footprint(*d);
            const auto order = d->order;
            *d = Direction{};
            d->order = order;
            d->transport = segment.transport;
            d->sourcePort = segment.sourcePort;
            d->destinationPort = segment.destinationPort;
            d->next = segment.sequence + 1;
            d->synchronized = true;
            d->atLineStart = true;
        }
    }
    d->lastSeen = m_now;

    const qint64 before = footprint(*d);
    // A SYN takes one sequence number; data it carries follows it.
    const quint32 dataSequence = segment.sequence + (syn ? 1u : 0u);
    if (!segment.payload.empty())
        offer(*d, dataSequence, segment.payload, out);
    if (segment.flags & finFlag)
        d->fin = dataSequence + quint32(segment.payload.size());
    m_heldBytes += footprint(*d) - before;

    if (d->fin && d->next == *d->fin && d->pending.empty()) {
        forget(it, Loss::unfinished, out);
        return;
    }
    enforceTotal(d, out);
}

QVL_TcpSipReassembler::Direction *QVL_TcpSipReassembler::start(const Segment &segment, Output &out) {
    if (qsizetype(m_streams.size()) >= m_limits.streams && !m_order.empty())
        forget(m_streams.find(m_order.front()), Loss::overflow, out);
    Key key{segment.source, segment.destination};
    const auto order = m_order.insert(m_order.end(), key);
    Direction &d = m_streams.emplace(std::move(key), Direction{}).first->second;
    d.order = order;
    d.transport = segment.transport;
    d.sourcePort = segment.sourcePort;
    d.destinationPort = segment.destinationPort;
    if (segment.flags & synFlag) {
        d.next = segment.sequence + 1;
        d.synchronized = true;
        d.atLineStart = true;
    } else {
        // Joined in the middle: the first line that begins a message is looked for.
        d.next = segment.sequence;
    }
    if (!m_watchedPorts.test(segment.sourcePort) && !m_watchedPorts.test(segment.destinationPort) &&
        !segment.payload.empty()) {
        // Found by its first line: the port it speaks SIP on is watched from now on, so that
        // its later segments, and the answers, are followed too.
        const bool response =
            isStatusLine(view(segment.payload.first(std::min<std::size_t>(segment.payload.size(), 9))));
        learnPort(response ? segment.sourcePort : segment.destinationPort);
    }
    return &d;
}

void QVL_TcpSipReassembler::offer(Direction &d, quint32 sequence, std::span<const uchar> bytes, Output &out) {
    const qint64 ahead = qint32(sequence - d.next);
    const qint64 size = qint64(bytes.size());
    if (ahead <= 0) {
        if (ahead + size <= 0) {
            ++m_retransmitted; // every byte taken already
            return;
        }
        if (ahead < 0)
            ++m_retransmitted; // overlaps what was taken: only the new bytes count
        const std::span<const uchar> fresh = bytes.subspan(std::size_t(-ahead));
        d.next += quint32(fresh.size());
        take(d, fresh, out);
        drainPending(d, out);
        return;
    }
    // After a hole: held until the hole fills, unless it repeats a segment already held.
    bool replaced = false;
    for (Pending &pending : d.pending) {
        if (pending.sequence != sequence)
            continue;
        ++m_retransmitted;
        if (pending.bytes.size() < size) {
            d.pendingBytes += size - pending.bytes.size();
            pending.bytes = copy(bytes);
        }
        replaced = true;
        break;
    }
    if (!replaced) {
        if (d.pending.empty())
            d.holeSince = m_now;
        d.pending.push_back({sequence, copy(bytes)});
        d.pendingBytes += size;
    }
    if (d.pendingBytes > m_limits.pendingBytes || qsizetype(d.pending.size()) > m_limits.pendingSegments)
        skipHole(d, out);
}

void QVL_TcpSipReassembler::drainPending(Direction &d, Output &out) {
    bool progressed = true;
    while (progressed && !d.pending.empty()) {
        progressed = false;
        for (auto it = d.pending.begin(); it != d.pending.end(); ++it) {
            const qint64 ahead = qint32(it->sequence - d.next);
            if (ahead > 0)
                continue;
            const QByteArray bytes = std::move(it->bytes);
            d.pending.erase(it);
            d.pendingBytes -= bytes.size();
            if (ahead + bytes.size() > 0) {
                const std::span<const uchar> fresh(reinterpret_cast<const uchar *>(bytes.constData()) - ahead,
                                                   std::size_t(bytes.size() + ahead));
                d.next += quint32(fresh.size());
                take(d, fresh, out);
            }
            progressed = true;
            break;
        }
    }
    d.holeSince = d.pending.empty() ? -1 : m_now;
}

void QVL_TcpSipReassembler::skipHole(Direction &d, Output &out) {
    if (d.pending.empty())
        return;
    qint64 gap = std::numeric_limits<qint64>::max();
    quint32 resume = d.next;
    for (const Pending &pending : d.pending) {
        const qint64 ahead = qint32(pending.sequence - d.next);
        if (ahead < gap) {
            gap = ahead;
            resume = pending.sequence;
        }
    }
    if (d.skip >= gap) {
        // The hole lies inside a message being passed over anyway: nothing more is lost.
        d.skip -= gap;
    } else {
        lose(d, Loss::gap, gap + d.held.size(), out);
        d.held = QByteArray();
        d.skip = 0;
        losePlace(d);
        d.atLineStart = false;
    }
    d.next = resume;
    drainPending(d, out);
}

void QVL_TcpSipReassembler::take(Direction &d, std::span<const uchar> bytes, Output &out) {
    if (d.skip > 0) {
        const qint64 passed = std::min<qint64>(d.skip, qint64(bytes.size()));
        d.skip -= passed;
        bytes = bytes.subspan(std::size_t(passed));
    }
    if (bytes.empty())
        return;
    d.held.append(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
    cut(d, out);
}

void QVL_TcpSipReassembler::losePlace(Direction &d) {
    d.synchronized = false;
    d.skipLine = false;
    d.startLineRead = false;
    d.scanned = 0;
    d.expected = 0;
}

void QVL_TcpSipReassembler::cut(Direction &d, Output &out) {
    const qsizetype limit = m_limits.messageBytes;
    // Drops the first `count` held bytes, keeping no more room than the rest needs.
    const auto drop = [&d](qsizetype count) {
        if (count <= 0)
            return;
        count = std::min(count, d.held.size());
        d.atLineStart = d.held.at(count - 1) == '\n';
        d.held = count == d.held.size() ? QByteArray() : d.held.sliced(count);
        d.scanned = 0;
        d.startLineRead = false;
    };
    // A message whose first line or header section does not end within the limit: its first
    // `limit` bytes are dropped and the next message is looked for by its first line. Decided
    // on those bytes alone, so the outcome is the same however the stream was cut into segments.
    const auto cutTooLarge = [&] {
        lose(d, Loss::tooLarge, d.held.size(), out);
        drop(limit);
        losePlace(d);
    };
    // Every search goes on where the last one stopped, so bytes that come one by one cost no
    // more than bytes that come together.
    for (;;) {
        if (!d.synchronized) {
            // Passes over whole lines until one begins a message.
            qsizetype lineStart = 0;
            bool found = false;
            for (;;) {
                if (d.skipLine) {
                    const qsizetype lineFeed = d.held.indexOf('\n', lineStart);
                    if (lineFeed < 0) {
                        lineStart = d.held.size();
                        break;
                    }
                    d.skipLine = false;
                    lineStart = lineFeed + 1;
                    continue;
                }
                const qsizetype lineFeed = d.held.indexOf('\n', std::max(lineStart, d.scanned));
                if (lineFeed < 0) {
                    if (d.held.size() - lineStart > limit) {
                        d.skipLine = true; // a "line" longer than any message is no message
                        lineStart = d.held.size();
                    }
                    break;
                }
                // The first held byte need not begin a line: there, only a method SIP defines.
                const QByteArrayView line = QByteArrayView(d.held).sliced(lineStart, lineFeed - lineStart);
                if (line.size() <= limit && isStartLine(line, lineStart == 0 && !d.atLineStart)) {
                    found = true;
                    break;
                }
                lineStart = lineFeed + 1;
            }
            drop(lineStart);
            if (!found) {
                d.scanned = d.held.size();
                return;
            }
            d.synchronized = true;
            d.scanned = 0;
        }
        if (d.expected == 0) {
            if (!d.startLineRead) {
                // Line ends between messages (keep-alives) are no part of either.
                qsizetype blank = 0;
                while (blank < d.held.size() && (d.held[blank] == '\r' || d.held[blank] == '\n'))
                    ++blank;
                drop(blank);
                if (d.held.isEmpty())
                    return;
                const qsizetype lineFeed = d.held.indexOf('\n', d.scanned);
                if (lineFeed >= limit || (lineFeed < 0 && d.held.size() > limit)) {
                    cutTooLarge();
                    continue;
                }
                if (lineFeed < 0) {
                    d.scanned = d.held.size();
                    return;
                }
                if (!isStartLine(QByteArrayView(d.held).first(lineFeed))) {
                    losePlace(d);
                    continue;
                }
                d.startLineRead = true;
                d.scanned = lineFeed;
            }
            const qsizetype headerEnd = headerSectionEnd(d.held, d.scanned);
            if (headerEnd > limit || (headerEnd < 0 && d.held.size() > limit)) {
                cutTooLarge();
                continue;
            }
            if (headerEnd < 0)
                return;
            // Without a readable Content-Length the message ends with its headers; what follows,
            // if it is no message, is passed over up to the next one.
            const qint64 body = contentLength(QByteArrayView(d.held).first(headerEnd)).value_or(0);
            if (body > qint64(limit) - headerEnd) {
                // Cut and dropped; its body is passed over as it comes, never held.
                const qint64 whole = body > std::numeric_limits<qint64>::max() - headerEnd
                                         ? std::numeric_limits<qint64>::max()
                                         : headerEnd + body;
                lose(d, Loss::tooLarge, whole, out);
                const qint64 present = std::min<qint64>(whole, d.held.size());
                d.skip = whole - present;
                drop(qsizetype(present));
                d.atLineStart = false;
                continue;
            }
            d.expected = headerEnd + body;
        }
        if (d.held.size() < d.expected)
            return;
        Message message{d.transport, d.order->source, d.order->destination, d.held.first(d.expected)};
        drop(qsizetype(d.expected));
        d.expected = 0;
        learn(message.bytes, d.sourcePort, d.destinationPort);
        ++m_messages;
        out.messages.push_back(std::move(message));
    }
}

void QVL_TcpSipReassembler::learn(const QByteArray &message, quint16 sourcePort, quint16 destinationPort) {
    // A request goes to the port its receiver speaks SIP on; a response comes from it.
    learnPort(isStatusLine(QByteArrayView(message).first(std::min<qsizetype>(message.size(), 9)))
                  ? sourcePort
                  : destinationPort);
}

void QVL_TcpSipReassembler::learnPort(quint16 port) {
    if (m_watchedPorts.test(port) || m_limits.learntPorts <= 0)
        return;
    if (qsizetype(m_learntPorts.size()) >= m_limits.learntPorts) {
        m_watchedPorts.reset(m_learntPorts.front());
        m_learntPorts.pop_front();
    }
    m_learntPorts.push_back(port);
    m_watchedPorts.set(port);
}

void QVL_TcpSipReassembler::lose(const Direction &d, Loss loss, qint64 bytes, Output &out) {
    ++m_losses[int(loss)];
    out.losses.push_back({d.transport, d.order->source, d.order->destination, loss, bytes});
}

void QVL_TcpSipReassembler::forget(Streams::iterator it, std::optional<Loss> lossIfHolding, Output &out) {
    Direction &d = it->second;
    if (lossIfHolding && (holdsMessageBytes(d.held) || d.pendingBytes > 0 || d.skip > 0))
        lose(d, *lossIfHolding, footprint(d) + std::min<qint64>(d.skip, std::numeric_limits<qint32>::max()),
             out);
    m_heldBytes -= footprint(d);
    m_order.erase(d.order);
    m_streams.erase(it);
}

void QVL_TcpSipReassembler::enforceTotal(const Direction *keep, Output &out) {
    while (m_heldBytes > m_limits.totalBytes && m_streams.size() > 1) {
        auto oldest = m_order.begin();
        auto it = m_streams.find(*oldest);
        if (&it->second == keep)
            it = m_streams.find(*std::next(oldest));
        forget(it, Loss::overflow, out);
    }
}

void QVL_TcpSipReassembler::expire(qint64 time, Output &out) {
    const qint64 idleBefore = time - m_limits.idleMicroseconds;
    while (!m_order.empty()) {
        auto it = m_streams.find(m_order.front());
        if (it->second.lastSeen > idleBefore)
            break;
        forget(it, Loss::unfinished, out);
    }
    for (auto it = m_streams.begin(); it != m_streams.end();) {
        Direction &d = it->second;
        if (d.holeSince < 0 || time - d.holeSince < m_limits.holeMicroseconds) {
            ++it;
            continue;
        }
        const qint64 before = footprint(d);
        skipHole(d, out);
        m_heldBytes += footprint(d) - before;
        if (d.fin && d.next == *d.fin && d.pending.empty()) {
            const auto gone = it++;
            forget(gone, Loss::unfinished, out);
        } else {
            ++it;
        }
    }
}

void QVL_TcpSipReassembler::clear() {
    m_streams.clear();
    m_order.clear();
    m_heldBytes = 0;
}
