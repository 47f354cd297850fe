#include "CallNotification.h"

#include "QVL_Localization.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

namespace {

bool isHidden(char16_t unit) {
    if (unit < 0x20 || (unit >= 0x7F && unit <= 0x9F))
        return true; // C0, DEL and C1 controls
    if (unit >= 0x202A && unit <= 0x202E)
        return true; // embeddings and overrides
    if (unit >= 0x2066 && unit <= 0x2069)
        return true; // isolates
    return false;
}

} // namespace

QString CallNotification::displayText(const QString &text) {
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        if (isHidden(unit))
            continue;
        if (c.isSurrogate()) {
            result.append(c); // pairs are checked below
            continue;
        }
        switch (unit) {
        case '&':
            result.append(QLatin1String("&amp;"));
            break;
        case '<':
            result.append(QLatin1String("&lt;"));
            break;
        case '>':
            result.append(QLatin1String("&gt;"));
            break;
        default:
            result.append(c);
        }
    }
    // A surrogate without its partner cannot travel as UTF-8.
    QString whole;
    whole.reserve(result.size());
    for (qsizetype i = 0; i < result.size(); ++i) {
        const QChar c = result.at(i);
        if (c.isHighSurrogate() && i + 1 < result.size() && result.at(i + 1).isLowSurrogate()) {
            whole.append(c);
            whole.append(result.at(++i));
        } else if (!c.isSurrogate()) {
            whole.append(c);
        }
    }
    return whole;
}

QString CallNotification::body(const QString &name, const QString &number) {
    return displayText(name) + QLatin1Char('\n') + displayText(number);
}

bool CallNotification::show(const QString &name, const QString &number) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Notify"));
    QString appName = QCoreApplication::applicationName();
    if (appName.isEmpty())
        appName = QStringLiteral("talvenna-sip-monitor");
    QVariantMap hints;
    hints.insert(QStringLiteral("category"), QStringLiteral("call.incoming"));
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("talvenna-sip-monitor"));
    message << appName << uint(0) << QString() << QVL_Localization::localizedString("Incoming call")
            << body(name, number) << QStringList() << hints << int(-1);
    return bus.send(message);
}
