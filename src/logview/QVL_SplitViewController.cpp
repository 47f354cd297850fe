/*
 * Shows one log in two panes by putting a splitter where the log stood and moving the log into it,
 * below a new view set to the same text document. Removing the split reverses this: the log goes
 * back to the splitter's place before the splitter is deleted. Around both moves the waiting
 * entries are appended, the log's place is noted, and that place is restored once the layout has
 * settled. The panes are held in guarded pointers, so a window destroyed while split leaves them
 * null and the controller ready for another split.
 */
#include "QVL_SplitViewController.h"

#include "QVL_Localization.h"
#include "QVL_LoggingScrollView.h"

#include <QEvent>
#include <QLayout>
#include <QScrollBar>
#include <QSplitter>
#include <QTextEdit>
#include <QToolButton>

namespace {

// Where a pane stands, to be shown again after the panes moved: at the end (and then it follows
// it), around the user's selection, or at its scroll position.
struct Place {
    bool atEnd = false;
    bool hasSelection = false;
    int value = 0;
};

Place placeOf(const QVL_LoggingScrollView *view) {
    return Place{view->isAtEnd(), view->textView()->textCursor().hasSelection(),
                 view->textView()->verticalScrollBar()->value()};
}

// The selection is tested first: a pane that was at the end but has selected text is brought to
// its cursor, not to the end. Call this after the layout has settled, since the scroll range
// depends on the pane's size.
void restore(QVL_LoggingScrollView *view, const Place &place) {
    if (place.hasSelection)
        view->textView()->ensureCursorVisible();
    else if (place.atEnd)
        view->scrollToEnd();
    else
        view->textView()->verticalScrollBar()->setValue(place.value);
}

// Puts `to` where `from` stands: in its layout, at the same place, or at its geometry.
void swapWidgets(QWidget *from, QWidget *to) {
    QWidget *parent = from->parentWidget();
    if (parent && parent->layout() && parent->layout()->indexOf(from) >= 0) {
        // replaceWidget() hands back the old layout item, which the caller owns. Deleting it
        // leaves the widget `from` alive.
        delete parent->layout()->replaceWidget(from, to);
    } else if (auto *splitter = qobject_cast<QSplitter *>(parent)) {
        splitter->replaceWidget(splitter->indexOf(from), to);
    } else {
        to->setParent(parent);
        to->setGeometry(from->geometry());
    }
    // Giving a widget a new parent hides it, so it has to be shown again.
    to->show();
}

} // namespace

// Created on the first call and kept for the rest of the run.
QVL_SplitViewController *QVL_SplitViewController::sharedSplitViewController() {
    static QVL_SplitViewController *controller = new QVL_SplitViewController;
    return controller;
}

// Turns false by itself when either the log or the splitter is destroyed. The mirror is not part
// of the test, so code that needs it checks it separately.
bool QVL_SplitViewController::isSplit() const {
    return !m_loggingScrollView.isNull() && !m_splitView.isNull();
}

void QVL_SplitViewController::toggleSplitView(QVL_LoggingScrollView *view) {
    // With a split showing, the view passed in is ignored: a call for another log only removes the
    // split, and a second call is needed to split that log.
    if (isSplit()) {
        removeSplitView();
        return;
    }
    m_loggingScrollView = view;
    addSplitView();
}

