#include "QVL_PhoneNumbers.h"

#include "QVL_UserDefaults.h"

#include <phonenumbers/phonenumbermatch.h>
#include <phonenumbers/phonenumbermatcher.h>
#include <phonenumbers/phonenumberutil.h>

namespace QVL_NSStringAdditions {

namespace {

// Candidates the matcher may try and reject before it gives up: keeps a long text of digits from
// taking long.
constexpr int maximumTries = 10000;

} // namespace

QStringList phoneNumbers(const QString &receiver) {
    return phoneNumbers(receiver, QVL_UserDefaults::userCountryCode());
}

QStringList phoneNumbers(const QString &receiver, const QString &regionCode) {
    using i18n::phonenumbers::PhoneNumberMatch;
    using i18n::phonenumbers::PhoneNumberMatcher;
    using i18n::phonenumbers::PhoneNumberUtil;
    // The utility is a process-wide singleton, built once and read-only afterwards.
    const PhoneNumberUtil &util = *PhoneNumberUtil::GetInstance();
    PhoneNumberMatcher matcher(util, receiver.toStdString(), regionCode.toUpper().toStdString(),
                               PhoneNumberMatcher::VALID, maximumTries);
    QStringList result;
    PhoneNumberMatch match;
    while (matcher.HasNext() && matcher.Next(&match))
        result.append(QString::fromStdString(match.raw_string()));
    return result;
}

} // namespace QVL_NSStringAdditions
