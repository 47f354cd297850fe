// Feeds arbitrary texts to the call detector, as the capture thread would, and checks on every
// From line that the number read from it is spelt out in the text (literally, or through percent
// escapes), and that the caller it would announce carries no control or bidirectional characters.
//
// The first input byte chooses how the rest becomes text: one character per byte, UTF-8 (as the
// capture decodes a valid UTF-8 payload), or raw UTF-16 units (lone surrogates included); and
// whether a UDP summary line (from another host or from this one) and an INVITE request line go in
// front, which gets the fuzzer past the first tests at once.
// The session bus points at a socket that does not exist, so announcements go nowhere.
#include "AppController.h"
#include "CallDetection.h"
#include "QVL_NSStringAdditions.h"
#include "QVL_Preferences.h"
#include "QVL_UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QStringList>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

AppController *controller = nullptr;

void check(bool condition) {
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    const QString home = QDir::tempPath() + QStringLiteral("/talvenna-fuzz-call-detection");
    QDir().mkpath(home);
    qputenv("XDG_CONFIG_HOME", home.toUtf8());
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/talvenna-fuzz-bus");
    static QCoreApplication app(*argc, *argv);
    AppController::initialize();
    QVL_Preferences::writeText(QVL_Preferences::Key::extensionName, QStringLiteral("100"));
    QVL_Preferences::writeText(QVL_Preferences::Key::stripPrefix, QStringLiteral("9"));
    QVL_Preferences::writeText(QVL_Preferences::Key::addPrefix, QStringLiteral("+"));
    QVL_Preferences::writeBool(QVL_Preferences::Key::formatPhoneNumbers, true);
    controller = new AppController; // lives as long as the process
    controller->setShouldLog(true);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    const uint8_t mode = data[0];
    ++data;
    --size;

    QString text;
    if (mode & 1) {
        text.resize(qsizetype(size / 2));
        for (size_t i = 0; i + 1 < size; i += 2)
            text[qsizetype(i / 2)] = QChar(char16_t(data[i] | (data[i + 1] << 8)));
    } else if (mode & 4) {
        text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    } else {
        text = QString::fromLatin1(reinterpret_cast<const char *>(data), qsizetype(size));
    }
    if (mode & 2)
        text.prepend(QStringLiteral("UDP/IP packet (%1:5060 (sip) \u2192 192.168.1.10:5060 (sip))\n\n"
                                    "INVITE sip:100@192.168.1.10 SIP/2.0\r\n")
                         .arg(mode & 8 ? QStringLiteral("127.0.0.1") : QStringLiteral("192.168.1.20")));

    controller->parsePacketString(text);

    // What the detector would take from each From line must be in the text.
    const QString decoded = CallDetection::decodePercentEscapes(text);
    for (const QString &line : QVL_NSStringAdditions::paragraphs(text)) {
        if (!QVL_NSStringAdditions::hasCaseInsensitivePrefix(line, QStringLiteral("From:")) &&
            !QVL_NSStringAdditions::hasCaseInsensitivePrefix(line, QStringLiteral("f:")))
            continue;
        const CallDetection::FromFields fields = CallDetection::parseFromLine(line);
        if (fields.number)
            check(text.contains(*fields.number) || decoded.contains(*fields.number));
        if (fields.name)
            check(fields.name->size() <= line.size());
        if (fields.number)
            check(fields.number->size() <= line.size());
    }
    // What would reach the companion and the notification is clean, whichever identity is chosen.
    const CallDetection::Invite invite = CallDetection::readInvite(text);
    for (const bool preferAsserted : {false, true}) {
        const CallDetection::Caller caller = CallDetection::callerOf(invite, preferAsserted);
        check(!caller.name.isEmpty() && caller.name.size() <= text.size() + 16);
        check(CallDetection::cleanText(caller.name) == caller.name);
        if (caller.number) {
            check(caller.number->size() <= text.size());
            check(CallDetection::cleanText(*caller.number) == *caller.number);
        }
    }
    if (invite.refusal)
        check(!invite.refusal->isEmpty());

    // Formatting keeps every digit of the number, in order; the format may add its own.
    const QString number = text.left(64);
    const QString digits = QVL_NSStringAdditions::clean(number, QStringLiteral("1234567890"));
    const QString formattedDigits =
        QVL_NSStringAdditions::clean(controller->formatPhoneNumber(number), QStringLiteral("1234567890"));
    qsizetype matched = 0;
    for (const QChar digit : formattedDigits) {
        if (matched < digits.size() && digit == digits.at(matched))
            ++matched;
    }
    check(matched == digits.size());
    return 0;
}
