/*
 * Builds the status line of a capture: a sentence about the capture, followed by the companion's
 * trouble while there is some. The sniffer's signals lead to setText(), and publish() joins the
 * two parts and emits textChanged() only when the result differs. While a capture runs, the line
 * names its interface or file; captureFinished() replaces that with the outcome, and logs a
 * failure or a file read to its end. failureEntry() judges the outcome in a fixed order: the
 * authorisation, the start, then how the helper ended.
 */
#include "CaptureStatus.h"

#include "AppController.h"
#include "CompanionWatch.h"
#include "QVL_Localization.h"

#include <QFileInfo>

#include <cstring>

using QVL_Localization::localizedString;

namespace {

// The helper's own words without its name in front: the sentence around them says who spoke.
QString helperWords(const QString &message) {
    QString words = message;
    static const QLatin1String name("qvlnetworkmonitor: ");
    // The name is removed wherever it occurs, so words made of several reports lose each of them.
    words.replace(name, QString());
    // The sentences built around these words bring their own full stop.
    while (words.endsWith(QLatin1Char('.')))
        words.chop(1);
    return words;
}

// What a person can do about a live capture that failed, judged by what the helper said.
QString liveCaptureAdvice(const QString &words) {
    // Lower case makes the match independent of the helper's capitals. The checks run from the top
    // and the first that fits gives the advice; words that fit none, and empty ones, get the
    // general advice at the end.
    const QString lower = words.toLower();
    if (lower.contains(QLatin1String("no such device")) || lower.contains(QLatin1String("doesn't exist")) ||
        lower.contains(QLatin1String("does not exist")))
        return localizedString("Choose an interface that exists and press Start.");
    if (lower.contains(QLatin1String("not permitted")) || lower.contains(QLatin1String("permission")))
        return localizedString("The capture helper lacks its permission to capture: press Start to ask an "
                               "administrator for it once.");
    if (lower.contains(QLatin1String("went down")) || lower.contains(QLatin1String("device failed")) ||
        lower.contains(QLatin1String("network is down")))
        return localizedString("The interface went away or down: check the network connection, choose an "
                               "interface and press Start.");
    return localizedString("Press Start to try again, or choose another interface.");
}

} // namespace

CaptureStatus::CaptureStatus(QVL_Sniffer *sniffer, AppController *controller, QObject *parent)
    : QObject(parent)
    , m_sniffer(sniffer)
    , m_controller(controller) {
    connect(sniffer, &QVL_Sniffer::sniffingChanged, this, &CaptureStatus::sniffingChanged);
    connect(sniffer, &QVL_Sniffer::authorizingChanged, this, &CaptureStatus::authorizingChanged);
    connect(sniffer, &QVL_Sniffer::captureFinished, this, &CaptureStatus::captureFinished);
    // Dropped frames stay in the status line, after what is being captured, until the next start.
    connect(sniffer, &QVL_Sniffer::framesDropped, this, [this](const QVL_Sniffer::Statistics &statistics) {
        // A report that arrives after the capture has ended is ignored, so that it does not
        // replace the text about how it ended.
        if (m_sniffer && m_sniffer->isSniffing())
            setText(QStringLiteral("%1 %2").arg(capturingText(), QVL_Sniffer::droppedFramesText(statistics)));
    });
    if (controller && controller->companionWatch()) {
        // The signal tells only of later changes, so trouble that already exists is fetched here.
        m_companionText = controller->companionWatch()->troubleText();
        connect(controller->companionWatch(), &CompanionWatch::troubleTextChanged, this,
                [this](const QString &text) {
                    m_companionText = text;
                    publish();
                });
    }
    m_captureText = localizedString("Not capturing. Press Start to capture.");
    // Set directly and not through publish(), as nobody can be connected to textChanged() while
    // the constructor runs.
    m_text = m_companionText.isEmpty() ? m_captureText
                                       : QStringLiteral("%1 %2").arg(m_captureText, m_companionText);
}

CaptureStatus::~CaptureStatus() = default;

