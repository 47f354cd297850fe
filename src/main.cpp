/*
 * Starts the program in one of three ways: printing the call history, capturing without a window,
 * or showing the window. main sets the application's identity, lets parseCommandLine turn the
 * arguments into either a CommandLine or an exit status, and then creates a QCoreApplication or a
 * QApplication to suit. Both monitoring modes ask turnAwaySecondMonitor before going on, unless
 * they read a saved capture, and call AppController::initialize before building their main object.
 * Status 1 stands for a history that could not be printed, 2 for unusable arguments or a missing
 * display, and 3 for another running monitor.
 */
#include "AppController.h"
#include "CallExport.h"
#include "CallHistory.h"
#include "CallHistoryReader.h"
#include "HeadlessMonitor.h"
#include "MonitorBus.h"
#include "QVL_Sniffer.h"
#include "UserInterface.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <optional>
#include <variant>

namespace {

// The choices after parseCommandLine has checked them against each other. since and format differ
// from their defaults only when calls is set, and interface and readFile never both hold a value.
// An empty optional means the option was not given, which is not the same as an option given with
// empty text.
struct CommandLine {
    bool headless = false;
    bool inTray = false;
    bool calls = false;
    std::optional<QDateTime> since;
    CallExport::Format format = CallExport::Format::Text;
    std::optional<QString> interface;
    std::optional<QString> readFile;
};

// Read before any application object exists, since it decides which kind to make.
std::variant<CommandLine, int> parseCommandLine(int argc, char *argv[]) {
    // The program name in argv[0] stays in the list, because QCommandLineParser::parse expects it
    // as the first entry and skips it.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Announces incoming SIP calls to the Talvenna caller-ID application."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the version and exit."));
    const QCommandLineOption headless(
        QStringLiteral("headless"),
        QStringLiteral("Run without a window, printing the log to standard output."));
    const QCommandLineOption interface(
        QStringLiteral("interface"),
        QStringLiteral("Capture on <name> instead of the interface chosen in the window."),
        QStringLiteral("name"));
    const QCommandLineOption read(
        QStringLiteral("read"),
        QStringLiteral("Read a saved capture (pcap or pcapng) instead of capturing live."),
        QStringLiteral("file"));
    const QCommandLineOption inTray(
        QStringLiteral("in-tray"),
        QStringLiteral("Start with the window closed, in the system tray (as at login); without a tray "
                       "the window opens."));
    const QCommandLineOption calls(QStringLiteral("calls"),
                                   QStringLiteral("Print the call history, newest first, and exit."));
    const QCommandLineOption since(
        QStringLiteral("since"),
        QStringLiteral("With --calls: only calls from <date> on (2026-12-01, or 2026-12-01T08:30)."),
        QStringLiteral("date"));
    const QCommandLineOption format(QStringLiteral("format"),
                                    QStringLiteral("With --calls: text (the default), csv or json."),
                                    QStringLiteral("format"));
    parser.addOptions({help, version, headless, interface, read, inTray, calls, since, format});
    // parse() only reports failure, for instance on an unknown option or a missing value.
    // process() would end the program by itself and needs the application object.
    if (!parser.parse(arguments)) {
        std::fprintf(stderr, "talvenna-sip-monitor: %s\n", qPrintable(parser.errorText()));
        return 2;
    }
    // Help and version are answered before the combinations below are checked, so --help together
    // with --interface and --read still prints the help and returns 0.
    if (parser.isSet(help)) {
        // The parser's own usage line would need the application object, which does not exist yet.
        QString text = parser.helpText();
        // Puts two usage lines in place of the first line of the parser's text. If that text had
        // no line break, indexOf would give -1 and mid(0) would keep all of it.
        text = QStringLiteral(
                   "Usage: talvenna-sip-monitor [--headless | --in-tray] [--interface NAME | --read FILE]\n"
                   "       talvenna-sip-monitor --calls [--since DATE] [--format text|csv|json]\n") +
               text.mid(text.indexOf(QLatin1Char('\n')) + 1);
        std::fputs(qPrintable(text), stdout);
        return 0;
    }
    if (parser.isSet(version)) {
        std::printf("talvenna-sip-monitor %s\n", TALVENNA_VERSION);
        return 0;
    }
    // No mode takes a bare word, so "calls" without its dashes ends here instead of opening the
    // window.
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "talvenna-sip-monitor: unexpected argument %s\n",
                     qPrintable(parser.positionalArguments().first()));
        return 2;
    }
    if (parser.isSet(interface) && parser.isSet(read)) {
        std::fputs("talvenna-sip-monitor: --interface and --read cannot be used together\n", stderr);
        return 2;
    }
    CommandLine line;
    line.calls = parser.isSet(calls);
    // Without --calls these two options would have no effect, so the start is refused rather than
    // the options silently ignored.
    if (!line.calls && (parser.isSet(since) || parser.isSet(format))) {
        std::fputs("talvenna-sip-monitor: --since and --format go with --calls\n", stderr);
        return 2;
    }
    if (line.calls &&
        (parser.isSet(headless) || parser.isSet(interface) || parser.isSet(read) || parser.isSet(inTray))) {
        std::fputs("talvenna-sip-monitor: --calls prints the history and captures nothing\n", stderr);
        return 2;
    }
    // From here on, since and format can only be set together with --calls. A value that does not
    // parse ends with status 2, so the history is not printed unfiltered by mistake.
    if (parser.isSet(since)) {
        line.since = CallExport::parseSince(parser.value(since));
        if (!line.since) {
            std::fprintf(
                stderr,
                "talvenna-sip-monitor: --since wants a date such as 2026-12-01 or 2026-12-01T08:30\n");
            return 2;
        }
    }
    if (parser.isSet(format)) {
        const std::optional<CallExport::Format> chosen = CallExport::formatNamed(parser.value(format));
        if (!chosen) {
            std::fputs("talvenna-sip-monitor: --format is text, csv or json\n", stderr);
            return 2;
        }
        line.format = *chosen;
    }
    line.headless = parser.isSet(headless);
    line.inTray = parser.isSet(inTray);
    if (parser.isSet(interface))
        line.interface = parser.value(interface);
    if (parser.isSet(read))
        line.readFile = parser.value(read);
    return line;
}

