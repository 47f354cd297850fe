#pragma once

#include <QString>
#include <QStringList>

// Phone numbers found in free text, as written there.
namespace QVL_NSStringAdditions {

// The valid phone numbers in the text, in order; numbers without a country code are read as the
// user's country's (from the system time zone).
[[nodiscard]] QStringList phoneNumbers(const QString &receiver);
// The same with the country given as an ISO 3166 code ("US", "DE").
[[nodiscard]] QStringList phoneNumbers(const QString &receiver, const QString &regionCode);

} // namespace QVL_NSStringAdditions