void QVL_SplitViewController::addSplitView() {
    QVL_LoggingScrollView *log = m_loggingScrollView;
    if (!log)
        return;
    // Appended before the place is read, so that the place refers to the full text.
    log->appendPendingEntries();
    const Place place = placeOf(log);

    auto *splitter = new QSplitter(Qt::Vertical);
    splitter->setObjectName(QStringLiteral("logSplitView"));
    splitter->setChildrenCollapsible(false);
    splitter->installEventFilter(this);
    // Set before the swap, because the event filter recognises the splitter by this pointer and
    // the swap can already resize it.
    m_splitView = splitter;
    swapWidgets(log, splitter);

    auto *mirror = new QVL_LoggingScrollView;
    mirror->setObjectName(QStringLiteral("mirrorLogView"));
    mirror->setIsMirror(true);
    mirror->setLogFont(log->logFont());
    mirror->setHighlight1Key(log->highlight1Key());
    mirror->setHighlight1Color(log->highlight1Color());
    mirror->setHighlight1ErrorKeys(log->highlight1ErrorKeys());
    mirror->setHighlight1ErrorColor(log->highlight1ErrorColor());
    mirror->setHighlight2Key(log->highlight2Key());
    mirror->setHighlight2Color(log->highlight2Color());
    mirror->setHighlight2ErrorKeys(log->highlight2ErrorKeys());
    mirror->setHighlight2ErrorColor(log->highlight2ErrorColor());
    mirror->setHighlightErrorKeys(log->highlightErrorKeys());
    mirror->setHighlightErrorColor(log->highlightErrorColor());
    mirror->setDetectionColor(log->detectionColor());
    // Clearing from either pane asks under the same key.
    mirror->setIdentifier(log->identifier());
    // Both text views now edit and draw one document, so entries reach the mirror without being
    // copied. QTextEdit does not take ownership of a document set this way.
    mirror->textView()->setDocument(log->document());
    mirror->textView()->setCurrentCharFormat(log->textView()->currentCharFormat());
    m_mirrorLoggingScrollView = mirror;
    log->setMirror(mirror);

    // The order of adding is the order on screen: mirror on top, log below. addWidget() also makes
    // the splitter the log's parent.
    splitter->addWidget(mirror);
    splitter->addWidget(log);
    log->show();
    // The layouts are run now rather than on the next event loop pass, because the splitter's
    // height is needed just below.
    if (QWidget *top = splitter->window())
        if (top->layout())
            top->layout()->activate();
    if (splitter->parentWidget() && splitter->parentWidget()->layout())
        splitter->parentWidget()->layout()->activate();
    // For a height of 405 and a handle of 5, each pane gets 200.
    const int half = std::max(0, splitter->height() - splitter->handleWidth()) / 2;
    splitter->setSizes({half, half});
    updateMinimumHeights();

    restore(log, place);
    // The mirror starts where the log is, then stays where the user takes it.
    if (place.hasSelection) {
        // The cursor can be handed over with its selection because both views share the document
        // it belongs to.
        mirror->textView()->setTextCursor(log->textView()->textCursor());
        mirror->textView()->ensureCursorVisible();
    } else if (place.atEnd) {
        mirror->textView()->verticalScrollBar()->setValue(mirror->textView()->verticalScrollBar()->maximum());
    } else {
        mirror->textView()->verticalScrollBar()->setValue(place.value);
    }

    const QString remove = QVL_Localization::localizedString("Remove Log View Split");
    log->splitButton()->setToolTip(remove);
    mirror->splitButton()->setToolTip(remove);
}

void QVL_SplitViewController::removeSplitView() {
    QWidget *splitter = m_splitView;
    QVL_LoggingScrollView *log = m_loggingScrollView;
    QVL_LoggingScrollView *mirror = m_mirrorLoggingScrollView;
    if (log) {
        // Same order as when splitting: entries first, then the place, then the move.
        log->appendPendingEntries();
        const Place place = placeOf(log);
        log->setMirror(nullptr);
        // The log must leave the splitter before the splitter is deleted, since a widget deletes
        // its children with it.
        if (splitter)
            swapWidgets(splitter, log);
        if (QWidget *parent = log->parentWidget(); parent && parent->layout())
            parent->layout()->activate();
        restore(log, place);
        log->splitButton()->setToolTip(QVL_Localization::localizedString("Split Log View"));
    }
    // Either pane's button may be the one being clicked: the mirror and the split view go once
    // the click is over.
    if (mirror) {
        mirror->hide();
        mirror->deleteLater();
    }
    if (splitter) {
        splitter->hide();
        splitter->deleteLater();
    }
    // Cleared at once although the deletions are still to come, so isSplit() is already false when
    // this returns.
    m_mirrorLoggingScrollView = nullptr;
    m_splitView = nullptr;
    m_loggingScrollView = nullptr;
}

bool QVL_SplitViewController::clear(qint64 mark) {
    if (!isSplit() || !m_mirrorLoggingScrollView)
        return false;
    // One removal empties both panes, as they share the document. With 125 entries ever appended
    // and a mark of 120, the last 5 stay. The scrolling comes afterwards, when the text has its
    // new length.
    m_loggingScrollView->clearEntriesBefore(mark);
    m_loggingScrollView->scrollToBeginning();
    m_mirrorLoggingScrollView->scrollToBeginning();
    return true;
}

// A widget already has its new height when its resize event arrives, so the minimums are worked
// out from the current size. The event is passed on, and the splitter still lays out its panes.
bool QVL_SplitViewController::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::Resize && watched == static_cast<QObject *>(m_splitView.data()))
        updateMinimumHeights();
    return QObject::eventFilter(watched, event);
}

void QVL_SplitViewController::updateMinimumHeights() {
    QSplitter *split = splitView();
    if (!split)
        return;
    const int room = std::max(0, split->height() - split->handleWidth());
    // With 400 pixels of room the minimum is 80; with 100 it falls to 50, so the two minimums
    // together never exceed the room.
    const int minimum = std::min(kMinimumPaneHeight, room / 2);
    for (int i = 0; i < split->count(); ++i)
        split->widget(i)->setMinimumHeight(minimum);
}
