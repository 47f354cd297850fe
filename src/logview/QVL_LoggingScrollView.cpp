/*
 * Shows a bounded, highlighted and searchable log that takes entries from any thread. An entry
 * waits in the inbox, is built into formatted text on the main thread or by a worker, and reaches
 * the document through appendBuilt(), at once or with the next frame. Settings sit in a shared
 * block that the worker can read without touching the widget. The document, the pending queue and
 * the counters are used on the main thread. A line count kept per entry lets the oldest be removed
 * as whole lines, so it must stay in step with the document.
 */
#include "QVL_LoggingScrollView.h"

#include "QVL_ImageRegistry.h"
#include "QVL_Localization.h"
#include "QVL_LogEntryText.h"
#include "QVL_LogTextArea.h"
#include "QVL_SplitViewController.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QCoreApplication>
#include <QDataStream>
#include <QDebug>
#include <QDesktopServices>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMutex>
#include <QMutexLocker>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QRegularExpression>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QShortcut>
#include <QTextBlock>
#include <QTextDocument>
#include <QThread>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr int kScrollerWidth = 11;
constexpr int kBorderWidth = 1;
constexpr int kTextInset = 3;
// Entries are on screen within one frame of their append, however fast they come.
constexpr qint64 kFrameMs = 16;

// Both switches hold for all logs of the process and are read again for each entry.
std::atomic<bool> g_threaded{false};
std::atomic<bool> g_useGlobalLock{false};

QMutex &sharedLock() {
    // Made on first use and never destroyed: the worker of a threaded log may still hold it at exit.
    static QMutex *lock = new QMutex;
    return *lock;
}

const QStringList &defaultErrorKeys() {
    static const QStringList keys{QStringLiteral("error"), QStringLiteral("failure")};
    return keys;
}

