/*
 * Carries preference values to and from QSettings, whose INI form keeps little more than text. On
 * the way in, writeValue converts values with storable and spreads lists over numbered sub-keys.
 * On the way out, storedValue and storedValues find plain values and lists again, and the later
 * functions turn the text into a Boolean, a number or the type of a default. Keys are escaped so
 * that a slash in a stored key marks the parts of a list; the functions that take an encodedKey
 * expect that escaping done.
 */
#include "QVL_IniValueCodec.h"

#include <QDate>
#include <QDateTime>
#include <QSettings>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <limits>

namespace QVL_IniValueCodec {

namespace {

// Lists are kept as Qt arrays (key/size, key/1, key/2...): Qt's own one-line list form cannot
// tell a list of one from a plain string, nor an empty list from no value.
const QString arraySizeKey = QStringLiteral("size");

} // namespace

// QSettings reads '/' and '\' in a key as group separators; preference keys are plain names, so
// those two (and '%', to keep the mapping reversible) are escaped.
QString encodeKey(const QString &key) {
    // One pass over the source, so the '%' of an escape just written is not escaped again: "a/b%"
    // becomes "a%2Fb%25".
    QString encoded;
    encoded.reserve(key.size());
    for (const QChar c : key) {
        if (c == QLatin1Char('%'))
            encoded += QStringLiteral("%25");
        else if (c == QLatin1Char('/'))
            encoded += QStringLiteral("%2F");
        else if (c == QLatin1Char('\\'))
            encoded += QStringLiteral("%5C");
        else
            encoded += c;
    }
    return encoded;
}

QString decodeKey(const QString &encoded) {
    QString key;
    key.reserve(encoded.size());
    // Each escape is consumed whole (two steps here, one by the loop), so "%252F" gives "%2F" and
    // not "/". A '%' that starts none of the three escapes is copied as it is.
    for (qsizetype i = 0; i < encoded.size(); ++i) {
        const QStringView rest = QStringView(encoded).sliced(i);
        if (rest.startsWith(QLatin1String("%25"))) {
            key += QLatin1Char('%');
            i += 2;
        } else if (rest.startsWith(QLatin1String("%2F"))) {
            key += QLatin1Char('/');
            i += 2;
        } else if (rest.startsWith(QLatin1String("%5C"))) {
            key += QLatin1Char('\\');
            i += 2;
        } else {
            key += encoded.at(i);
        }
    }
    return key;
}

bool isListValue(const QVariant &value) {
    const int type = value.metaType().id();
    return type == QMetaType::QStringList || type == QMetaType::QVariantList;
}

// The value as the INI file can hold it.
QVariant storable(const QVariant &value) {
    switch (value.metaType().id()) {
    case QMetaType::QDateTime:
        return value.toDateTime().toString(Qt::ISODateWithMs);
    case QMetaType::QDate:
        return value.toDate().toString(Qt::ISODate);
    case QMetaType::QUrl:
        return value.toUrl().toString();
    default:
        return value;
    }
}

void writeValue(QSettings &settings, const QString &encodedKey, const QVariant &value) {
    // Removing a key also removes its sub-keys, so a shorter list leaves no old elements behind
    // and a plain value leaves no old list beside it.
    settings.remove(encodedKey);
    if (!isListValue(value)) {
        settings.setValue(encodedKey, storable(value));
        return;
    }
    const QVariantList items = value.toList();
    // Inside the group the names become sub-keys: the list a, b under k is written as k/size = 2,
    // k/1 = a, k/2 = b. An empty list still writes its size, 0, which tells it from a missing
    // value.
    settings.beginGroup(encodedKey);
    settings.setValue(arraySizeKey, items.size());
    for (qsizetype i = 0; i < items.size(); ++i)
        settings.setValue(QString::number(i + 1), storable(items.at(i)));
    settings.endGroup();
}

QVariant arrayValue(const QSettings &settings, const QString &encodedKey) {
    const QString prefix = encodedKey + QLatin1Char('/');
    bool ok = false;
    // The size may come back as text, so it is parsed; a missing, unreadable or negative one gives
    // an invalid QVariant, not an empty list.
    const qint64 size = settings.value(prefix + arraySizeKey).toString().trimmed().toLongLong(&ok);
    if (!ok || size < 0)
        return {};
    QVariantList items;
    bool allStrings = true;
    // Elements missing from a damaged file end the list rather than being made up.
    for (qint64 i = 1; i <= size; ++i) {
        const QString itemKey = prefix + QString::number(i);
        if (!settings.contains(itemKey))
            break;
        const QVariant item = settings.value(itemKey);
        allStrings = allStrings && item.metaType().id() == QMetaType::QString;
        items.append(item);
    }
    // A list of text only comes back as a QStringList, and so does an empty one; a single element
    // of another type keeps the whole as a QVariantList.
    if (!allStrings)
        return items;
    QStringList strings;
    strings.reserve(items.size());
    for (const QVariant &item : std::as_const(items))
        strings.append(item.toString());
    return strings;
}

QVariant storedValue(const QSettings &settings, const QString &key) {
    const QString encodedKey = encodeKey(key);
    // A plain value wins over a list under the same key; storedValues follows the same order.
    if (settings.contains(encodedKey))
        return settings.value(encodedKey);
    if (settings.contains(encodedKey + QLatin1Char('/') + arraySizeKey))
        return arrayValue(settings, encodedKey);
    return {};
}

QVariantMap storedValues(const QSettings &settings) {
    QVariantMap values;
    const QStringList keys = settings.allKeys();
    for (const QString &encodedKey : keys) {
        // An encoded key holds no slash of its own, so one without a slash is a plain value.
        if (!encodedKey.contains(QLatin1Char('/'))) {
            values.insert(decodeKey(encodedKey), settings.value(encodedKey));
        } else if (encodedKey.endsWith(QLatin1Char('/') + arraySizeKey)) {
            // Takes "/size" off to get the name of the list: "recent/size" gives "recent". A name
            // that still has a slash lies deeper and is left out.
            const QString arrayKey = encodedKey.chopped(arraySizeKey.size() + 1);
            if (!arrayKey.contains(QLatin1Char('/')) && !settings.contains(arrayKey)) {
                const QVariant list = arrayValue(settings, arrayKey);
                if (list.isValid())
                    values.insert(decodeKey(arrayKey), list);
            }
        }
    }
    return values;
}

// INI gives back text where a number or a Boolean was written; these readings follow what a
// Boolean, integer or floating-point read of that text means.
bool boolFrom(const QVariant &value) {
    switch (value.metaType().id()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return value.toLongLong() != 0;
    case QMetaType::Double:
    case QMetaType::Float:
        return value.toDouble() != 0.0;
    case QMetaType::QString:
    case QMetaType::QByteArray: {
        // Besides "true" and "yes", text counts as true when it is a number other than zero: "1"
        // and "0.5" do, "0", "no" and empty text do not.
        const QString text = value.toString().trimmed().toLower();
        if (text == QLatin1String("true") || text == QLatin1String("yes"))
            return true;
        bool ok = false;
        const double number = text.toDouble(&ok);
        return ok && number != 0.0;
    }
    default:
        return false;
    }
}

double doubleFrom(const QVariant &value) {
    switch (value.metaType().id()) {
    case QMetaType::Bool:
        return value.toBool() ? 1.0 : 0.0;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return value.toDouble();
    case QMetaType::QString:
    case QMetaType::QByteArray: {
        const QString text = value.toString().trimmed();
        if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
            return 1.0;
        bool ok = false;
        const double number = text.toDouble(&ok);
        return ok ? number : 0.0;
    }
    default:
        return 0.0;
    }
}

// Whole numbers take the direct route, which keeps digits a double would lose. Other text and
// ULongLong values go on through doubleFrom, so "3.9" gives 3 and "1e30" the largest qint64.
qint64 integerFrom(const QVariant &value) {
    switch (value.metaType().id()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
        return value.toLongLong();
    case QMetaType::QString:
    case QMetaType::QByteArray: {
        bool ok = false;
        const qint64 number = value.toString().trimmed().toLongLong(&ok);
        if (ok)
            return number;
        break;
    }
    default:
        break;
    }
    // Floating-point text and out-of-range values: truncate towards zero, saturating.
    const double number = doubleFrom(value);
    if (std::isnan(number))
        return 0;
    // As a double this constant rounds up to 2^63, one more than qint64 holds, so equality must
    // saturate too; the cast below is undefined for values out of range.
    if (number >= 9223372036854775807.0)
        return std::numeric_limits<qint64>::max();
    if (number <= -9223372036854775808.0)
        return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(number);
}

double floatFrom(const QVariant &value) {
    return static_cast<double>(static_cast<float>(doubleFrom(value)));
}

// Text read back from the file for a key whose registered default has a type gets that type
// again, when the text reads cleanly as one.
QVariant typedLike(const QVariant &stored, const QVariant &registered) {
    // Values that already have a type other than text stay as they are, and so does text with no
    // registered default to follow.
    if (stored.metaType().id() != QMetaType::QString || !registered.isValid())
        return stored;
    const QString text = stored.toString();
    bool ok = false;
    switch (registered.metaType().id()) {
    case QMetaType::Bool:
        if (text == QLatin1String("true"))
            return true;
        if (text == QLatin1String("false"))
            return false;
        return stored;
    case QMetaType::Int:
    case QMetaType::LongLong: {
        const qint64 number = text.toLongLong(&ok);
        // Text that is not wholly a number, such as "12px", stays text. An Int default also yields
        // a 64-bit value.
        return ok ? QVariant(number) : stored;
    }
    case QMetaType::Double:
    case QMetaType::Float: {
        const double number = text.toDouble(&ok);
        return ok ? QVariant(number) : stored;
    }
    case QMetaType::QStringList:
        // A plain string where a list is expected becomes a list of one.
        return QStringList{text};
    default:
        return stored;
    }
}

bool isStorable(const QVariant &value) {
    switch (value.metaType().id()) {
    case QMetaType::QString:
    case QMetaType::QByteArray:
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::QDateTime:
    case QMetaType::QDate:
    case QMetaType::QUrl:
        return true;
    case QMetaType::QStringList:
        return true;
    case QMetaType::QVariantList: {
        const QVariantList items = value.toList();
        // Lists inside lists are refused, since writeValue spreads only the outer one over
        // sub-keys; an empty list passes.
        return std::all_of(items.cbegin(), items.cend(),
                           [](const QVariant &item) { return !isListValue(item) && isStorable(item); });
    }
    default:
        return false;
    }
}

} // namespace QVL_IniValueCodec
