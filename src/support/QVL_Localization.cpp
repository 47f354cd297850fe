/*
 * Looks a key up in one table, then in a second, and fills counts into the text found.
 */
#include "QVL_Localization.h"

#include <QCoreApplication>

namespace QVL_Localization {

QString localizedString(const char *key) {
    return localizedString(key, "ui");
}

QString localizedString(const char *key, const char *table) {
    const QString keyText = QString::fromUtf8(key);
    const QString fromTable = QCoreApplication::translate(table, key);
    // translate returns the key itself when it finds nothing, so equality counts as a miss.
    if (fromTable != keyText)
        return fromTable;
    return QCoreApplication::translate("Localizable", key);
}

QString counted(qint64 count, const char *oneKey, const char *manyKey) {
    return localizedString(count == 1 ? oneKey : manyKey).arg(count);
}

} // namespace QVL_Localization