// The cases go from the most to the least specific, and an invalid value gives an empty string. A
// null object pointer falls through to the later cases. The list "a", "b" becomes "(a, b)"; what
// converts to no string is written as QDebug shows it.
QString describe(const QVariant &object) {
    if (!object.isValid()) {
        return QString();
    }
    if (object.canConvert<QObject *>()) {
        // A control's string value is what it shows.
        if (const QObject *control = object.value<QObject *>()) {
            // The first property that exists and converts to a string wins: a slider has no
            // "text", so its "value" of 42 gives "42".
            for (const char *property : {"text", "value", "currentText"}) {
                const QVariant value = control->property(property);
                if (value.isValid() && value.canConvert<QString>()) {
                    return value.toString();
                }
            }
            return QStringLiteral("<%1: %2>")
                .arg(QString::fromLatin1(control->metaObject()->className()), control->objectName());
        }
    }
    // A list first: a list of strings also converts to one string, an empty one unless it has a
    // single element.
    if (object.typeId() == QMetaType::QStringList || object.typeId() == QMetaType::QVariantList) {
        return QLatin1Char('(') + object.toStringList().join(QStringLiteral(", ")) + QLatin1Char(')');
    }
    if (object.canConvert<QString>()) {
        return object.toString();
    }
    QString description;
    QDebug(&description).noquote() << object;
    return description.trimmed();
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Fields

struct QVL_LoggingScrollView::Fields {
    // These are independent single values, so each is atomic and needs no lock.
    std::atomic<bool> defaultLogEntryIncludesDateStamp{true};
    std::atomic<bool> highlightBackground{true};
    std::atomic<bool> isMirror{false};
    std::atomic<qint64> tag{0};
    std::atomic<int> maximumEntryCount{kDefaultMaximumEntryCount};

    // Guards all the fields below it. They are strings, lists, fonts and colours, which another
    // thread must not read while they are being replaced.
    mutable QMutex lock;
    QFont logFont;
    QString identifier;
    std::optional<QString> highlight1Key;
    std::optional<QColor> highlight1Color;
    QStringList highlight1ErrorKeys;
    std::optional<QColor> highlight1ErrorColor;
    std::optional<QString> highlight2Key;
    std::optional<QColor> highlight2Color;
    QStringList highlight2ErrorKeys;
    std::optional<QColor> highlight2ErrorColor;
    QStringList highlightErrorKeys;
    std::optional<QColor> highlightErrorColor;
    std::optional<QColor> detectionColor;

    // Returns a copy made under the lock, so the caller can use it after another thread has set a
    // new value.
    template <typename T> T get(T Fields::*field) const {
        const QMutexLocker locker(&lock);
        return this->*field;
    }
    template <typename T> void set(T Fields::*field, const T &value) {
        T old;
        {
            const QMutexLocker locker(&lock);
            old = std::exchange(this->*field, value);
        }
        // The old value is let go outside the lock.
    }
    // Copies all the rules under one lock, so an entry is never judged by a mix of old and new
    // settings from within a single setter call. The values are given by position and must follow
    // the order of the members of Rules.
    QVL_LogFormatter::Rules rules() const {
        const QMutexLocker locker(&lock);
        return QVL_LogFormatter::Rules{highlight1Key,        highlight2Key,       highlight1Color,
                                       highlight1ErrorColor, highlight2Color,     highlight2ErrorColor,
                                       highlightErrorColor,  highlight1ErrorKeys, highlight2ErrorKeys,
                                       highlightErrorKeys,   detectionColor};
    }
};

// One entry made ready for the text store, off the widget.
struct QVL_LoggingScrollView::Built {
    QString text; // in the store's form
    QTextCharFormat format;
    std::vector<QVL_LogFormatter::LinkSpan> links;
    // How many line breaks the text has, which is how many text blocks go when the entry is
    // removed.
    int lines = 0;
};

// Entries on their way from any thread to the main thread, in call order. One wake-up is queued
// for a whole run of entries, and the queue keeps no more than the log would: beyond the limit the
// oldest waiting entries are dropped (and counted) before they cost a layout.
struct QVL_LoggingScrollView::Inbox {
    // Guards every member below, the worker's handle included.
    QMutex lock;
    std::deque<QVL_LogEntryText::Entry> entries;
    // Entries dropped here since the count was last collected by takeInbox() or the worker.
    qint64 dropped = 0;
    // True while a takeInbox() call is queued, so that further entries do not queue another.
    bool wakeQueued = false;
    // Threaded mode: one worker builds the entries in order and hands them to the main thread.
    std::condition_variable_any ready;
    std::thread worker;
    bool stopping = false;
};

// ---------------------------------------------------------------------------------------------
// Class operations

QColor QVL_LoggingScrollView::defaultHighlight1Color() {
    return QVL_LogEntryText::defaultHighlight1Color();
}
QColor QVL_LoggingScrollView::defaultHighlight1ErrorColor() {
    return QVL_LogEntryText::defaultHighlight1ErrorColor();
}
QColor QVL_LoggingScrollView::defaultHighlight2Color() {
    return QVL_LogEntryText::defaultHighlight2Color();
}
QColor QVL_LoggingScrollView::defaultHighlight2ErrorColor() {
    return QVL_LogEntryText::defaultHighlight2ErrorColor();
}
QColor QVL_LoggingScrollView::defaultErrorColor() {
    return QVL_LogEntryText::defaultErrorColor();
}

void QVL_LoggingScrollView::setThreaded(bool threaded) {
    g_threaded.store(threaded);
}
bool QVL_LoggingScrollView::isThreaded() {
    return g_threaded.load();
}
void QVL_LoggingScrollView::setUseGlobalLock(bool useGlobalLock) {
    g_useGlobalLock.store(useGlobalLock);
}
bool QVL_LoggingScrollView::useGlobalLock() {
    return g_useGlobalLock.load();
}

QString QVL_LoggingScrollView::dateStamp(const QDateTime &now) {
    return QVL_LogEntryText::dateStamp(now);
}

QString QVL_LoggingScrollView::entryText(const QString &text, bool withDateStamp, const QDateTime &now) {
    return QVL_LogEntryText::entryText(text, withDateStamp, now);
}

// ---------------------------------------------------------------------------------------------
// Construction

QVL_LoggingScrollView::QVL_LoggingScrollView(QWidget *parent)
    : QFrame(parent)
    , m_fields(std::make_shared<Fields>())
    , m_inbox(std::make_shared<Inbox>()) {
    // The buttons made in commonInit() look these images up by name, so they must be registered
    // first; once per process is enough.
    static std::once_flag imagesMade;
    std::call_once(imagesMade, [] {
        (void)QVL_LogClearImage();
        (void)QVL_LogSaveImage();
    });
    commonInit();
}

// The flag is set and the thread handle taken under the lock, but the join happens outside it: the
// worker needs the lock to wake and see the flag. Entries the worker has not yet taken are
// abandoned.
QVL_LoggingScrollView::~QVL_LoggingScrollView() {
    std::thread worker;
    {
        const QMutexLocker locker(&m_inbox->lock);
        m_inbox->stopping = true;
        worker = std::move(m_inbox->worker);
    }
    m_inbox->ready.notify_all();
    // There is no thread to join if this log never received an entry in threaded mode.
    if (worker.joinable()) {
        worker.join();
    }
}

// The order matters: the text view reads the log font, the scroller follows the text view's own
// scroll bar, and tile() does nothing until text view, scroller and find bar exist.
void QVL_LoggingScrollView::commonInit() {
    Fields &f = *m_fields;
    f.tag.store(0);
    f.defaultLogEntryIncludesDateStamp.store(true);
    f.highlightBackground.store(true);
    {
        QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        font.setPointSizeF(11);
        const QMutexLocker locker(&f.lock);
        f.identifier = QString();
        f.logFont = font;
    }

    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(kBorderWidth);

    makeSplitButton();
    makeClearButton();
    makeSaveButton();
    makeTextView();
    makeScroller();
    makeFindBar();

    // One shot for each held frame, started by appendBuilt(). The timer is precise because a
    // coarse one may be late by a noticeable part of so short a time.
    if (!m_frameTimer) {
        m_frameTimer = new QTimer(this);
        m_frameTimer->setSingleShot(true);
        m_frameTimer->setTimerType(Qt::PreciseTimer);
        connect(m_frameTimer, &QTimer::timeout, this, [this] { releaseDrawing(false); });
    }

    f.isMirror.store(false);
    {
        // Both highlight keys start as none, while the error keys and all colours have defaults.
        const QMutexLocker locker(&f.lock);
        f.highlight1Key.reset();
        f.highlight1Color = defaultHighlight1Color();
        f.highlight1ErrorKeys = defaultErrorKeys();
        f.highlight1ErrorColor = defaultHighlight1ErrorColor();
        f.highlight2Key.reset();
        f.highlight2Color = defaultHighlight2Color();
        f.highlight2ErrorKeys = defaultErrorKeys();
        f.highlight2ErrorColor = defaultHighlight2ErrorColor();
        f.highlightErrorKeys = defaultErrorKeys();
        f.highlightErrorColor = defaultErrorColor();
        f.detectionColor = QVL_LogEntryText::defaultDetectionColor();
    }
    tile();
}

namespace {

QToolButton *makeButton(QWidget *parent, QSize size, const QIcon &icon, bool bordered,
                        const QString &toolTip) {
    auto *button = new QToolButton(parent);
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button->setIcon(icon);
    button->setIconSize(size);
    button->setFixedSize(size);
    button->setAutoRaise(!bordered);
    // A click on a button leaves the keyboard focus where it was, for instance in the text.
    button->setFocusPolicy(Qt::NoFocus);
    button->setToolTip(toolTip);
    return button;
}

} // namespace

void QVL_LoggingScrollView::makeSplitButton() {
    if (m_splitButton) {
        return;
    }
    QImage image(11, 8, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor::fromRgbF(0.5f, 0.5f, 0.5f, 1.0f));
    m_splitButton = makeButton(this, QSize(11, 8), QIcon(QPixmap::fromImage(image)), false,
                               QVL_Localization::localizedString("Split Log View"));
    m_splitButton->setObjectName(QStringLiteral("splitButton"));
    connect(m_splitButton, &QToolButton::clicked, this, [this] { split(); });
    // Borderless: the grey bar is the whole button.
    m_splitButton->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0; }"));
}

void QVL_LoggingScrollView::makeClearButton() {
    if (m_clearButton) {
        return;
    }
    m_clearButton =
        makeButton(this, QSize(12, 16), QVL_ImageRegistry::imageNamed(QStringLiteral("button_Log_Clear")),
                   true, QVL_Localization::localizedString("Clear Log"));
    m_clearButton->setObjectName(QStringLiteral("clearButton"));
    // clicked carries a bool; going through a lambda makes sure it is not taken for the
    // `alternate` argument of clear(bool).
    connect(m_clearButton, &QToolButton::clicked, this, [this] { clear(); });
    // makeButton() made the icon as large as the button; the drawing is 11 by 10 and sits inside a
    // button of 12 by 16.
    m_clearButton->setIconSize(QSize(11, 10));
}