void CaptureStatus::setText(const QString &text) {
    m_captureText = text;
    publish();
}

void CaptureStatus::publish() {
    const QString text = m_companionText.isEmpty()
                             ? m_captureText
                             : QStringLiteral("%1 %2").arg(m_captureText, m_companionText);
    if (text == m_text)
        return;
    m_text = text;
    emit textChanged(m_text);
}

// An interface without a known address stands alone, without empty brackets.
QString CaptureStatus::targetText(const QString &interface) const {
    const QString address = m_sniffer ? m_sniffer->addressOfInterface(interface) : QString();
    return address.isEmpty() ? interface : QStringLiteral("%1 (%2)").arg(interface, address);
}

// Uses m_sniffer unchecked, so a caller must have made sure that it is there.
QString CaptureStatus::capturingText() const {
    const QString target = m_sniffer->captureTargetName();
    return m_sniffer->captureReadsFile()
               ? localizedString("Reading %1\u2026").arg(QFileInfo(target).fileName())
               : localizedString("Capturing on %1.").arg(targetText(target));
}

void CaptureStatus::authorizingChanged(bool authorizing) {
    // The end of the wait changes nothing here: the text stays until sniffingChanged() or
    // captureFinished() sets the next one.
    if (authorizing && m_sniffer)
        setText(localizedString("Waiting for an administrator to allow capture on %1\u2026")
                    .arg(m_sniffer->captureTargetName()));
}

void CaptureStatus::sniffingChanged(bool sniffing) {
    if (!m_sniffer)
        return;
    // Worked out before m_sniffing is overwritten, as a repeated true within one capture must not
    // reset the count of calls.
    const bool started = sniffing && !m_sniffing;
    m_sniffing = sniffing;
    if (sniffing) {
        // Only where capture begins: the helper's id arrives later, queued, when the capture
        // thread may already have found calls that belong to this run.
        if (started)
            m_callsAtStart = m_controller ? m_controller->callsDetected() : 0;
        setText(capturingText());
        return;
    }
    // Idle: a stop the user asked for says so at once; an end or a failure is told by
    // captureFinished(), once the helper has said why.
    if (!m_sniffer->isAuthorizing())
        setText(localizedString("Stopped."));
}

void CaptureStatus::captureFinished() {
    if (!m_sniffer || m_sniffer->isSniffing() || m_sniffer->isAuthorizing())
        return; // a later capture has started meanwhile: its state is the one to show
    const QVL_Sniffer::Outcome outcome = m_sniffer->lastOutcome();
    // What the capture could not read stays in the status line, after how it ended.
    const QString unread = QVL_Sniffer::notUnderstoodText(outcome);
    const auto withUnread = [&unread](const QString &text) {
        return unread.isEmpty() ? text : QStringLiteral("%1 %2").arg(text, unread);
    };
    // Logged apart from the outcome, so that it reaches the log after a stop too, which writes no
    // entry of its own.
    if (!unread.isEmpty() && m_controller)
        m_controller->log(unread);
    if (outcome.stopped) {
        setText(withUnread(localizedString("Stopped.")));
        return;
    }
    // Without an entry, and with stops handled above, only a file read to its end remains, so the
    // code below can speak of a file.
    if (const std::optional<QString> entry = failureEntry(outcome)) {
        if (m_controller)
            m_controller->log(*entry);
        setText(withUnread(*entry));
        return;
    }
    // Counts only this run's calls: 15 now and 12 at the start give 3.
    const qint64 calls = (m_controller ? m_controller->callsDetected() : 0) - m_callsAtStart;
    // One pass over the sentence: a file name may itself hold "%2".
    QString done = localizedString("Read %1: %2, %3.")
                       .arg(QFileInfo(outcome.target).fileName(),
                            QVL_Localization::counted(outcome.records, "%1 packet", "%1 packets"),
                            QVL_Localization::counted(calls, "%1 call", "%1 calls"));
    // A file read to its end may still have had parts the helper could not read (interfaces of a
    // link type it does not know): it said which.
    if (const QString words = helperWords(outcome.helperMessage); !words.isEmpty())
        done += QStringLiteral(" %1.").arg(words);
    if (m_controller)
        m_controller->log(done);
    setText(withUnread(done));
}

