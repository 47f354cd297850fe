#pragma once

#include <QString>

// The country of the system's time zone, from the tz database's own tables (zone.tab, zone1970.tab):
// the store's userCountryCode() on Linux.
namespace QVL_TimeZoneCountry {

// Where the system time zone is looked for after the TZ variable, and where the time-zone
// database lives. Tests point these at fixtures.
struct Sources {
    QString timezoneFile = QStringLiteral("/etc/timezone");
    QString localtimeLink = QStringLiteral("/etc/localtime");
    QString zoneinfoFolder = QStringLiteral("/usr/share/zoneinfo");
};

// The two-letter country code, upper case, of the first zone that names one: the TZ variable, the
// first line of the time-zone file, the target of the localtime link. Empty when none does.
[[nodiscard]] QString systemCountryCode(const Sources &sources);

// A zone name as the tz database spells it ("Europe/Helsinki"), from a TZ value, a file's line or a
// link target; empty for anything else.
[[nodiscard]] QString zoneNameFrom(QString text, const QString &zoneinfoFolder);
// The country of a zone, or of the zone a backward name ("US/Eastern") links to; empty when none.
[[nodiscard]] QString countryOfZoneOrLink(const QString &zone, const QString &zoneinfoFolder);

} // namespace QVL_TimeZoneCountry