void QVL_LoggingScrollView::makeSaveButton() {
    if (m_saveButton) {
        return;
    }
    m_saveButton =
        makeButton(this, QSize(12, 16), QVL_ImageRegistry::imageNamed(QStringLiteral("button_Log_Save")),
                   true, QVL_Localization::localizedString("Save Log..."));
    m_saveButton->setObjectName(QStringLiteral("saveButton"));
    connect(m_saveButton, &QToolButton::clicked, this, [this] { save(); });
    m_saveButton->setIconSize(QSize(11, 10));
}

void QVL_LoggingScrollView::makeTextView() {
    if (m_textView) {
        return;
    }
    auto *view = new QVL_LogTextArea(this);
    view->setObjectName(QStringLiteral("textView"));
    // With both settings off the browser does not follow a link itself but still emits
    // anchorClicked, which opens it on the desktop. An address without a scheme gets http in
    // front, or it would be taken for a relative one.
    view->setOpenLinks(false);
    view->setOpenExternalLinks(false);
    connect(view, &QTextBrowser::anchorClicked, this, [](const QUrl &url) {
        QDesktopServices::openUrl(url.scheme().isEmpty() ? QUrl(QStringLiteral("http://") + url.toString())
                                                         : url);
    });
    view->setFrameStyle(QFrame::NoFrame);
    view->setReadOnly(true);
    view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard |
                                  Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    view->setAcceptRichText(false);
    // An undo history would keep the text of every insertion and removal, so the entry limit would
    // no longer bound the memory used.
    view->setUndoRedoEnabled(false);
    view->setLineWrapMode(QTextEdit::WidgetWidth);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroller shown is our own, in the column under the buttons; it follows this one.
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setFont(logFont());
    QTextDocument *doc = view->document();
    doc->setUndoRedoEnabled(false);
    doc->setDocumentMargin(kTextInset);
    // Lines run left to right: laying out each new line would otherwise look for its direction
    // first. Right-to-left runs inside a line are still shown right to left.
    QTextOption option = doc->defaultTextOption();
    option.setTextDirection(Qt::LeftToRight);
    doc->setDefaultTextOption(option);
    doc->setDefaultFont(logFont());
    // Paint events of a scroll area arrive at its viewport, not at the view. eventFilter() needs
    // them to know when entries were drawn.
    view->viewport()->installEventFilter(this);
    m_textView = view;
    // A lasting cursor for all insertions. Those who insert move it to the end first.
    m_endCursor = QTextCursor(doc);
}

void QVL_LoggingScrollView::makeScroller() {
    if (m_scroller) {
        return;
    }
    m_scroller = new QScrollBar(Qt::Vertical, this);
    m_scroller->setObjectName(QStringLiteral("verticalScroller"));
    m_scroller->setFocusPolicy(Qt::NoFocus);
    QScrollBar *inner = m_textView->verticalScrollBar();
    const auto follow = [this, inner] {
        // Keeps the two bars from calling each other in a circle. Without it, a shorter range
        // could clamp the shown bar's old value and send that to the inner bar before setValue()
        // is reached.
        const QSignalBlocker blocker(m_scroller);
        m_scroller->setRange(inner->minimum(), inner->maximum());
        m_scroller->setPageStep(m_textView->viewport()->height());
        m_scroller->setSingleStep(inner->singleStep());
        m_scroller->setValue(inner->value());
    };
    connect(inner, &QScrollBar::rangeChanged, m_scroller, follow);
    connect(inner, &QScrollBar::valueChanged, m_scroller, follow);
    connect(m_scroller, &QScrollBar::valueChanged, inner, &QScrollBar::setValue);
    // Whoever else moves the text (the user, above all) cancels a scroll to the end that waits
    // for the frame.
    connect(inner, &QScrollBar::valueChanged, this, [this] {
        // The flag is set by the methods here that scroll on purpose, so their own moves are not
        // taken for the user's.
        if (!m_scrollingItself) {
            m_followPending = false;
        }
    });
    // Copies the state once now, since no signal has come yet.
    follow();
}

void QVL_LoggingScrollView::makeFindBar() {
    if (m_findBar) {
        return;
    }
    m_findBar = new QWidget(this);
    m_findBar->setObjectName(QStringLiteral("findBar"));
    m_findBar->setAutoFillBackground(true);
    auto *layout = new QHBoxLayout(m_findBar);
    layout->setContentsMargins(4, 2, 4, 2);
    layout->setSpacing(2);
    m_findField = new QLineEdit(m_findBar);
    m_findField->setPlaceholderText(QVL_Localization::localizedString("Find"));
    m_findField->setClearButtonEnabled(true);
    // Lets eventFilter() close the bar when Escape is pressed in the field.
    m_findField->installEventFilter(this);
    auto *previous = new QToolButton(m_findBar);
    previous->setArrowType(Qt::LeftArrow);
    previous->setToolTip(QVL_Localization::localizedString("Previous"));
    auto *next = new QToolButton(m_findBar);
    next->setArrowType(Qt::RightArrow);
    next->setToolTip(QVL_Localization::localizedString("Next"));
    auto *done = new QToolButton(m_findBar);
    done->setText(QVL_Localization::localizedString("Done"));
    layout->addWidget(m_findField, 1);
    layout->addWidget(previous);
    layout->addWidget(next);
    layout->addWidget(done);
    // Return searches forwards, Shift+Return backwards.
    connect(m_findField, &QLineEdit::returnPressed, this,
            [this] { findNext(QApplication::keyboardModifiers().testFlag(Qt::ShiftModifier)); });
    connect(previous, &QToolButton::clicked, this, [this] { findNext(true); });
    connect(next, &QToolButton::clicked, this, [this] { findNext(false); });
    connect(done, &QToolButton::clicked, this, &QVL_LoggingScrollView::hideFindBar);
    m_findBar->hide();

    auto *shortcut = new QShortcut(QKeySequence::Find, this);
    // Active while the focus is in this log or its children, so several logs in one window can
    // each have the shortcut without a conflict.
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(shortcut, &QShortcut::activated, this, &QVL_LoggingScrollView::showFindBar);
    // The Delete command reaches the log as clear; Save is the window's menu entry.
    auto *deleteCommand = new QShortcut(QKeySequence::Delete, this);
    deleteCommand->setContext(Qt::WidgetWithChildrenShortcut);
    connect(deleteCommand, &QShortcut::activated, this, [this] { clear(); });
}

void QVL_LoggingScrollView::showFindBar() {
    // Shown before tile(), which gives the bar height only when it is not hidden.
    m_findBar->show();
    tile();
    m_findField->setFocus(Qt::ShortcutFocusReason);
    m_findField->selectAll();
}

