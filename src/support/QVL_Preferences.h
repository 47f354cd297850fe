#pragma once

#include <QColor>
#include <QHashFunctions>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>
#include <span>

// Every preference key of the program, declared once with its type and registered default, and
// typed accessors over the store (QVL_UserDefaults). The key names and the file format are those
// the store has always written; code names a key by Key, never by its text, so that a misspelt
// key does not compile instead of silently reading the registered default.
namespace QVL_Preferences {

enum class Key {
    firstRun,
    deviceName,
    extensionName,
    networkInterface,
    shouldLog,
    highlight1Color,
    highlight1ErrorColor,
    highlight2Color,
    highlight2ErrorColor,
    errorColor,
    startOnLaunch,
    stripPrefix,
    addPrefix,
    formatPhoneNumbers,
    phoneFormats,
    showNotification,
    keepRunningInTray,
    detectionColor,
    logEntryLimit,
    promptToClearLog,
    preferAssertedIdentity,
    ignoreOutgoingCalls,
    historyRetentionDays,
    callActionCommand,
    callActionTimeout,
    callActionURL,
    watchSIPOverTCP,
    packetTableLimit,
};

[[nodiscard]] inline size_t qHash(Key key, size_t seed = 0) noexcept {
    return ::qHash(int(key), seed);
}

// How a key's value is stored: Booleans and text as themselves, lists of text as lists, colours
// as their archive (QVL_NSColorAdditions).
enum class Type { boolean, text, textList, archivedColor, integer };

struct KeyInfo {
    Key key;
    const char *name;
    Type type;
};

// The table: every key, in its order of registration.
[[nodiscard]] std::span<const KeyInfo> keys();
[[nodiscard]] QString name(Key key);
[[nodiscard]] Type type(Key key);
// The key stored under `name`; none for a name that is not one of ours.
[[nodiscard]] std::optional<Key> keyNamed(const QString &name);
// The keys of one type, in table order.
[[nodiscard]] QList<Key> keysOfType(Type type);

// The registered defaults, in the table's order, and their registration with the store.
[[nodiscard]] QVariant registeredDefault(Key key);
[[nodiscard]] QList<QPair<QString, QVariant>> registeredDefaults();
void registerDefaults();

// Typed reads and writes by key; each checks (in debug builds) that the key has that type.
// Any thread may read; writes reach the disk before they return.
[[nodiscard]] bool readBool(Key key);
void writeBool(Key key, bool value);
[[nodiscard]] QString readText(Key key);
void writeText(Key key, const QString &value);
// None when the key holds no value and has no default.
[[nodiscard]] std::optional<QStringList> readTextList(Key key);
void writeTextList(Key key, const QStringList &value);
[[nodiscard]] qint64 readInteger(Key key);
void writeInteger(Key key, qint64 value);
// None when the stored archive is not a valid colour.
[[nodiscard]] std::optional<QColor> readColor(Key key);
void writeColor(Key key, const QColor &value);

// One accessor per setting, for the settings code reads by name.
[[nodiscard]] inline bool firstRun() {
    return readBool(Key::firstRun);
}
inline void setFirstRun(bool value) {
    writeBool(Key::firstRun, value);
}
[[nodiscard]] inline QString deviceName() {
    return readText(Key::deviceName);
}
[[nodiscard]] inline QString extensionName() {
    return readText(Key::extensionName);
}
[[nodiscard]] inline QString networkInterface() {
    return readText(Key::networkInterface);
}
inline void setNetworkInterface(const QString &value) {
    writeText(Key::networkInterface, value);
}
[[nodiscard]] inline bool shouldLog() {
    return readBool(Key::shouldLog);
}
[[nodiscard]] inline bool startOnLaunch() {
    return readBool(Key::startOnLaunch);
}
[[nodiscard]] inline QString stripPrefix() {
    return readText(Key::stripPrefix);
}
[[nodiscard]] inline QString addPrefix() {
    return readText(Key::addPrefix);
}
[[nodiscard]] inline bool formatPhoneNumbers() {
    return readBool(Key::formatPhoneNumbers);
}
[[nodiscard]] inline std::optional<QStringList> phoneFormats() {
    return readTextList(Key::phoneFormats);
}
inline void setPhoneFormats(const QStringList &value) {
    writeTextList(Key::phoneFormats, value);
}
[[nodiscard]] inline bool showNotification() {
    return readBool(Key::showNotification);
}
[[nodiscard]] inline bool keepRunningInTray() {
    return readBool(Key::keepRunningInTray);
}
// The most entries the log keeps; older ones are dropped whole.
[[nodiscard]] inline qint64 logEntryLimit() {
    return readInteger(Key::logEntryLimit);
}
[[nodiscard]] inline bool preferAssertedIdentity() {
    return readBool(Key::preferAssertedIdentity);
}
[[nodiscard]] inline bool ignoreOutgoingCalls() {
    return readBool(Key::ignoreOutgoingCalls);
}
// Days the call history keeps a call; 0 keeps every call.
[[nodiscard]] inline qint64 historyRetentionDays() {
    return readInteger(Key::historyRetentionDays);
}
// The program run for each call and its arguments; empty: none.
[[nodiscard]] inline QStringList callActionCommand() {
    QStringList command = readTextList(Key::callActionCommand).value_or(QStringList());
    command.removeAll(QString()); // an empty list comes back from the file as one empty text
    return command;
}
inline void setCallActionCommand(const QStringList &value) {
    writeTextList(Key::callActionCommand, value);
}
[[nodiscard]] inline qint64 callActionTimeout() {
    return readInteger(Key::callActionTimeout);
}
[[nodiscard]] inline QString callActionURL() {
    return readText(Key::callActionURL);
}
// Whether TCP streams that carry SIP are reassembled and their messages examined like datagrams.
[[nodiscard]] inline bool watchSIPOverTCP() {
    return readBool(Key::watchSIPOverTCP);
}
// The most packets the packet tables keep; the oldest leave first. 0 keeps none.
[[nodiscard]] inline qint64 packetTableLimit() {
    return readInteger(Key::packetTableLimit);
}

} // namespace QVL_Preferences
