#include "QVL_LoggingScrollView.h"

#include "QVL_ImageRegistry.h"
#include "QVL_LogEntryText.h"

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
#include <QTextBrowser>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

using namespace QVL_LoggingScrollViewNSStringAdditions;

namespace {

constexpr int kScrollerWidth = 11;
constexpr int kBorderWidth = 1;
constexpr int kTextInset = 3;
constexpr qint32 kArchiveMagic = 0x514c5356; // "QLSV"
constexpr qint32 kArchiveVersion = 1;
// An archive holds a handful of keys; anything far beyond that is not ours.
constexpr qint32 kArchiveMaxKeys = 256;
// Entries are on screen within one frame of their append, however fast they come.
constexpr qint64 kFrameMs = 16;

std::atomic<bool> g_threaded{false};
std::atomic<bool> g_useGlobalLock{false};

QMutex &sharedLock() {
    // Made on first use and never destroyed: a detached append may still hold it at exit.
    static QMutex *lock = new QMutex;
    return *lock;
}

const QStringList &defaultErrorKeys() {
    static const QStringList keys{QStringLiteral("error"), QStringLiteral("failure")};
    return keys;
}

QColor calibratedGrey(double white) {
    return QColor::fromRgbF(float(white), float(white), float(white), 1.0f);
}

// Draws at 1x and 2x into one icon. The drawings use a bottom-left origin, as they were designed.
template <typename Draw> QIcon drawnIcon(int width, int height, Draw draw) {
    QIcon icon;
    for (const int scale : {1, 2}) {
        QImage image(width * scale, height * scale, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.scale(scale, scale);
            painter.translate(0, height);
            painter.scale(1, -1);
            draw(painter);
        }
        QPixmap pixmap = QPixmap::fromImage(image);
        pixmap.setDevicePixelRatio(scale);
        icon.addPixmap(pixmap);
    }
    return icon;
}

QPen strokePen(const QColor &color, double width) {
    QPen pen(color, width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(4);
    return pen;
}

QString describe(const QVariant &object) {
    if (!object.isValid()) {
        return QString();
    }
    if (object.canConvert<QObject *>()) {
        // A control's string value is what it shows.
        if (const QObject *control = object.value<QObject *>()) {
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
    if (object.canConvert<QString>()) {
        return object.toString();
    }
    if (object.canConvert<QStringList>()) {
        return QLatin1Char('(') + object.toStringList().join(QStringLiteral(", ")) + QLatin1Char(')');
    }
    QString description;
    QDebug(&description).noquote() << object;
    return description.trimmed();
}

// Links that the text area makes clickable; cheap tests first, since most entries have none.
const QRegularExpression &linkPattern() {
    static const QRegularExpression pattern(
        QStringLiteral(R"((?:\b(?:https?|ftp)://|\bwww\.)[^\s<>"'()\[\]{}]*[^\s<>"'()\[\]{}.,;:!?])"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// String operations

namespace QVL_LoggingScrollViewNSStringAdditions {

bool QVL_LSV_isBlankString(const QString &string) {
    return string.isEmpty();
}

QString QVL_LSV_snrBatch(const QString &string, const QStringList &search, const QStringList &replace) {
    if (QVL_LSV_isBlankString(string)) {
        return string;
    }
    QString result = string;
    const qsizetype pairs = std::min(search.size(), replace.size());
    for (qsizetype i = 0; i < pairs; ++i) {
        if (!search.at(i).isEmpty()) {
            result.replace(search.at(i), replace.at(i), Qt::CaseSensitive);
        }
    }
    return result;
}

bool QVL_LSV_containsString(const QString &string, const QString &other, bool consideringCase) {
    if (other.isEmpty()) {
        return false;
    }
    return string.contains(other, consideringCase ? Qt::CaseSensitive : Qt::CaseInsensitive);
}

} // namespace QVL_LoggingScrollViewNSStringAdditions

// ---------------------------------------------------------------------------------------------
// Fields

struct QVL_LoggingScrollView::Fields {
    std::atomic<bool> defaultLogEntryIncludesDateStamp{true};
    std::atomic<bool> highlightBackground{true};
    std::atomic<bool> isMirror{false};
    std::atomic<qint64> tag{0};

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
};

// One entry made ready for the text store, off the widget.
struct QVL_LoggingScrollView::Built {
    QString text;
    QTextCharFormat format;
    struct Link {
        qsizetype start;
        qsizetype length;
        QString href;
    };
    std::vector<Link> links;
};

namespace {

// The rule fields of one append, read together.
struct Rules {
    std::optional<QString> key1, key2;
    std::optional<QColor> color1, error1, color2, error2, errorColor;
    QStringList errorKeys1, errorKeys2, errorKeys;
};

bool anyOccurs(const QString &entry, const QStringList &keys) {
    for (const QString &key : keys) {
        if (QVL_LSV_containsString(entry, key, false)) {
            return true;
        }
    }
    return false;
}

std::optional<QColor> chooseColor(const Rules &r, const QString &entry) {
    const auto occurs = [&entry](const std::optional<QString> &key) {
        return key.has_value() && QVL_LSV_containsString(entry, *key, false);
    };
    const auto rule = [&entry](const QStringList &errorKeys, const std::optional<QColor> &error,
                               const std::optional<QColor> &color) -> std::optional<QColor> {
        if (anyOccurs(entry, errorKeys) && error.has_value()) {
            return error;
        }
        return color;
    };
    std::optional<QColor> chosen;
    if (occurs(r.key1)) {
        chosen = rule(r.errorKeys1, r.error1, r.color1);
    } else if (occurs(r.key2)) {
        chosen = rule(r.errorKeys2, r.error2, r.color2);
    }
    if (!chosen.has_value() && anyOccurs(entry, r.errorKeys)) {
        chosen = r.errorColor;
    }
    return chosen;
}

Rules readRules(const auto &f) {
    const QMutexLocker locker(&f.lock);
    return Rules{f.highlight1Key,       f.highlight2Key,        f.highlight1Color,     f.highlight1ErrorColor,
                 f.highlight2Color,     f.highlight2ErrorColor, f.highlightErrorColor, f.highlight1ErrorKeys,
                 f.highlight2ErrorKeys, f.highlightErrorKeys};
}

} // namespace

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

QIcon QVL_LoggingScrollView::QVL_LogClearImage() {
    static const QIcon image = [] {
        QIcon icon = drawnIcon(11, 10, [](QPainter &p) {
            p.setPen(Qt::NoPen);
            p.setBrush(calibratedGrey(0.239));
            p.drawEllipse(QRectF(1, 0.5, 9, 9));
            QPainterPath cross;
            cross.moveTo(3, 7.5);
            cross.lineTo(8, 2.5);
            cross.moveTo(3, 2.5);
            cross.lineTo(8, 7.5);
            p.strokePath(cross, strokePen(calibratedGrey(1.0), 1.25));
        });
        QVL_ImageRegistry::setImage(QStringLiteral("button_Log_Clear"), icon);
        return icon;
    }();
    return image;
}

QIcon QVL_LoggingScrollView::QVL_LogSaveImage() {
    static const QIcon image = [] {
        QIcon icon = drawnIcon(11, 10, [](QPainter &p) {
            const QColor dark = calibratedGrey(0.239);
            QPainterPath page;
            page.moveTo(2.25, 1);
            page.lineTo(8.75, 1);
            page.lineTo(8.75, 6.09);
            page.lineTo(5.69, 9);
            page.lineTo(2.25, 9);
            page.lineTo(2.25, 1);
            page.closeSubpath();
            p.fillPath(page, calibratedGrey(0.97));
            p.strokePath(page, strokePen(dark, 0.75));

            QPainterPath fold;
            fold.moveTo(5.69, 9);
            fold.lineTo(5.69, 6.09);
            fold.lineTo(8.75, 6.09);
            p.strokePath(fold, strokePen(dark, 0.75));

            QPainterPath arrow;
            arrow.moveTo(7.35, 4.62);
            arrow.lineTo(3.65, 4.62);
            arrow.lineTo(5.5, 2.2);
            arrow.lineTo(7.35, 4.62);
            arrow.closeSubpath();
            p.fillPath(arrow, dark);
        });
        QVL_ImageRegistry::setImage(QStringLiteral("button_Log_Save"), icon);
        return icon;
    }();
    return image;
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
    , m_fields(std::make_shared<Fields>()) {
    static std::once_flag imagesMade;
    std::call_once(imagesMade, [] {
        (void)QVL_LogClearImage();
        (void)QVL_LogSaveImage();
    });
    commonInit();
}

QVL_LoggingScrollView::~QVL_LoggingScrollView() = default;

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

    if (!m_frameTimer) {
        m_frameTimer = new QTimer(this);
        m_frameTimer->setSingleShot(true);
        m_frameTimer->setTimerType(Qt::PreciseTimer);
        connect(m_frameTimer, &QTimer::timeout, this, [this] { releaseDrawing(false); });
    }

    f.isMirror.store(false);
    {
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
    button->setFocusPolicy(Qt::NoFocus);
    button->setToolTip(toolTip);
    // Clear, save and split come with their actions; until then nothing pretends to do them.
    button->setEnabled(false);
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
                               QCoreApplication::translate("ui", "Split Log View"));
    m_splitButton->setObjectName(QStringLiteral("splitButton"));
    // Borderless: the grey bar is the whole button.
    m_splitButton->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0; }"));
}

void QVL_LoggingScrollView::makeClearButton() {
    if (m_clearButton) {
        return;
    }
    m_clearButton =
        makeButton(this, QSize(12, 16), QVL_ImageRegistry::imageNamed(QStringLiteral("button_Log_Clear")),
                   true, QCoreApplication::translate("ui", "Clear Log"));
    m_clearButton->setObjectName(QStringLiteral("clearButton"));
    m_clearButton->setIconSize(QSize(11, 10));
}

void QVL_LoggingScrollView::makeSaveButton() {
    if (m_saveButton) {
        return;
    }
    m_saveButton =
        makeButton(this, QSize(12, 16), QVL_ImageRegistry::imageNamed(QStringLiteral("button_Log_Save")),
                   true, QCoreApplication::translate("ui", "Save Log..."));
    m_saveButton->setObjectName(QStringLiteral("saveButton"));
    m_saveButton->setIconSize(QSize(11, 10));
}

void QVL_LoggingScrollView::makeTextView() {
    if (m_textView) {
        return;
    }
    // A browser only for its link signal: it never navigates, links open outside.
    auto *view = new QTextBrowser(this);
    view->setObjectName(QStringLiteral("textView"));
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
    view->viewport()->installEventFilter(this);
    m_textView = view;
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
        if (!m_scrollingItself) {
            m_followPending = false;
        }
    });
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
    m_findField->setPlaceholderText(QCoreApplication::translate("ui", "Find"));
    m_findField->setClearButtonEnabled(true);
    m_findField->installEventFilter(this);
    auto *previous = new QToolButton(m_findBar);
    previous->setArrowType(Qt::LeftArrow);
    previous->setToolTip(QCoreApplication::translate("ui", "Previous"));
    auto *next = new QToolButton(m_findBar);
    next->setArrowType(Qt::RightArrow);
    next->setToolTip(QCoreApplication::translate("ui", "Next"));
    auto *done = new QToolButton(m_findBar);
    done->setText(QCoreApplication::translate("ui", "Done"));
    layout->addWidget(m_findField, 1);
    layout->addWidget(previous);
    layout->addWidget(next);
    layout->addWidget(done);
    connect(m_findField, &QLineEdit::returnPressed, this,
            [this] { findNext(QApplication::keyboardModifiers().testFlag(Qt::ShiftModifier)); });
    connect(previous, &QToolButton::clicked, this, [this] { findNext(true); });
    connect(next, &QToolButton::clicked, this, [this] { findNext(false); });
    connect(done, &QToolButton::clicked, this, &QVL_LoggingScrollView::hideFindBar);
    m_findBar->hide();

    auto *shortcut = new QShortcut(QKeySequence::Find, this);
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(shortcut, &QShortcut::activated, this, &QVL_LoggingScrollView::showFindBar);
}

void QVL_LoggingScrollView::showFindBar() {
    m_findBar->show();
    tile();
    m_findField->setFocus(Qt::ShortcutFocusReason);
    m_findField->selectAll();
}

void QVL_LoggingScrollView::hideFindBar() {
    const bool hadFocus = m_findBar->isAncestorOf(QApplication::focusWidget());
    m_findBar->hide();
    tile();
    if (hadFocus) {
        m_textView->setFocus(Qt::OtherFocusReason);
    }
}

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

void QVL_LoggingScrollView::tile() {
    if (!m_textView || !m_scroller || !m_findBar) {
        return;
    }
    // The base layout: find bar on top, text beside a full-height scroller.
    const QRect inside = contentsRect();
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
        const int taken = save.y() + m_saveButton->height() - 3 - findHeight;
        scroller.setTop(scroller.top() + taken);
        scroller.setHeight(std::max(0, bodyHeight - taken));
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
    logEntry(describe(object), defaultLogEntryIncludesDateStamp());
}

void QVL_LoggingScrollView::logEntry(const QString &text, bool withDateStamp) {
    if (!isThreaded()) {
        // Queued even from the main thread, so that every entry lands in call order.
        QMetaObject::invokeMethod(
            this, [this, text, withDateStamp] { logEntryThreaded(text, withDateStamp); },
            Qt::QueuedConnection);
        return;
    }
    // Threaded: the entry is built on a thread of its own, which keeps the fields alive. The text
    // store is only ever touched on the main thread, so the finished entry is queued there; the
    // shared lock is never held while waiting for the main thread, which therefore cannot deadlock.
    std::thread([fields = m_fields, guard = QPointer<QVL_LoggingScrollView>(this), text, withDateStamp] {
        Built built;
        if (useGlobalLock()) {
            const QMutexLocker locker(&sharedLock());
            built = buildEntry(*fields, text, withDateStamp);
        } else {
            built = buildEntry(*fields, text, withDateStamp);
        }
        if (QCoreApplication *app = QCoreApplication::instance()) {
            QMetaObject::invokeMethod(
                app,
                [guard, built = std::move(built)] {
                    if (guard) {
                        guard->appendBuilt(built, false);
                    }
                },
                Qt::QueuedConnection);
        }
    }).detach();
}

QVL_LoggingScrollView::Built QVL_LoggingScrollView::buildEntry(const Fields &fields, const QString &text,
                                                               bool withDateStamp) {
    Built built;
    built.text = QVL_LogEntryText::entryTextNow(text, withDateStamp);

    QFont font;
    {
        const QMutexLocker locker(&fields.lock);
        font = fields.logFont;
    }
    built.format.setFont(font);
    const std::optional<QColor> color = chooseColor(readRules(fields), built.text);
    if (color.has_value()) {
        if (fields.highlightBackground.load()) {
            built.format.setBackground(*color);
        } else {
            built.format.setForeground(*color);
        }
    }

    if (built.text.contains(QLatin1String("://")) ||
        built.text.contains(QLatin1String("www."), Qt::CaseInsensitive)) {
        auto it = linkPattern().globalMatch(built.text);
        while (it.hasNext()) {
            const QRegularExpressionMatch match = it.next();
            QString href = match.captured();
            if (!href.contains(QLatin1String("://"))) {
                href.prepend(QLatin1String("http://"));
            }
            built.links.push_back({match.capturedStart(), match.capturedLength(), href});
        }
    }
    return built;
}

std::optional<QColor> QVL_LoggingScrollView::highlightColorForEntry(const QString &entry) const {
    return chooseColor(readRules(*m_fields), entry);
}

void QVL_LoggingScrollView::logEntryThreaded(const QString &text, bool withDateStamp) {
    std::optional<QMutexLocker<QMutex>> locker;
    if (useGlobalLock()) {
        locker.emplace(&sharedLock());
    }
    const Built built = buildEntry(*m_fields, text, withDateStamp);
    // Measured before the append: a view showing its last line keeps showing it.
    const bool followEnd = !isMirror() && isAtEnd();
    appendBuilt(built, followEnd);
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

void QVL_LoggingScrollView::insertBuilt(const Built &built) {
    QString stored = built.text;
    storedForm(stored);

    if (built.links.empty()) {
        m_endCursor.insertText(stored, built.format);
        return;
    }
    qsizetype done = 0;
    for (const Built::Link &link : built.links) {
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
void QVL_LoggingScrollView::appendBuilt(const Built &built, bool followEnd) {
    const bool follow = followEnd && !isThreaded();
    if (m_drawingHeld) {
        m_pending.push_back(built);
        m_followPending = m_followPending || follow;
        if (!m_undrawnSince.isValid() || m_undrawnSince.elapsed() >= kFrameMs) {
            // A long queue of entries keeps the event loop from its timers: the frame is due now.
            releaseDrawing(true);
        }
        return;
    }
    const bool recentlyDrawn = m_lastDrawn.isValid() && m_lastDrawn.elapsed() < kFrameMs;
    const bool undrawn = m_undrawnSince.isValid();
    if (isVisible() && (recentlyDrawn || undrawn)) {
        m_drawingHeld = true;
        setUpdatesEnabled(false);
        if (!undrawn) {
            m_undrawnSince.start();
        }
        m_pending.push_back(built);
        m_followPending = m_followPending || follow;
        m_frameTimer->start(int(std::clamp<qint64>(kFrameMs - m_undrawnSince.elapsed(), 0, kFrameMs)));
        return;
    }
    m_endCursor.movePosition(QTextCursor::End);
    insertBuilt(built);
    if (follow) {
        scrollToEnd();
    }
    if (isVisible()) {
        m_undrawnSince.start();
    }
}

void QVL_LoggingScrollView::appendPendingEntries() {
    if (m_pending.empty()) {
        return;
    }
    m_endCursor.movePosition(QTextCursor::End);
    m_endCursor.beginEditBlock();
    for (const Built &built : m_pending) {
        insertBuilt(built);
    }
    m_endCursor.endEditBlock();
    m_pending.clear();
}

void QVL_LoggingScrollView::releaseDrawing(bool now) {
    m_frameTimer->stop();
    appendPendingEntries();
    if (m_followPending) {
        scrollToEnd();
    }
    if (!m_drawingHeld) {
        return;
    }
    m_drawingHeld = false;
    setUpdatesEnabled(true); // asks for a paint of the whole view
    if (now) {
        repaint();
    }
}

bool QVL_LoggingScrollView::eventFilter(QObject *watched, QEvent *event) {
    if (m_textView && watched == m_textView->viewport() && event->type() == QEvent::Paint) {
        m_lastDrawn.start();
        // A paint of the window can reach the text while entries wait; they are still undrawn.
        if (!m_drawingHeld) {
            m_undrawnSince.invalidate();
        }
    } else if (watched == m_findField && event->type() == QEvent::KeyPress &&
               static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
        hideFindBar();
        return true;
    }
    return QFrame::eventFilter(watched, event);
}

void QVL_LoggingScrollView::scrollToEnd() {
    m_followPending = false;
    QScrollBar *bar = m_textView->verticalScrollBar();
    const QScopedValueRollback scrolling(m_scrollingItself, true);
    bar->setValue(bar->maximum());
}

void QVL_LoggingScrollView::scrollToBeginning() {
    m_followPending = false;
    QScrollBar *bar = m_textView->verticalScrollBar();
    const QScopedValueRollback scrolling(m_scrollingItself, true);
    bar->setValue(bar->minimum());
}

// The text store turns a carriage return into a paragraph break of its own, so SIP's CR LF line
// ends would show every header line followed by an empty one. A CR before a LF is kept as an
// invisible zero-width character, a lone CR as a line separator (the same line break it makes on
// a terminal-less display); both keep the character count, and text() gives the CR back.
void QVL_LoggingScrollView::storedForm(QString &text) {
    const qsizetype length = text.size();
    QChar *chars = text.data();
    for (qsizetype i = 0; i < length; ++i) {
        if (chars[i] == QLatin1Char('\r'))
            chars[i] = (i + 1 < length && chars[i + 1] == QLatin1Char('\n')) ? crBeforeLineFeed
                                                                             : QChar(QChar::LineSeparator);
    }
}

QString QVL_LoggingScrollView::text() const {
    QString raw = m_textView->document()->toRawText();
    const qsizetype length = raw.size();
    QChar *chars = raw.data();
    for (qsizetype i = 0; i < length; ++i) {
        if (chars[i] == QChar::ParagraphSeparator) {
            chars[i] = QLatin1Char('\n');
        } else if (chars[i] == QChar::LineSeparator) {
            chars[i] = QLatin1Char('\r');
        } else if (chars[i] == crBeforeLineFeed && i + 1 < length &&
                   chars[i + 1] == QChar::ParagraphSeparator) {
            chars[i] = QLatin1Char('\r');
        }
    }
    return raw;
}

QTextEdit *QVL_LoggingScrollView::textView() const {
    return m_textView;
}
QTextDocument *QVL_LoggingScrollView::document() const {
    return m_textView->document();
}

// ---------------------------------------------------------------------------------------------
// Field accessors

bool QVL_LoggingScrollView::defaultLogEntryIncludesDateStamp() const {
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
void QVL_LoggingScrollView::setLogFont(const QFont &font) {
    m_fields->set(&Fields::logFont, font);
}
QString QVL_LoggingScrollView::identifier() const {
    return m_fields->get(&Fields::identifier);
}
void QVL_LoggingScrollView::setIdentifier(const QString &identifier) {
    m_fields->set(&Fields::identifier, identifier);
}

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

// ---------------------------------------------------------------------------------------------
// Archiving

namespace {

QVariant optionalValue(const std::optional<QString> &value) {
    return value ? QVariant(*value) : QVariant();
}
QVariant optionalValue(const std::optional<QColor> &value) {
    return value ? QVariant(*value) : QVariant();
}

std::optional<QString> stringOrNone(const QVariant &value) {
    if (value.typeId() == QMetaType::QString) {
        return value.toString();
    }
    return std::nullopt;
}
std::optional<QColor> colorOrNone(const QVariant &value) {
    if (value.typeId() == QMetaType::QColor) {
        const QColor color = value.value<QColor>();
        if (color.isValid()) {
            return color;
        }
    }
    return std::nullopt;
}
// A list that is missing or of another type is none; an empty list never matches, which is what
// none means for a key list.
QStringList listOrEmpty(const QVariant &value) {
    return value.typeId() == QMetaType::QStringList ? value.toStringList() : QStringList();
}

} // namespace

void QVL_LoggingScrollView::encodeWithCoder(QDataStream &coder) const {
    const QList<QPair<QString, QVariant>> pairs{
        {QStringLiteral("tag"), QVariant::fromValue<qint64>(tag())},
        {QStringLiteral("identifier"), identifier()},
        {QStringLiteral("highlight1Key"), optionalValue(highlight1Key())},
        {QStringLiteral("highlight1Color"), optionalValue(highlight1Color())},
        {QStringLiteral("highlight1ErrorKeys"), highlight1ErrorKeys()},
        {QStringLiteral("highlight1ErrorColor"), optionalValue(highlight1ErrorColor())},
        {QStringLiteral("highlight2Key"), optionalValue(highlight2Key())},
        {QStringLiteral("highlight2Color"), optionalValue(highlight2Color())},
        {QStringLiteral("highlight2ErrorKeys"), highlight2ErrorKeys()},
        {QStringLiteral("highlight2ErrorColor"), optionalValue(highlight2ErrorColor())},
        {QStringLiteral("highlightErrorKeys"), highlightErrorKeys()},
        {QStringLiteral("highlightErrorColor"), optionalValue(highlightErrorColor())},
        {QStringLiteral("defaultLogEntryIncludesDateStamp"), defaultLogEntryIncludesDateStamp()},
    };
    coder << kArchiveMagic << kArchiveVersion << qint32(pairs.size());
    for (const auto &[key, value] : pairs) {
        coder << key << value;
    }
}

QVL_LoggingScrollView *QVL_LoggingScrollView::initWithCoder(QDataStream &coder, QWidget *parent) {
    qint32 magic = 0;
    qint32 version = 0;
    qint32 count = 0;
    coder >> magic >> version >> count;
    if (coder.status() != QDataStream::Ok || magic != kArchiveMagic || version < 1 || count < 0 ||
        count > kArchiveMaxKeys) {
        return nullptr;
    }
    QHash<QString, QVariant> values;
    for (qint32 i = 0; i < count; ++i) {
        QString key;
        QVariant value;
        coder >> key >> value;
        if (coder.status() != QDataStream::Ok) {
            // A cut or damaged archive keeps the header's promise only as far as it was read.
            values.clear();
            break;
        }
        values.insert(key, value);
    }

    auto *view = new QVL_LoggingScrollView(parent);
    if (!values.contains(QStringLiteral("tag"))) {
        return view;
    }
    const auto v = [&values](const char *key) { return values.value(QString::fromLatin1(key)); };
    view->setTag(v("tag").toLongLong());
    view->setIdentifier(v("identifier").toString());
    view->setHighlight1Key(stringOrNone(v("highlight1Key")));
    view->setHighlight1Color(colorOrNone(v("highlight1Color")));
    view->setHighlight1ErrorKeys(listOrEmpty(v("highlight1ErrorKeys")));
    view->setHighlight1ErrorColor(colorOrNone(v("highlight1ErrorColor")));
    view->setHighlight2Key(stringOrNone(v("highlight2Key")));
    view->setHighlight2Color(colorOrNone(v("highlight2Color")));
    view->setHighlight2ErrorKeys(listOrEmpty(v("highlight2ErrorKeys")));
    view->setHighlight2ErrorColor(colorOrNone(v("highlight2ErrorColor")));
    view->setHighlightErrorKeys(listOrEmpty(v("highlightErrorKeys")));
    view->setHighlightErrorColor(colorOrNone(v("highlightErrorColor")));
    view->setDefaultLogEntryIncludesDateStamp(v("defaultLogEntryIncludesDateStamp").toBool());
    return view;
}