void QVL_LoggingScrollView::hideFindBar() {
    // Asked before hiding, because hiding the bar takes the focus out of it. The focus moves to
    // the text only if the bar had it.
    const bool hadFocus = m_findBar->isAncestorOf(QApplication::focusWidget());
    m_findBar->hide();
    tile();
    if (hadFocus) {
        m_textView->setFocus(Qt::OtherFocusReason);
    }
}

// Searches from the text cursor, and a match becomes the new selection, so repeated calls step
// from match to match. An empty search text does nothing.
void QVL_LoggingScrollView::findNext(bool backwards) {
    const QString needle = m_findField->text();
    if (needle.isEmpty()) {
        return;
    }
    const QTextDocument::FindFlags flags =
        backwards ? QTextDocument::FindBackward : QTextDocument::FindFlags();
    if (m_textView->find(needle, flags)) {
        return;
    }
    // Wrap around once, as a find bar does.
    QTextCursor wrap(m_textView->document());
    // The second search starts at the far end and so covers the whole document; a single match
    // that is already selected is found again. The beep therefore means that there is no match at
    // all.
    wrap.movePosition(backwards ? QTextCursor::End : QTextCursor::Start);
    const QTextCursor found = m_textView->document()->find(needle, wrap, flags);
    if (found.isNull()) {
        QApplication::beep();
        return;
    }
    m_textView->setTextCursor(found);
}

// ---------------------------------------------------------------------------------------------
// Layout

void QVL_LoggingScrollView::resizeEvent(QResizeEvent *event) {
    QFrame::resizeEvent(event);
    tile();
}

// Called on each resize and whenever the find bar comes or goes. A resize can arrive before all
// the parts exist, hence the early return.
void QVL_LoggingScrollView::tile() {
    if (!m_textView || !m_scroller || !m_findBar) {
        return;
    }
    // The base layout: find bar on top, text beside a full-height scroller.
    const QRect inside = contentsRect();
    // isVisibleTo() is true for a bar that is not hidden even while the window itself is not yet
    // shown, so the first layout is right too.
    const int findHeight = m_findBar->isVisibleTo(this) ? m_findBar->sizeHint().height() : 0;
    const int scrollerWidth = std::min(kScrollerWidth, inside.width());
    const int bodyTop = inside.top() + findHeight;
    const int bodyHeight = std::max(0, inside.height() - findHeight);
    m_findBar->setGeometry(inside.left(), inside.top(), inside.width(), findHeight);
    m_textView->setGeometry(inside.left(), bodyTop, std::max(0, inside.width() - scrollerWidth), bodyHeight);
    QRect scroller(inside.left() + inside.width() - scrollerWidth, bodyTop, scrollerWidth, bodyHeight);

    if (m_splitButton && m_clearButton && m_saveButton) {
        // The three buttons stack at the top of the scroller's column, overlapping a little, and the
        // scroller gives up the space they take.
        const int x = rect().left() + width() - kScrollerWidth - 1;
        const QPoint split(x, findHeight);
        const QPoint clear(x, split.y() + m_splitButton->height() - 1);
        const QPoint save(x, clear.y() + m_clearButton->height() - 3);
        m_splitButton->move(split);
        m_clearButton->move(clear);
        m_saveButton->move(save);
        // With buttons 8, 16 and 16 high and no find bar, they start at 0, 7 and 20, and 20 + 16 -
        // 3 gives 33 pixels taken. A find bar moves all three down, but subtracting its height
        // leaves 33.
        const int taken = save.y() + m_saveButton->height() - 3 - findHeight;
        // setTop() keeps the bottom edge where it is; setHeight() then fixes the height, which in
        // a very low view stops at 0.
        scroller.setTop(scroller.top() + taken);
        scroller.setHeight(std::max(0, bodyHeight - taken));
        // Each is raised above the one before it, so the lower button covers the overlap.
        m_splitButton->raise();
        m_clearButton->raise();
        m_saveButton->raise();
    }
    m_scroller->setGeometry(scroller);
    m_scroller->setPageStep(m_textView->viewport()->height());
}

// ---------------------------------------------------------------------------------------------
// Logging

void QVL_LoggingScrollView::logEntry(const QVariant &object) {
    // The object is turned into text here, on the caller's thread, so it need not live until the
    // entry is shown.
    logEntry(describe(object), defaultLogEntryIncludesDateStamp());
}

void QVL_LoggingScrollView::logEntry(const QString &text, bool withDateStamp) {
    logEntry(QVL_LogEntryText::Entry{text, {}, withDateStamp, QVL_LogEntryText::Kind::message});
}

// The step all logEntry() forms end in. It only queues, so a caller on another thread never waits
// for the text to be laid out.
void QVL_LoggingScrollView::logEntry(const QVL_LogEntryText::Entry &entry) {
    const int limit = maximumEntryCount();
    Inbox &inbox = *m_inbox;
    bool wake = false;
    {
        const QMutexLocker locker(&inbox.lock);
        inbox.entries.push_back(entry);
        // With a limit of 3, a fourth waiting entry pushes out the first and `dropped` becomes 1.
        while (qsizetype(inbox.entries.size()) > limit) {
            inbox.entries.pop_front();
            ++inbox.dropped;
        }
        if (isThreaded()) {
            // The worker starts with the first threaded entry. The inbox lock is held here, so two
            // callers cannot each start one.
            if (!inbox.worker.joinable()) {
                startWorker();
            }
            inbox.ready.notify_one();
            return;
        }
        // Queued even from the main thread, so that every entry lands in call order.
        wake = !std::exchange(inbox.wakeQueued, true);
    }
    // Done after the lock is released, and only by the caller that found no wake-up queued.
    if (wake) {
        QMetaObject::invokeMethod(this, &QVL_LoggingScrollView::takeInbox, Qt::QueuedConnection);
    }
}

