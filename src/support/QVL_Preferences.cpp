/*
 * Keeps one constant row per preference key, with its stored name and type, and computes the
 * registered defaults beside it. The typed readers and writers turn a Key into its name and go
 * straight to QVL_UserDefaults, so nothing is cached here. Colours take one more step, through the
 * keyed-archive transformer, in both directions. registerDefaults() has to run before a key that
 * may not be stored is read, since the readers never consult registeredDefault() themselves.
 */
#include "QVL_Preferences.h"

#include "QVL_Localization.h"
#include "QVL_LogEntryText.h"
#include "QVL_NSColorAdditions.h"
#include "QVL_NSKeyedUnarchiveFromDataTransformer.h"
#include "QVL_UserDefaults.h"

#include <QVariantMap>

#include <array>

namespace QVL_Preferences {

namespace {

// A new key needs a row at its enumerator's position, a matching array size and a case in
// registeredDefault(). The texts are the names the store is asked for, so changing one cuts the
// key off from values saved under the old name.
constexpr std::array<KeyInfo, 28> kKeys{{
    {Key::firstRun, "firstRun", Type::boolean},
    {Key::deviceName, "deviceName", Type::text},
    {Key::extensionName, "extensionName", Type::text},
    {Key::networkInterface, "networkInterface", Type::text},
    {Key::shouldLog, "shouldLog", Type::boolean},
    {Key::highlight1Color, "highlight1Color", Type::archivedColor},
    {Key::highlight1ErrorColor, "highlight1ErrorColor", Type::archivedColor},
    {Key::highlight2Color, "highlight2Color", Type::archivedColor},
    {Key::highlight2ErrorColor, "highlight2ErrorColor", Type::archivedColor},
    {Key::errorColor, "errorColor", Type::archivedColor},
    {Key::startOnLaunch, "startOnLaunch", Type::boolean},
    {Key::stripPrefix, "stripPrefix", Type::text},
    {Key::addPrefix, "addPrefix", Type::text},
    {Key::formatPhoneNumbers, "formatPhoneNumbers", Type::boolean},
    // Beyond the fourteen of the original table: the phone formats have no address book to come
    // from on Linux, and the desktop notification can be switched off.
    {Key::phoneFormats, "phoneFormats", Type::textList},
    {Key::showNotification, "showNotification", Type::boolean},
    // Closing the window leaves the monitor in the system tray, where the desktop has one.
    {Key::keepRunningInTray, "keepRunningInTray", Type::boolean},
    // The log: detected calls' colour, the most entries kept, and whether clearing the main log
    // asks first (the main log's clear-prompt key; missing means ask).
    {Key::detectionColor, "detectionColor", Type::archivedColor},
    {Key::logEntryLimit, "logEntryLimit", Type::integer},
    {Key::promptToClearLog, "org.talvenna.SIPMonitor.promptToClearLog.", Type::boolean},
    // Who is calling: the identity the network asserts before the From header, and whether
    // INVITEs this computer sends (the user calling out) go unannounced.
    {Key::preferAssertedIdentity, "preferAssertedIdentity", Type::boolean},
    {Key::ignoreOutgoingCalls, "ignoreOutgoingCalls", Type::boolean},
    // The call history and what runs for each call.
    {Key::historyRetentionDays, "historyRetentionDays", Type::integer},
    {Key::callActionCommand, "callActionCommand", Type::textList},
    {Key::callActionTimeout, "callActionTimeout", Type::integer},
    {Key::callActionURL, "callActionURL", Type::text},
    // SIP over TCP is reassembled and examined only when asked for: it costs a stream per
    // connection, and TCP is otherwise never examined.
    {Key::watchSIPOverTCP, "watchSIPOverTCP", Type::boolean},
    // The packet browser: the most packets it keeps.
    {Key::packetTableLimit, "packetTableLimit", Type::integer},
}};

// The table is in the enumeration's order, so a key's row is its value.
constexpr bool tableFollowsEnumeration() {
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
        // Rows left unfilled by too large an array size are zero-initialised and so carry
        // firstRun, value 0, which fails this test anywhere but in the first row.
        if (std::size_t(kKeys[i].key) != i)
            return false;
    }
    return true;
}
// Turns a swapped or misplaced row into a compile error; otherwise info() would give one key the
// name and type of another.
static_assert(tableFollowsEnumeration());

const KeyInfo &info(Key key) {
    // Direct indexing without a bounds check: deviceName has the value 1 and so reads row 1.
    return kKeys[std::size_t(key)];
}

} // namespace

std::span<const KeyInfo> keys() {
    return kKeys;
}

QString name(Key key) {
    return QString::fromLatin1(info(key).name);
}

Type type(Key key) {
    return info(key).type;
}

std::optional<Key> keyNamed(const QString &name) {
    // The comparison is exact and case-sensitive: "firstrun" finds nothing.
    for (const KeyInfo &row : kKeys) {
        if (name == QLatin1StringView(row.name))
            return row.key;
    }
    return std::nullopt;
}

QList<Key> keysOfType(Type type) {
    QList<Key> found;
    for (const KeyInfo &row : kKeys) {
        if (row.type == type)
            found.append(row.key);
    }
    return found;
}