std::optional<QString> CaptureStatus::failureEntry(const QVL_Sniffer::Outcome &outcome) {
    using Authorization = QVL_Sniffer::Authorization;
    // A stopped capture is no failure, however the helper ended.
    if (outcome.stopped)
        return std::nullopt;
    const QString words = helperWords(outcome.helperMessage);
    const QString target = outcome.target;
    // The authorisation is judged first: when it was not given, that is the entry, whatever else
    // the outcome holds.
    switch (outcome.authorization) {
    case Authorization::Unavailable:
        return localizedString("Capture error: capturing on %1 needs an administrator's permission once, but "
                               "pkexec, which asks for it, cannot be run. Install the package pkexec, then "
                               "press Start.")
            .arg(target);
    case Authorization::Cancelled:
        return localizedString(
                   "Capture error: the authorisation to capture on %1 was cancelled. Press Start to "
                   "be asked again.")
            .arg(target);
    case Authorization::Refused:
        // The helper's words follow in brackets if there are any. One arg() call fills both
        // places, so a "%1" within the words is left as it is.
        return localizedString("Capture error: permission to capture on %1 was not given%2. An administrator "
                               "must allow it; then press Start.")
            .arg(target, words.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(words));
    case Authorization::Failed:
        return localizedString("Capture error: preparing the capture helper to capture on %1 failed%2.")
            .arg(target, words.isEmpty() ? QString() : QStringLiteral(": %1").arg(words));
    // Permission was not the obstacle, so the start and the helper's end are looked at next.
    case Authorization::NotAsked:
    case Authorization::Granted:
        break;
    }
    // Recognised by its first words, which must therefore stay the same where this error is
    // written.
    if (outcome.startError.startsWith(QLatin1String("no capture helper")))
        return localizedString("Capture error: the capture helper qvlnetworkmonitor is missing. Reinstall "
                               "Talvenna SIP Monitor.");
    // Names a file or an interface; the cause is added after it in each of the entries below.
    const QString subject = outcome.readsFile ? localizedString("Capture error reading %1").arg(target)
                                              : localizedString("Capture error on %1").arg(target);
    // Another start error is given in its own words, without advice.
    if (!outcome.startError.isEmpty())
        return QStringLiteral("%1: %2.").arg(subject, outcome.startError);
    if (outcome.readsFile) {
        // An exitStatus without a value does not equal 0, so a helper that left no status counts
        // as failed.
        if (outcome.exitStatus == 0)
            return std::nullopt; // read to its end
        if (!words.isEmpty())
            return QStringLiteral("%1: %2.").arg(subject, words);
    }
    // The helper's words say the most, so they go before its signal and its status. The last case
    // also covers a live capture that ended with status 0 although nobody stopped it.
    QString why;
    if (!words.isEmpty())
        why = words;
    else if (outcome.exitSignal)
        why = localizedString("the capture helper was ended by signal %1 (%2)")
                  .arg(*outcome.exitSignal)
                  .arg(QString::fromLocal8Bit(::strsignal(*outcome.exitSignal)));
    else if (outcome.exitStatus && *outcome.exitStatus != 0)
        why = localizedString("the capture helper ended with status %1").arg(*outcome.exitStatus);
    else
        why = localizedString("the capture helper ended unexpectedly");
    // The advice below speaks of interfaces, so a file goes without it.
    if (outcome.readsFile)
        return QStringLiteral("%1: %2.").arg(subject, why);
    // For eth0 and the words "No such device" this gives "Capture error on eth0: No such device.
    // Choose an interface that exists and press Start." Without words, the general advice follows.
    return QStringLiteral("%1: %2. %3").arg(subject, why, liveCaptureAdvice(words));
}