// Threaded mode: one worker builds the entries, in the order they came, off the main thread; the
// text store is only ever touched on the main thread, so the finished entries are queued there.
// The shared lock is never held while waiting for the main thread, which therefore cannot
// deadlock. Called with the inbox locked.
void QVL_LoggingScrollView::startWorker() {
    m_inbox->worker =
        std::thread([inbox = m_inbox, fields = m_fields, guard = QPointer<QVL_LoggingScrollView>(this)] {
            // The caller of startWorker() still holds this lock, so the new thread waits here
            // until the entry and the handle are in place.
            std::unique_lock<QMutex> locker(inbox->lock);
            while (true) {
                inbox->ready.wait(locker, [&] { return inbox->stopping || !inbox->entries.empty(); });
                // Checked before the entries, so closing a log does not wait for a long queue to
                // be built.
                if (inbox->stopping) {
                    return;
                }
                std::deque<QVL_LogEntryText::Entry> entries;
                // Takes the whole queue at once, so the lock is free while the entries are built
                // and logEntry() is not held up.
                entries.swap(inbox->entries);
                const qint64 dropped = std::exchange(inbox->dropped, 0);
                locker.unlock();
                std::vector<Built> built;
                built.reserve(entries.size());
                // The shared lock is taken anew for each entry, which lets the workers of other
                // logs in between.
                for (const QVL_LogEntryText::Entry &entry : entries) {
                    std::optional<QMutexLocker<QMutex>> shared;
                    if (useGlobalLock()) {
                        shared.emplace(&sharedLock());
                    }
                    built.push_back(buildEntry(*fields, entry));
                }
                // Posted to the application object and not to the view, because the view may go
                // away meanwhile. The guard is tested on the main thread, where the view is
                // destroyed, so it cannot vanish between the test and the use.
                if (QCoreApplication *app = QCoreApplication::instance()) {
                    QMetaObject::invokeMethod(
                        app,
                        [guard, built = std::move(built), dropped]() mutable {
                            if (guard) {
                                for (Built &one : built) {
                                    guard->appendBuilt(std::move(one), false);
                                }
                                // One counter is the lasting total; the other holds what the next
                                // note has to report.
                                guard->m_dropped += dropped;
                                guard->m_unsaidDrops += dropped;
                                guard->sayUnseenDrops();
                            }
                        },
                        Qt::QueuedConnection);
                }
                // The wait at the top of the loop must be entered with the lock held.
                locker.lock();
            }
        });
}

void QVL_LoggingScrollView::takeInbox() {
    // A long run of entries is taken in slices, so that input and painting get their turn.
    constexpr qsizetype kSlice = 2000;
    std::vector<QVL_LogEntryText::Entry> entries;
    bool more = false;
    {
        const QMutexLocker locker(&m_inbox->lock);
        // With 5000 entries waiting, three calls take 2000, 2000 and 1000.
        const qsizetype count = std::min<qsizetype>(kSlice, m_inbox->entries.size());
        entries.reserve(count);
        for (qsizetype i = 0; i < count; ++i) {
            entries.push_back(std::move(m_inbox->entries.front()));
            m_inbox->entries.pop_front();
        }
        const qint64 droppedOnTheWay = std::exchange(m_inbox->dropped, 0);
        m_dropped += droppedOnTheWay;
        m_unsaidDrops += droppedOnTheWay;
        // Entries dropped in the inbox were received too, so they count here as well.
        m_received += droppedOnTheWay + count;
        more = !m_inbox->entries.empty();
        // Stays true when entries remain, because the follow-up call below is already the next
        // wake-up; otherwise logEntry() would queue a second one.
        m_inbox->wakeQueued = more;
    }
    if (more) {
        QMetaObject::invokeMethod(this, &QVL_LoggingScrollView::takeInbox, Qt::QueuedConnection);
    }
    for (const QVL_LogEntryText::Entry &entry : entries) {
        logEntryThreaded(entry);
    }
    // Said after the entries that made it, once the run is taken: before them, the limit would
    // drop the note first.
    if (!more) {
        sayUnseenDrops();
    }
}

void QVL_LoggingScrollView::sayUnseenDrops() {
    if (m_unsaidDrops == 0) {
        return;
    }
    // The entries held for the frame go first, so that the note follows every entry that made it;
    // the note itself is never held, where the limit could drop it unseen too.
    const bool follow = !isMirror() && isAtEnd();
    appendPendingEntries();
    // Tested again, because appending the held entries writes the note itself and sets the count
    // to 0.
    if (m_unsaidDrops > 0) {
        m_endCursor.movePosition(QTextCursor::End);
        insertBuilt(unseenDropsNote());
        // The note counts as an entry, so it can push the oldest one out.
        dropOldEntries();
    }
    // While drawing is held, the scroll is left to releaseDrawing(), which scrolls once for
    // everything added in that frame.
    if (follow && m_drawingHeld) {
        m_followPending = true;
    } else if (follow) {
        scrollToEnd();
    }
}

QVL_LoggingScrollView::Built QVL_LoggingScrollView::unseenDropsNote() {
    // Reading the count also resets it, so each drop is reported in one note only.
    const qint64 count = std::exchange(m_unsaidDrops, 0);
    const QVL_LogEntryText::Entry note{
        QVL_Localization::localizedString("%@ log entries were dropped unseen: they came faster than the log "
                                          "could show them."),
        {QString::number(count)}};
    return buildEntry(*m_fields, note);
}

// Works from the settings and the entry alone and touches no widget, which is what lets the worker
// call it.
QVL_LoggingScrollView::Built QVL_LoggingScrollView::buildEntry(const Fields &fields,
                                                               const QVL_LogEntryText::Entry &entry) {
    Built built;
    const QString text = QVL_LogEntryText::entryTextNow(entry);
    built.format.setFont(fields.get(&Fields::logFont));
    if (QVL_LogFormatter::standsOut(entry.kind)) {
        built.format.setFontWeight(QFont::Bold);
    }
    const std::optional<QColor> color = QVL_LogFormatter::highlightColor(fields.rules(), text, entry.kind);
    if (color.has_value()) {
        // The same colour marks either the background or the letters, as the setting stands when
        // the entry is built; entries already in the log keep their look.
        if (fields.highlightBackground.load()) {
            built.format.setBackground(*color);
        } else {
            built.format.setForeground(*color);
        }
    }
    // The spans are measured in the original text but used on the stored form in insertBuilt(), so
    // storedForm() must not shift any character's position.
    built.links = QVL_LogFormatter::linkSpans(text);
    built.lines = int(text.count(QLatin1Char('\n')));
    built.text = QVL_LogFormatter::storedForm(text);
    return built;
}

std::optional<QColor> QVL_LoggingScrollView::highlightColorForEntry(const QString &entry) const {
    return QVL_LogFormatter::highlightColor(m_fields->rules(), entry);
}

QVL_LogFormatter::Rules QVL_LoggingScrollView::highlightRules() const {
    return m_fields->rules();
}

