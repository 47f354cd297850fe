#include "CallNotification.h"

#include "QVL_ControlCharacters.h"
#include "QVL_Localization.h"
#include "SessionBus.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>

namespace {

constexpr std::size_t kMaxRemembered = 32;

} // namespace

QString CallNotification::displayText(const QString &text) {
    const QString clean = QVL_ControlCharacters::cleaned(text, QVL_ControlCharacters::displayRules());
    QString result;
    result.reserve(clean.size());
    for (const QChar c : clean) {
        switch (c.unicode()) {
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
    return result;
}

QString CallNotification::body(const QString &name, const QString &number) {
    return displayText(name) + QLatin1Char('\n') + displayText(number);
}

QString CallNotification::copiedText(const QString &number) {
    // What the clipboard takes: the same characters gone, but the text is not sent anywhere.
    static const QVL_ControlCharacters::Rules rules = [] {
        QVL_ControlCharacters::Rules r = QVL_ControlCharacters::displayRules();
        r.loneSurrogate = QVL_ControlCharacters::Action::keep;
        return r;
    }();
    return QVL_ControlCharacters::cleaned(number, rules);
}

CallNotification::CallNotification(SessionBus *bus, QObject *parent)
    : QObject(parent)
    , m_bus(bus) {
    // A bus that comes back knows nothing of what this object listened for.
    if (m_bus)
        connect(m_bus, &SessionBus::reconnected, this, [this] {
            if (m_offersCopy)
                listenForActions(true);
        });
}

void CallNotification::setOffersCopyNumber(bool offers) {
    if (offers == m_offersCopy)
        return;
    m_offersCopy = offers;
    listenForActions(offers);
    if (!offers)
        m_numbers.clear();
}

void CallNotification::listenForActions(bool listen) {
    if (!m_bus)
        return;
    QDBusConnection bus = m_bus->connection();
    if (!bus.isConnected())
        return;
    if (listen) {
        bus.connect(service, path, interface, QStringLiteral("ActionInvoked"), this,
                    SLOT(actionInvoked(uint, QString)));
        bus.connect(service, path, interface, QStringLiteral("NotificationClosed"), this,
                    SLOT(notificationClosed(uint, uint)));
    } else {
        bus.disconnect(service, path, interface, QStringLiteral("ActionInvoked"), this,
                       SLOT(actionInvoked(uint, QString)));
        bus.disconnect(service, path, interface, QStringLiteral("NotificationClosed"), this,
                       SLOT(notificationClosed(uint, uint)));
    }
}

CallNotification::~CallNotification() = default;

void CallNotification::show(const QString &name, const QString &number) {
    if (!m_bus)
        return;
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Notify"));
    QString appName = QCoreApplication::applicationName();
    if (appName.isEmpty())
        appName = QStringLiteral("talvenna-sip-monitor");
    QVariantMap hints;
    hints.insert(QStringLiteral("category"), QStringLiteral("call.incoming"));
    hints.insert(QStringLiteral("desktop-entry"), desktopEntry);
    QStringList actions;
    const bool offersCopy = m_offersCopy.load(std::memory_order_relaxed);
    if (offersCopy)
        actions << copyNumberAction << QVL_Localization::localizedString("Copy Number");
    message << appName << uint(0) << desktopEntry << QVL_Localization::localizedString("Incoming call")
            << body(name, number) << actions << hints << int(-1);
    if (!offersCopy) {
        m_bus->post(message);
        return;
    }
    // The server's id ties a later action to this call's number; the reply is handled on the bus
    // link's thread, which is this object's.
    QPointer<CallNotification> self(this);
    m_bus->post(message, [self, number](const QDBusMessage &reply) {
        const QDBusReply<uint> id(reply);
        if (!self || !id.isValid())
            return;
        self->m_numbers.emplace_back(id.value(), copiedText(number));
        if (self->m_numbers.size() > kMaxRemembered)
            self->m_numbers.pop_front();
    });
}

void CallNotification::actionInvoked(uint id, const QString &key) {
    if (key != copyNumberAction)
        return;
    const auto found = std::find_if(m_numbers.cbegin(), m_numbers.cend(),
                                    [id](const auto &entry) { return entry.first == id; });
    if (found != m_numbers.cend())
        emit copyNumberRequested(found->second);
}

void CallNotification::notificationClosed(uint id, uint reason) {
    Q_UNUSED(reason);
    std::erase_if(m_numbers, [id](const auto &entry) { return entry.first == id; });
}