// --calls: reads the history without a display and without writing to it.
int printCalls(const CommandLine &line) {
    const QString path = CallHistory::defaultPath();
    CallHistoryReader reader(path);
    CallHistoryReader::Filter filter;
    if (line.since)
        filter.since = *line.since;
    // No list means the reading failed and lastError() has the reason. An empty list is a success
    // and still goes through CallExport::write, which decides how no calls look in the chosen
    // format.
    const std::optional<QList<CallRecord>> calls = reader.calls(filter);
    if (!calls) {
        std::fprintf(stderr, "talvenna-sip-monitor: cannot read the call history %s: %s\n", qPrintable(path),
                     qPrintable(reader.lastError()));
        return 1;
    }
    const QByteArray out = CallExport::write(line.format, *calls);
    // Written by byte count, so the output does not depend on a terminating zero. Standard output
    // may be buffered, so a full disk can show up only at the flush; its result therefore decides
    // the status.
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

// One monitor per session: a second start that would capture asks the first to come forward and
// ends with a sentence saying so. Its status: 0 when the window it wanted was brought forward, 3
// when the start was turned away (the user service does not start again on 3). None: no other
// monitor runs (or there is no session bus to tell).
constexpr int kAnotherMonitorRuns = 3;

std::optional<int> turnAwaySecondMonitor(bool wantsWindow) {
    const std::optional<MonitorBus::Running> running = MonitorBus::runningMonitor();
    if (!running)
        return std::nullopt;
    // The text brings its own leading space, which is why the sentences below have none before %1.
    // A pid of 0 leaves the process out altogether.
    const QString process = running->pid ? QStringLiteral(" (process %1)").arg(running->pid) : QString();
    QString sentence;
    // raised is tested first, so the "did not answer" sentence is used only when the other monitor
    // neither came forward nor answered.
    if (running->raised)
        sentence =
            QStringLiteral("Talvenna SIP Monitor already runs in this session%1; its window was brought to "
                           "the front. Only one monitor runs per session.")
                .arg(process);
    else if (running->answered)
        sentence =
            QStringLiteral("Talvenna SIP Monitor already runs in this session without a window%1, for "
                           "example as the user service; only one monitor runs per session. Stop it first "
                           "(systemctl --user stop talvenna-sip-monitor.service), or read a saved capture "
                           "with --read.")
                .arg(process);
    else
        sentence =
            QStringLiteral("Talvenna SIP Monitor already runs in this session%1 but did not answer; only "
                           "one monitor runs per session. Quit it first.")
                .arg(process);
    std::fprintf(stderr, "talvenna-sip-monitor: %s\n", qPrintable(sentence));
    // Raising the other window satisfies only a start that wanted a window. A headless start gets
    // 3 even then, because the capture it was asked for does not begin.
    return running->raised && wantsWindow ? 0 : kAnotherMonitorRuns;
}

// Looks only at whether a variable has a value, not whether the display can be reached.
// QT_QPA_PLATFORM counts as well, so a platform such as offscreen works without a display server.
bool hasDisplay() {
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

} // namespace

int main(int argc, char *argv[]) {
    // These static setters work before an application object exists. Qt builds settings and
    // standard paths from the names, so they are set before anything asks for such a path.
    QCoreApplication::setApplicationName(QStringLiteral("talvenna-sip-monitor"));
    QCoreApplication::setOrganizationName(QStringLiteral("Talvenna"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("talvenna.org"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TALVENNA_VERSION));

    const auto parsed = parseCommandLine(argc, argv);
    if (const int *status = std::get_if<int>(&parsed))
        return *status;
    // Refers into parsed, which lives until main returns.
    const CommandLine &line = std::get<CommandLine>(parsed);

    // Needs neither a display nor an event loop. It captures nothing, so it may run beside another
    // monitor and skips the check for one.
    if (line.calls) {
        QCoreApplication app(argc, argv);
        return printCalls(line);
    }

    if (line.headless) {
        QCoreApplication app(argc, argv);
        // Reading a file does not compete with a live capture, so only live starts are turned
        // away.
        if (!line.readFile) {
            if (const std::optional<int> status = turnAwaySecondMonitor(false))
                return *status;
        }
        AppController::initialize();
        HeadlessMonitor monitor({line.interface, line.readFile});
        // QCoreApplication::exit does nothing before the event loop runs. The queued connection
        // holds back a finished signal sent during start() until exec() delivers it, and the
        // signal's argument becomes the exit status.
        QObject::connect(&monitor, &HeadlessMonitor::finished, &app, &QCoreApplication::exit,
                         Qt::QueuedConnection);
        // A status here ends the program without entering the event loop; no status means the
        // monitor goes on working inside it.
        if (const std::optional<int> status = monitor.start())
            return *status;
        return QCoreApplication::exec();
    }

    // Checked before the QApplication is built, because Qt aborts the process itself when it
    // cannot load a platform plugin.
    if (!hasDisplay()) {
        std::fputs("talvenna-sip-monitor: there is no display to show the window on; run it with --headless "
                   "(see --help)\n",
                   stderr);
        return 2;
    }
    QApplication::setApplicationDisplayName(QStringLiteral("Talvenna SIP Monitor"));
    // Ties the windows to the installed desktop entry (Wayland's app id, the desktop's icon and name).
    QApplication::setDesktopFileName(QStringLiteral("org.talvenna.SIPMonitor"));
    QApplication app(argc, argv);
    if (!line.readFile) {
        if (const std::optional<int> status = turnAwaySecondMonitor(true))
            return *status;
    }

    AppController::initialize();
    // Declared after app and so destroyed before it, as Qt requires of widgets.
    UserInterface userInterface;
    QVL_Sniffer *sniffer = userInterface.sniffer();
    if (line.readFile || line.interface) {
        // The command-line source is set up before awake() and started by the explicit capture()
        // call after it. Keep this order when changing the start.
        userInterface.appController()->setSkipsStartOnLaunch(true);
        // Kept for Stop and Start, and shown in the pop-up, until the user chooses another.
        sniffer->setCaptureFile(line.readFile);
        // At most one of the two optionals holds a value, so one of these calls passes an empty
        // one.
        sniffer->setInterfaceOverride(line.interface);
    }
    userInterface.setStartsInTray(line.inTray);
    userInterface.awake();
    if (line.readFile || line.interface)
        sniffer->capture();
    return QApplication::exec();
}