QVariant registeredDefault(Key key) {
    using QVL_NSColorAdditions::archivedData;
    // There is no default label, so a compiler that warns about unhandled enumerators points at a
    // key added without a case. Colours are returned archived, the form that readColor() passes to
    // its transformer.
    switch (key) {
    case Key::firstRun:
        return true;
    case Key::deviceName:
        return QVL_Localization::localizedString("My SIP Device");
    case Key::extensionName:
        // An empty text is still a valid QVariant, unlike the one returned after the switch, so
        // the key does have a default.
        return QString();
    case Key::networkInterface:
        return QStringLiteral("en1");
    case Key::shouldLog:
        return false;
    case Key::highlight1Color:
        return archivedData(QVL_LogEntryText::defaultHighlight1Color());
    case Key::highlight1ErrorColor:
        return archivedData(QVL_LogEntryText::defaultHighlight1ErrorColor());
    case Key::highlight2Color:
        return archivedData(QVL_LogEntryText::defaultHighlight2Color());
    case Key::highlight2ErrorColor:
        return archivedData(QVL_LogEntryText::defaultHighlight2ErrorColor());
    case Key::errorColor:
        return archivedData(QVL_LogEntryText::defaultErrorColor());
    case Key::startOnLaunch:
        return false;
    case Key::stripPrefix:
        return QString();
    case Key::addPrefix:
        return QString();
    case Key::formatPhoneNumbers:
        return false;
    case Key::phoneFormats:
        return QStringList{QStringLiteral("(###) ###-####"), QStringLiteral("1 (###) ###-####"),
                           QStringLiteral("+1 (###) ###-####")};
    case Key::showNotification:
        return true;
    case Key::detectionColor:
        return archivedData(QVL_LogEntryText::defaultDetectionColor());
    case Key::logEntryLimit:
        return qint64(100000);
    case Key::promptToClearLog:
        return true;
    case Key::keepRunningInTray:
        return true;
    case Key::preferAssertedIdentity:
        return false;
    case Key::ignoreOutgoingCalls:
        return true;
    case Key::historyRetentionDays:
        // This and callActionTimeout are int variants while the two limits are qint64; a QVariant
        // of either kind converts to qint64.
        return 365;
    case Key::callActionCommand:
        return QStringList();
    case Key::callActionTimeout:
        return 10;
    case Key::callActionURL:
        return QString();
    case Key::watchSIPOverTCP:
        return false;
    case Key::packetTableLimit:
        return qint64(100000);
    }
    return {};
}

QList<QPair<QString, QVariant>> registeredDefaults() {
    // Being a list, this keeps the table's order, which registerDefaults() loses by filling a map
    // sorted by name.
    QList<QPair<QString, QVariant>> defaults;
    defaults.reserve(qsizetype(kKeys.size()));
    for (const KeyInfo &row : kKeys)
        defaults.append({name(row.key), registeredDefault(row.key)});
    return defaults;
}

void registerDefaults() {
    // Names must be unique in the table: a repeated one would overwrite the earlier default here.
    QVariantMap defaults;
    for (const auto &[key, value] : registeredDefaults())
        defaults.insert(key, value);
    QVL_UserDefaults::registerDefaults(defaults);
}

bool readBool(Key key) {
    // The assertion is compiled out of release builds, where a key of another type goes to the
    // Boolean reader unchecked; the other accessors work the same way.
    Q_ASSERT(type(key) == Type::boolean);
    return QVL_UserDefaults::readBoolDefault(name(key));
}

void writeBool(Key key, bool value) {
    Q_ASSERT(type(key) == Type::boolean);
    QVL_UserDefaults::writeBoolDefault(value, name(key));
}

QString readText(Key key) {
    Q_ASSERT(type(key) == Type::text);
    // An invalid QVariant converts to an empty text, so a caller cannot tell a missing value from
    // an empty one; readTextList() keeps the two apart.
    return QVL_UserDefaults::readDefault(name(key)).toString();
}

void writeText(Key key, const QString &value) {
    Q_ASSERT(type(key) == Type::text);
    QVL_UserDefaults::writeDefault(value, name(key));
}

std::optional<QStringList> readTextList(Key key) {
    Q_ASSERT(type(key) == Type::textList);
    const QVariant stored = QVL_UserDefaults::readDefault(name(key));
    if (!stored.isValid())
        return std::nullopt;
    // A QVariant holding a single text converts to a list of one entry, so a lone stored text can
    // still be read.
    return stored.toStringList();
}

void writeTextList(Key key, const QStringList &value) {
    Q_ASSERT(type(key) == Type::textList);
    QVL_UserDefaults::writeDefault(value, name(key));
}

qint64 readInteger(Key key) {
    Q_ASSERT(type(key) == Type::integer);
    return QVL_UserDefaults::readIntegerDefault(name(key));
}

void writeInteger(Key key, qint64 value) {
    Q_ASSERT(type(key) == Type::integer);
    QVL_UserDefaults::writeIntegerDefault(value, name(key));
}

std::optional<QColor> readColor(Key key) {
    Q_ASSERT(type(key) == Type::archivedColor);
    QVL_NSKeyedUnarchiveFromDataTransformer transformer;
    const QVariant value = transformer.transformedValue(QVL_UserDefaults::readDefault(name(key)));
    // Two failures end as none: a result that does not convert to a colour, and a QColor that is
    // itself invalid. No default colour is substituted here.
    if (!value.canConvert<QColor>() || !value.value<QColor>().isValid())
        return std::nullopt;
    return value.value<QColor>();
}

void writeColor(Key key, const QColor &value) {
    Q_ASSERT(type(key) == Type::archivedColor);
    QVL_NSKeyedUnarchiveFromDataTransformer transformer;
    // Archives the colour first, so that readColor() can pass the stored value forwards through
    // the same kind of transformer.
    QVL_UserDefaults::writeDefault(transformer.reverseTransformedValue(value), name(key));
}

} // namespace QVL_Preferences
