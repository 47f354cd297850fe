/*
 * Sends a desktop notification over D-Bus for each call while there is room, and gathers the calls
 * beyond that into one bubble. The room is a counter that refill() raises with the time passed;
 * show() takes from it or counts the call as held, and showHeld() sends the held ones once room is
 * earned. This state is shared between threads under m_paceLock, which is released before send().
 * When copying is offered, the server's reply pairs its id with the number for actionInvoked() to
 * find; an action that comes before the reply leaves its id waiting.
 */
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

#include <algorithm>

namespace {

// Bounds both m_numbers and m_earlyActions, which could otherwise grow as long as the program
// runs.
constexpr std::size_t kMaxRemembered = 32;

} // namespace

QString CallNotification::displayText(const QString &text) {
    const QString clean = QVL_ControlCharacters::cleaned(text, QVL_ControlCharacters::displayRules());
    QString result;
    result.reserve(clean.size());
    // Each character is looked at once, so the ampersand that begins an entity written here is not
    // escaped again.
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

QString CallNotification::heldBody(quint64 count, const QString &name, const QString &number) {
    // The count is filled in before the caller's text is added, so a "%1" within a name stays as
    // it is.
    return QVL_Localization::localizedString("%1 calls in quick succession; the latest:").arg(count) +
           QLatin1Char('\n') + body(name, number);
}

CallNotification::CallNotification(SessionBus *bus, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
    , m_roomCountedTo(Clock::now()) {
    m_heldTimer.setSingleShot(true);
    connect(&m_heldTimer, &QTimer::timeout, this, [this] { showHeld(false); });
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
    if (!offers) {
        // Once the signals are no longer listened for, nothing would use these entries.
        m_numbers.clear();
        m_earlyActions.clear();
    }
}

void CallNotification::listenForActions(bool listen) {
    if (!m_bus)
        return;
    QDBusConnection bus = m_bus->connection();
    // Without a connection there is nothing to listen on yet; the handler of reconnected() comes
    // back here while the offer stands.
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

// With a burst of 5 and eight calls at once, the first five are sent from here, the sixth plans
// the shared bubble, and the seventh and eighth raise its count and replace its name and number.
void CallNotification::show(const QString &name, const QString &number) {
    if (!m_bus)
        return;
    bool now = false;
    bool plan = false;
    {
        const std::lock_guard lock(m_paceLock);
        refill(Clock::now());
        // Once calls are held, a new one joins them, so that bubbles stay in the calls' order.
        if (m_held == 0 && m_room > 0) {
            --m_room;
            ++m_shown;
            now = true;
        } else {
            // The first call held plans the bubble; later ones join it.
            plan = m_held++ == 0;
            m_heldName = name;
            m_heldNumber = number;
        }
    }
    // Done after the lock is released, so that posting does not hold up other threads. The timer
    // belongs to this object's thread, so a held call goes there as a queued call instead of
    // starting the timer here.
    if (now)
        send(1, name, number);
    else if (plan)
        QMetaObject::invokeMethod(
            this, [this] { showHeld(false); }, Qt::QueuedConnection);
}

void CallNotification::flushHeld() {
    // The held calls go out now, so the planned bubble is no longer needed.
    m_heldTimer.stop();
    showHeld(true);
}

void CallNotification::setPace(const Pace &pace) {
    const std::lock_guard lock(m_paceLock);
    m_pace = pace;
    // The whole burst is available at once under the new pace; a negative burst counts as none.
    m_room = std::max(0, pace.burst);
    m_roomCountedTo = Clock::now();
}

quint64 CallNotification::shownCount() const {
    const std::lock_guard lock(m_paceLock);
    return m_shown;
}

quint64 CallNotification::summarisedCount() const {
    const std::lock_guard lock(m_paceLock);
    return m_summarised;
}

std::chrono::milliseconds CallNotification::interval() const {
    // At least 1 ms, as refill() divides by it and showHeld() takes it as the upper bound of its
    // wait.
    return std::chrono::milliseconds(std::max(1, m_pace.intervalMs));
}

void CallNotification::refill(Clock::time_point now) {
    // Full room earns nothing, so the count starts again from now; otherwise a long quiet time
    // would be credited as soon as a burst had used the room up.
    if (m_room >= m_pace.burst) {
        m_roomCountedTo = now;
        return;
    }
    const auto earned = (now - m_roomCountedTo) / interval();
    if (earned <= 0)
        return;
    m_room = int(std::min<std::int64_t>(m_pace.burst, std::int64_t(m_room) + earned));
    // Only whole intervals are used up: with 1000 ms a bubble and 2500 ms passed, 2 are earned and
    // the count moves on by 2000 ms, so the other 500 ms go towards the next. At full room the
    // rest is dropped.
    m_roomCountedTo = m_room >= m_pace.burst ? now : m_roomCountedTo + earned * interval();
}

void CallNotification::showHeld(bool evenWithoutRoom) {
    quint64 count = 0;
    QString name;
    QString number;
    {
        const std::lock_guard lock(m_paceLock);
        const Clock::time_point now = Clock::now();
        refill(now);
        // A flush may have sent the held calls before a queued call or the timer got here.
        if (m_held == 0)
            return;
        if (m_room <= 0 && !evenWithoutRoom) {
            // Rounded up, as a timer that fired too early would find no room: 300.4 ms into an
            // interval of 1000 ms, the wait is 700 ms.
            const auto wait =
                std::chrono::ceil<std::chrono::milliseconds>(m_roomCountedTo + interval() - now);
            m_heldTimer.start(int(std::clamp<std::int64_t>(wait.count(), 1, interval().count())));
            return;
        }
        // A flush may send without room, and the count must not fall below zero.
        if (m_room > 0)
            --m_room;
        // Emptied under the lock, so that the next call held finds m_held at 0 and plans a new
        // bubble.
        count = std::exchange(m_held, 0);
        name = std::exchange(m_heldName, QString());
        number = std::exchange(m_heldNumber, QString());
        if (count == 1)
            ++m_shown;
        else
            m_summarised += count;
    }
    send(count, name, number);
}

void CallNotification::send(quint64 count, const QString &name, const QString &number) {
    const QString summary =
        QVL_Localization::localizedString(count == 1 ? "Incoming call" : "Incoming calls");
    const QString text = count == 1 ? body(name, number) : heldBody(count, name, number);
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Notify"));
    QString appName = QCoreApplication::applicationName();
    if (appName.isEmpty())
        appName = QStringLiteral("talvenna-sip-monitor");
    QVariantMap hints;
    hints.insert(QStringLiteral("category"), QStringLiteral("call.incoming"));
    hints.insert(QStringLiteral("desktop-entry"), desktopEntry);
    QStringList actions;
    // Read once, so that the action offered and the handling of the reply agree even if the
    // setting changes in between.
    const bool offersCopy = m_offersCopy.load(std::memory_order_relaxed);
    if (offersCopy)
        actions << copyNumberAction << QVL_Localization::localizedString("Copy Number");
    // The id 0 asks for a new notification instead of replacing one, and the timeout -1 leaves its
    // duration to the server.
    message << appName << uint(0) << desktopEntry << summary << text << actions << hints << int(-1);
    if (!offersCopy) {
        m_bus->post(message);
        return;
    }
    // The server's id ties a later action to this call's number; the reply is handled on the bus
    // link's thread, which is this object's.
    QPointer<CallNotification> self(this);
    m_bus->post(message, [self, number](const QDBusMessage &reply) {
        const QDBusReply<uint> id(reply);
        // This object may be gone when the reply comes, and an error reply carries no id.
        if (!self || !id.isValid())
            return;
        self->m_numbers.emplace_back(id.value(), copiedText(number));
        if (self->m_numbers.size() > kMaxRemembered)
            self->m_numbers.pop_front();
        // The user's choice overtook this reply and is answered now. The oldest entry was dropped
        // from the front, so back() is still the one just added.
        if (std::erase(self->m_earlyActions, id.value()) > 0)
            emit self->copyNumberRequested(self->m_numbers.back().second);
    });
}

void CallNotification::actionInvoked(uint id, const QString &key) {
    if (key != copyNumberAction)
        return;
    const auto found = std::find_if(m_numbers.cbegin(), m_numbers.cend(),
                                    [id](const auto &entry) { return entry.first == id; });
    if (found != m_numbers.cend()) {
        emit copyNumberRequested(found->second);
        return;
    }
    // Perhaps ours, its id not yet known; an id of another application's notification is never
    // given to ours, so it only waits here until pushed out.
    m_earlyActions.push_back(id);
    if (m_earlyActions.size() > kMaxRemembered)
        m_earlyActions.pop_front();
}

void CallNotification::notificationClosed(uint id, uint reason) {
    Q_UNUSED(reason);
    std::erase_if(m_numbers, [id](const auto &entry) { return entry.first == id; });
    std::erase(m_earlyActions, id);
}
