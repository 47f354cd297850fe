/*
 * Finds a country code by turning hints about the system's time zone into a zone name and looking
 * that name up in the tz database's tables. Each hint is reduced to a bare zone name, searched for
 * as it is, and searched for again under the name its file links to. The first hint that yields a
 * country wins, and an empty string means none at every stage.
 */
#include "QVL_TimeZoneCountry.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

namespace QVL_TimeZoneCountry {

namespace {

// The country of a zone in zone.tab (one country a zone) or zone1970.tab (first of its list).
QString countryOfZone(const QString &zone, const QString &zoneinfoFolder) {
    for (const QString &table : {QStringLiteral("zone.tab"), QStringLiteral("zone1970.tab")}) {
        QFile file(zoneinfoFolder + QLatin1Char('/') + table);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            continue;
        while (!file.atEnd()) {
            // The line keeps its line feed, hence the trimming of the zone column when it is the
            // last one.
            const QString line = QString::fromUtf8(file.readLine(4096));
            if (line.startsWith(QLatin1Char('#')))
                continue;
            const QStringList columns = line.split(QLatin1Char('\t'));
            if (columns.size() < 3 || columns.at(2).trimmed() != zone)
                continue;
            // A list such as "CH,DE,LI" gives "CH"; a code without a comma passes whole. One that
            // is not two letters does not end the search.
            const QString code = columns.at(0).section(QLatin1Char(','), 0, 0).trimmed();
            static const QRegularExpression countryCode(QStringLiteral("^[A-Za-z]{2}$"));
            if (countryCode.match(code).hasMatch())
                return code.toUpper();
        }
    }
    return {};
}

} // namespace

QString zoneNameFrom(QString text, const QString &zoneinfoFolder) {
    text = text.trimmed();
    if (text.startsWith(QLatin1Char(':')))
        text.remove(0, 1);
    // Cutting after the last marker turns "/usr/share/zoneinfo/Europe/Helsinki" into
    // "Europe/Helsinki".
    const QString marker = QStringLiteral("zoneinfo/");
    if (const qsizetype at = text.lastIndexOf(marker); at >= 0)
        text = text.mid(at + marker.size());
    else if (text.startsWith(zoneinfoFolder + QLatin1Char('/')))
        text = text.mid(zoneinfoFolder.size() + 1);
    // Dots and a leading slash do not match, so a name cannot climb out of the folder when it is
    // made into a path later.
    static const QRegularExpression zoneName(QStringLiteral("^[A-Za-z0-9_+\\-]+(/[A-Za-z0-9_+\\-]+)*$"));
    return zoneName.match(text).hasMatch() ? text : QString();
}

// Backward names ("US/Eastern") are links to the zone the tables list.
QString countryOfZoneOrLink(const QString &zone, const QString &zoneinfoFolder) {
    if (zone.isEmpty())
        return {};
    QString country = countryOfZone(zone, zoneinfoFolder);
    if (!country.isEmpty())
        return country;
    const QString target = QFileInfo(zoneinfoFolder + QLatin1Char('/') + zone).canonicalFilePath();
    // Resolved like the target, or the prefix test would fail when the folder is itself reached
    // through a link.
    const QString folder = QFileInfo(zoneinfoFolder).canonicalFilePath();
    if (target.isEmpty() || folder.isEmpty() || !target.startsWith(folder + QLatin1Char('/')))
        return {};
    const QString canonicalZone = target.mid(folder.size() + 1);
    return canonicalZone == zone ? QString() : countryOfZone(canonicalZone, zoneinfoFolder);
}

QString systemCountryCode(const Sources &sources) {
    QStringList candidates;
    if (qEnvironmentVariableIsSet("TZ"))
        candidates.append(qEnvironmentVariable("TZ"));
    QFile timezone(sources.timezoneFile);
    if (timezone.open(QIODevice::ReadOnly | QIODevice::Text))
        candidates.append(QString::fromUtf8(timezone.readLine(256)));
    candidates.append(QFileInfo(sources.localtimeLink).symLinkTarget());
    // A hint without a country, such as an empty TZ, gives way to the next.
    for (const QString &candidate : std::as_const(candidates)) {
        const QString country =
            countryOfZoneOrLink(zoneNameFrom(candidate, sources.zoneinfoFolder), sources.zoneinfoFolder);
        if (!country.isEmpty())
            return country;
    }
    return {};
}

} // namespace QVL_TimeZoneCountry
