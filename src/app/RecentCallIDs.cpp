/*
 * Remembers recent Call-IDs in two structures kept in step: a queue of all sightings in time
 * order, and a hash from each key to the number of its latest sighting. seen() expires old entries
 * first, then looks up, records and trims.
 */
#include "RecentCallIDs.h"

#include <QCryptographicHash>

namespace {

constexpr qsizetype longestKeptWhole = 256;

} // namespace

QString RecentCallIDs::key(const QString &callID) {
    if (callID.size() <= longestKeptWhole)
        return callID;
    // The digest covers the UTF-16 units, two bytes each, and gives a key of 65 characters.
    const QByteArray digest = QCryptographicHash::hash(
        QByteArrayView(reinterpret_cast<const char *>(callID.utf16()), callID.size() * 2),
        QCryptographicHash::Sha256);
    // U+FFFF never ends up in a Call-ID that is kept whole and this long.
    return QString(QChar(0xFFFF)) + QString::fromLatin1(digest.toHex());
}

void RecentCallIDs::dropOldest(bool early) {
    const Sighting &oldest = m_sightings.front();
    const auto found = m_lastSeen.constFind(oldest.id);
    // Seen as number 5 and again as 9, an ID stays in the hash when sighting 5 goes, because the
    // hash holds 9.
    if (found != m_lastSeen.cend() && found.value() == oldest.number) {
        m_lastSeen.erase(found);
        if (early)
            ++m_evictedEarly;
    }
    m_sightings.pop_front();
}

void RecentCallIDs::forgetBefore(Clock::time_point limit) {
    while (!m_sightings.empty() && m_sightings.front().when < limit)
        dropOldest(false);
}

bool RecentCallIDs::seen(const QString &callID, Clock::time_point now) {
    forgetBefore(now - retention);
    const QString id = key(callID);
    const quint64 number = ++m_sightingCount;
    const auto found = m_lastSeen.find(id);
    const bool known = found != m_lastSeen.end();
    if (known)
        found.value() = number;
    else
        m_lastSeen.insert(id, number);
    m_sightings.push_back({id, now, number});
    // Capacity counts sightings, repeats included.
    while (m_sightings.size() > capacity)
        dropOldest(true);
    return known;
}