// Runs on the main thread, for each entry taken by takeInbox(). The shared lock, when in use,
// covers the append as well as the building.
void QVL_LoggingScrollView::logEntryThreaded(const QVL_LogEntryText::Entry &entry) {
    std::optional<QMutexLocker<QMutex>> locker;
    if (useGlobalLock()) {
        locker.emplace(&sharedLock());
    }
    Built built = buildEntry(*m_fields, entry);
    // Measured before the append: a view showing its last line keeps showing it.
    const bool followEnd = !isMirror() && isAtEnd();
    appendBuilt(std::move(built), followEnd);
}

bool QVL_LoggingScrollView::isAtEnd() const {
    // A scroll to the end that waits for the frame counts as done.
    if (m_followPending) {
        return true;
    }
    const QScrollBar *bar = m_textView->verticalScrollBar();
    // Whole pixels: below the last pixel is at the end, above it by one or more is not.
    return bar->maximum() - bar->value() == 0;
}

// Expects m_endCursor at the end of the document. Each call adds exactly one line count, also for
// a note, which keeps m_entryLines in step with the text.
void QVL_LoggingScrollView::insertBuilt(const Built &built) {
    const QString &stored = built.text;
    m_entryLines.push_back(built.lines);
    if (built.links.empty()) {
        m_endCursor.insertText(stored, built.format);
        return;
    }
    // The text goes in as alternating plain and linked pieces: "see X now" with a link at 4 of
    // length 1 becomes "see ", "X" and " now". The spans must be in ascending order and must not
    // overlap.
    qsizetype done = 0;
    for (const QVL_LogFormatter::LinkSpan &link : built.links) {
        m_endCursor.insertText(stored.mid(done, link.start - done), built.format);
        QTextCharFormat anchor = built.format;
        anchor.setAnchor(true);
        anchor.setAnchorHref(link.href);
        anchor.setFontUnderline(true);
        m_endCursor.insertText(stored.mid(link.start, link.length), anchor);
        done = link.start + link.length;
    }
    m_endCursor.insertText(stored.mid(done), built.format);
}

// Entries arriving faster than frames are drawn go to the text store together, once a frame:
// laying out, scrolling and painting once for many entries is what keeps a burst cheap. The first
// entry after a quiet spell goes in at once and is drawn by the next paint; later ones wait at
// most one frame after the first undrawn one.
void QVL_LoggingScrollView::appendBuilt(Built built, bool followEnd) {
    // In threaded mode an append does not ask for a scroll to the end.
    const bool follow = followEnd && !isThreaded();
    if (m_drawingHeld) {
        m_pending.push_back(std::move(built));
        m_followPending = m_followPending || follow;
        // The age is that of the oldest undrawn entry, not of this one, so a steady flow cannot
        // put the frame off for ever.
        if (!m_undrawnSince.isValid() || m_undrawnSince.elapsed() >= kFrameMs) {
            // A long queue of entries keeps the event loop from its timers: the frame is due now.
            releaseDrawing(true);
        }
        return;
    }
    // If the text was painted 5 ms ago, the next paint would come too soon, so the entry is held.
    const bool recentlyDrawn = m_lastDrawn.isValid() && m_lastDrawn.elapsed() < kFrameMs;
    const bool undrawn = m_undrawnSince.isValid();
    // A hidden view gets no paint to wait for, so its entries go straight into the document.
    if (isVisible() && (recentlyDrawn || undrawn)) {
        m_drawingHeld = true;
        // Stops painting until releaseDrawing(), which must follow: the timer started below
        // guarantees it once events are handled. The mirror's text is held along with this one.
        setUpdatesEnabled(false);
        holdMirrorDrawing(true);
        if (!undrawn) {
            m_undrawnSince.start();
        }
        m_pending.push_back(std::move(built));
        m_followPending = m_followPending || follow;
        // Waits for what is left of the frame: with the first undrawn entry 10 ms old the timer
        // gets 6 ms, and with one over 16 ms old it gets 0.
        m_frameTimer->start(int(std::clamp<qint64>(kFrameMs - m_undrawnSince.elapsed(), 0, kFrameMs)));
        return;
    }
    m_endCursor.movePosition(QTextCursor::End);
    insertBuilt(built);
    dropOldEntries();
    if (follow) {
        scrollToEnd();
    }
    // Marks the entry as undrawn. The paint event clears this in eventFilter(); until then,
    // further entries are held.
    if (isVisible()) {
        m_undrawnSince.start();
    }
}

// Moves the held entries into the document without ending the hold. Clearing, saving and the drop
// note call it first, so that they work on everything received so far.
void QVL_LoggingScrollView::appendPendingEntries() {
    if (m_pending.empty()) {
        return;
    }
    // Entries beyond the limit would only be laid out to be dropped.
    const qsizetype limit = maximumEntryCount();
    // These never reached the document, so they count both in the total and for the next note.
    while (qsizetype(m_pending.size()) > limit) {
        m_pending.pop_front();
        ++m_dropped;
        ++m_unsaidDrops;
    }
    m_endCursor.movePosition(QTextCursor::End);
    // Within one edit block the document is laid out once for all the entries instead of once for
    // each.
    m_endCursor.beginEditBlock();
    for (const Built &built : m_pending) {
        insertBuilt(built);
    }
    // Written after the entries that survived and inside the same block. With nothing pending, the
    // early return above leaves the note to sayUnseenDrops().
    if (m_unsaidDrops > 0) {
        insertBuilt(unseenDropsNote());
    }
    m_endCursor.endEditBlock();
    m_pending.clear();
    dropOldEntries();
}

void QVL_LoggingScrollView::dropOldEntries() {
    const qsizetype limit = maximumEntryCount();
    if (qsizetype(m_entryLines.size()) <= limit) {
        return;
    }
    // With a limit of 1000, 990 entries in the log and 20 added, the 10 oldest go.
    const qsizetype count = qsizetype(m_entryLines.size()) - limit;
    removeOldestEntries(count);
    // These entries had reached the log, so they add to the total but not to the drops the note
    // reports.
    m_dropped += count;
}

// Every removal of counted entries comes through here. A count of 0 or less does nothing, and one
// too large removes all.
void QVL_LoggingScrollView::removeOldestEntries(qsizetype count) {
    count = std::min<qsizetype>(count, m_entryLines.size());
    if (count <= 0) {
        return;
    }
    // The sum of the line counts is the number of the first block to keep: removing two entries of
    // 1 and 2 lines gives 3, the fourth block, as numbering starts at 0.
    int lines = 0;
    for (qsizetype i = 0; i < count; ++i) {
        lines += m_entryLines.front();
        m_entryLines.pop_front();
    }
    // Grows by what m_entryLines shrinks, so appendedEntryCount() does not change and marks taken
    // earlier stay valid.
    m_removedEntries += count;
    QTextDocument *doc = m_textView->document();
    const QTextBlock firstKept = doc->findBlockByNumber(lines);
    // A reader scrolled up keeps the lines in view where they were: the view moves up by the
    // height taken away. A log at its end stays at its end.
    const bool atEnd = isAtEnd();
    QScrollBar *bar = m_textView->verticalScrollBar();
    // Position and height are read before the text is removed, since the layout and the bar's
    // range change with it.
    const int removedHeight = firstKept.isValid()
                                  ? int(doc->documentLayout()->blockBoundingRect(firstKept).top() -
                                        doc->documentLayout()->blockBoundingRect(doc->firstBlock()).top())
                                  : 0;
    const int oldValue = bar->value();
    QTextCursor cursor(doc);
    cursor.setPosition(0);
    // The selection runs to the start of the first kept block, so the line break before it goes
    // too. If no block is kept it runs to the last position, which is one less than
    // characterCount(), because that counts the closing separator.
    cursor.setPosition(firstKept.isValid() ? firstKept.position() : doc->characterCount() - 1,
                       QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    const QScopedValueRollback scrolling(m_scrollingItself, true);
    if (atEnd) {
        bar->setValue(bar->maximum());
    } else {
        // A bar at 500 with 120 pixels removed moves to 380; one at 50 stops at 0, as the lines in
        // view are gone.
        bar->setValue(std::max(0, oldValue - removedHeight));
    }
}

// Ends a hold. Entries are added and the view scrolled while painting is still off, so a single
// paint shows both.
void QVL_LoggingScrollView::releaseDrawing(bool now) {
    m_frameTimer->stop();
    appendPendingEntries();
    if (m_followPending) {
        scrollToEnd();
    }
    // Without a hold there is nothing to switch back on, though entries and scroll were still
    // dealt with.
    if (!m_drawingHeld) {
        return;
    }
    m_drawingHeld = false;
    setUpdatesEnabled(true); // asks for a paint of the whole view
    holdMirrorDrawing(false);
    // Paints before returning. A plain update request would wait for the event loop, which a long
    // run of entries keeps busy.
    if (now) {
        repaint();
    }
}

bool QVL_LoggingScrollView::eventFilter(QObject *watched, QEvent *event) {
    if (m_textView && watched == m_textView->viewport() && event->type() == QEvent::Paint) {
        // Restarted at every paint of the text, whatever caused it, as the frame time is counted
        // from the last one.
        m_lastDrawn.start();
        // A paint of the window can reach the text while entries wait; they are still undrawn.
        if (!m_drawingHeld) {
            m_undrawnSince.invalidate();
        }
    } else if (watched == m_findField && event->type() == QEvent::KeyPress &&
               static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
        hideFindBar();
        // Escape is consumed here, so it does not also act on something around the log, such as a
        // dialog. Paint events go on to the text view.
        return true;
    }
    return QFrame::eventFilter(watched, event);
}

void QVL_LoggingScrollView::scrollToEnd() {
    // The scroll happens now, so none is left waiting for the frame.
    m_followPending = false;
    QScrollBar *bar = m_textView->verticalScrollBar();
    const QScopedValueRollback scrolling(m_scrollingItself, true);
    bar->setValue(bar->maximum());
}

void QVL_LoggingScrollView::scrollToBeginning() {
    // Drops a waiting scroll to the end, which would otherwise undo this one at the next frame.
    m_followPending = false;
    QScrollBar *bar = m_textView->verticalScrollBar();
    const QScopedValueRollback scrolling(m_scrollingItself, true);
    bar->setValue(bar->minimum());
}

// Entries still held for the frame are not included; saveLog() appends them before it calls this.
// The raw text is used because toPlainText() would replace characters such as no-break spaces.
QString QVL_LoggingScrollView::text() const {
    return QVL_LogFormatter::plainText(m_textView->document()->toRawText());
}

qsizetype QVL_LoggingScrollView::entryCount() const {
    return qsizetype(m_entryLines.size());
}
qint64 QVL_LoggingScrollView::droppedEntryCount() const {
    return m_dropped;
}
qint64 QVL_LoggingScrollView::receivedEntryCount() const {
    return m_received;
}
// How many entries ever went into the document, notes included. It never falls, which makes it
// usable as a mark in time.
qint64 QVL_LoggingScrollView::appendedEntryCount() const {
    return m_removedEntries + qint64(m_entryLines.size());
}

void QVL_LoggingScrollView::clearText() {
    removeOldestEntries(qsizetype(m_entryLines.size()));
    // Whatever the accounting missed (text set from outside) goes too.
    if (!m_textView->document()->isEmpty()) {
        // Clearing the document is followed by setting the default font again from the current log
        // font.
        m_textView->document()->clear();
        m_textView->document()->setDefaultFont(logFont());
    }
}

// Say the mark is 140, and since then 5 entries came in and the limit removed the oldest, so that
// 45 are removed and 100 held. The total is 145, so 140 - 45 = 95 go and the 5 new ones stay. If
// the limit has already removed everything up to the mark, the difference is 0 or less and nothing
// happens.
void QVL_LoggingScrollView::clearEntriesBefore(qint64 mark) {
    appendPendingEntries();
    if (mark >= appendedEntryCount()) {
        clearText();
    } else {
        // Entries that came in after the mark (while the prompt was open) stay: nobody saw them.
        removeOldestEntries(qsizetype(mark - m_removedEntries));
    }
}

void QVL_LoggingScrollView::split() {
    QVL_SplitViewController *controller = QVL_SplitViewController::sharedSplitViewController();
    // The mirror's button splits nothing of its own: it removes the split of its log.
    controller->toggleSplitView(m_source ? m_source.data() : this);
    // Set after the toggle, so the tip names what the next click will do.
    m_splitButton->setToolTip(controller->isSplit()
                                  ? QVL_Localization::localizedString("Remove Log View Split")
                                  : QVL_Localization::localizedString("Split Log View"));
}

void QVL_LoggingScrollView::holdMirrorDrawing(bool hold) {
    if (m_mirror) {
        // Only the mirror's text is held; its buttons and scroller go on being painted.
        m_mirror->textView()->viewport()->setUpdatesEnabled(!hold);
    }
}

void QVL_LoggingScrollView::setMirror(QVL_LoggingScrollView *mirror) {
    // The old mirror is released before it is replaced. Otherwise nothing would switch its
    // painting on again, since releaseDrawing() reaches the current mirror only.
    if (m_mirror && m_drawingHeld) {
        holdMirrorDrawing(false);
    }
    m_mirror = mirror;
    if (m_mirror) {
        // The link back is what textOwner() and split() follow from a mirror to its log.
        m_mirror->m_source = this;
    }
    // A mirror that joins during a hold is held too, to match the release that follows.
    if (m_mirror && m_drawingHeld) {
        holdMirrorDrawing(true);
    }
}

// Gives out the live widget. Text put in through it has no line count and is not part of the entry
// accounting.
QTextEdit *QVL_LoggingScrollView::textView() const {
    return m_textView;
}
QTextDocument *QVL_LoggingScrollView::document() const {
    return m_textView->document();
}

// ---------------------------------------------------------------------------------------------
// Field accessors

bool QVL_LoggingScrollView::defaultLogEntryIncludesDateStamp() const {
    // The accessors from here on go through atomics or the settings lock, so they can be called
    // while the worker builds entries. A change applies to entries built afterwards.
    return m_fields->defaultLogEntryIncludesDateStamp.load();
}
void QVL_LoggingScrollView::setDefaultLogEntryIncludesDateStamp(bool value) {
    m_fields->defaultLogEntryIncludesDateStamp.store(value);
}
bool QVL_LoggingScrollView::highlightBackground() const {
    return m_fields->highlightBackground.load();
}
void QVL_LoggingScrollView::setHighlightBackground(bool value) {
    m_fields->highlightBackground.store(value);
}
bool QVL_LoggingScrollView::isMirror() const {
    return m_fields->isMirror.load();
}
void QVL_LoggingScrollView::setIsMirror(bool value) {
    m_fields->isMirror.store(value);
}
qint64 QVL_LoggingScrollView::tag() const {
    return m_fields->tag.load();
}
void QVL_LoggingScrollView::setTag(qint64 value) {
    m_fields->tag.store(value);
}

QFont QVL_LoggingScrollView::logFont() const {
    return m_fields->get(&Fields::logFont);
}
// Stores the font for entries built later. Those already in the document carry their own font and
// keep it.
void QVL_LoggingScrollView::setLogFont(const QFont &font) {
    m_fields->set(&Fields::logFont, font);
}
QString QVL_LoggingScrollView::identifier() const {
    return m_fields->get(&Fields::identifier);
}
void QVL_LoggingScrollView::setIdentifier(const QString &identifier) {
    m_fields->set(&Fields::identifier, identifier);
}

// None switches the key off, which is different from setting an empty string.
void QVL_LoggingScrollView::setHighlight1Key(const std::optional<QString> &key) {
    m_fields->set(&Fields::highlight1Key, key);
}
void QVL_LoggingScrollView::setHighlight2Key(const std::optional<QString> &key) {
    m_fields->set(&Fields::highlight2Key, key);
}
std::optional<QString> QVL_LoggingScrollView::highlight1Key() const {
    return m_fields->get(&Fields::highlight1Key);
}
std::optional<QString> QVL_LoggingScrollView::highlight2Key() const {
    return m_fields->get(&Fields::highlight2Key);
}

void QVL_LoggingScrollView::setHighlight1Color(const std::optional<QColor> &color) {
    m_fields->set(&Fields::highlight1Color, color);
}
void QVL_LoggingScrollView::setHighlight1ErrorColor(const std::optional<QColor> &color) {
    m_fields->set(&Fields::highlight1ErrorColor, color);
}
void QVL_LoggingScrollView::setHighlight2Color(const std::optional<QColor> &color) {
    m_fields->set(&Fields::highlight2Color, color);
}
void QVL_LoggingScrollView::setHighlight2ErrorColor(const std::optional<QColor> &color) {
    m_fields->set(&Fields::highlight2ErrorColor, color);
}
void QVL_LoggingScrollView::setHighlightErrorColor(const std::optional<QColor> &color) {
    m_fields->set(&Fields::highlightErrorColor, color);
}
std::optional<QColor> QVL_LoggingScrollView::highlight1Color() const {
    return m_fields->get(&Fields::highlight1Color);
}
std::optional<QColor> QVL_LoggingScrollView::highlight1ErrorColor() const {
    return m_fields->get(&Fields::highlight1ErrorColor);
}
std::optional<QColor> QVL_LoggingScrollView::highlight2Color() const {
    return m_fields->get(&Fields::highlight2Color);
}
std::optional<QColor> QVL_LoggingScrollView::highlight2ErrorColor() const {
    return m_fields->get(&Fields::highlight2ErrorColor);
}
std::optional<QColor> QVL_LoggingScrollView::highlightErrorColor() const {
    return m_fields->get(&Fields::highlightErrorColor);
}

void QVL_LoggingScrollView::setHighlight1ErrorKeys(const QStringList &keys) {
    m_fields->set(&Fields::highlight1ErrorKeys, keys);
}
void QVL_LoggingScrollView::setHighlight2ErrorKeys(const QStringList &keys) {
    m_fields->set(&Fields::highlight2ErrorKeys, keys);
}
void QVL_LoggingScrollView::setHighlightErrorKeys(const QStringList &keys) {
    m_fields->set(&Fields::highlightErrorKeys, keys);
}
QStringList QVL_LoggingScrollView::highlight1ErrorKeys() const {
    return m_fields->get(&Fields::highlight1ErrorKeys);
}
QStringList QVL_LoggingScrollView::highlight2ErrorKeys() const {
    return m_fields->get(&Fields::highlight2ErrorKeys);
}
QStringList QVL_LoggingScrollView::highlightErrorKeys() const {
    return m_fields->get(&Fields::highlightErrorKeys);
}

void QVL_LoggingScrollView::setDetectionColor(const std::optional<QColor> &color) {
    m_fields->set(&Fields::detectionColor, color);
}
std::optional<QColor> QVL_LoggingScrollView::detectionColor() const {
    return m_fields->get(&Fields::detectionColor);
}

void QVL_LoggingScrollView::setMaximumEntryCount(int count) {
    // Zero and negative limits become 1, so the newest entry is always kept.
    m_fields->maximumEntryCount.store(std::max(1, count));
    // The document may be changed on the view's own thread only. From another thread the new limit
    // is just stored and takes effect with the next append.
    if (QThread::currentThread() == thread()) {
        // Held entries go in first, so the limit is applied to old and new ones together and the
        // newest survive.
        appendPendingEntries();
        dropOldEntries();
    }
}
int QVL_LoggingScrollView::maximumEntryCount() const {
    return m_fields->maximumEntryCount.load();
}
