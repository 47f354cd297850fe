/*
 * Answers questions about a Qt event from its type and fields, without changing it or keeping
 * state. The functions that take a plain QEvent test its type before they cast it to a mouse or
 * key event, and that order must stay, since the cast itself checks nothing. The named-key tests
 * share one helper, and the double-click test builds on the click count.
 */
#include "QVL_NSEventAdditions.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>

namespace QVL_NSEventAdditions {

namespace {

bool held(const QInputEvent &event, Qt::KeyboardModifier modifier) {
    return event.modifiers().testFlag(modifier);
}

// Null for every event outside these four types, so callers test the pointer before they read a
// button.
const QMouseEvent *mouseEvent(const QEvent &event) {
    switch (event.type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
        return static_cast<const QMouseEvent *>(&event);
    default:
        return nullptr;
    }
}

// Modifiers are not looked at, so Shift with the key matches as well.
bool isKey(const QEvent &event, Qt::Key key) {
    return isKeyUpOrDown(event) && static_cast<const QKeyEvent &>(event).key() == key;
}

} // namespace

bool isShiftKeyDown(const QInputEvent &event) {
    return held(event, Qt::ShiftModifier);
}

bool isControlKeyDown(const QInputEvent &event) {
    return held(event, Qt::ControlModifier);
}

bool isOptionKeyDown(const QInputEvent &event) {
    return held(event, Qt::AltModifier);
}

bool isCommandKeyDown(const QInputEvent &event) {
    return held(event, Qt::MetaModifier);
}

bool isShiftKeyDown() {
    return QGuiApplication::keyboardModifiers().testFlag(Qt::ShiftModifier);
}

bool isControlKeyDown() {
    return QGuiApplication::keyboardModifiers().testFlag(Qt::ControlModifier);
}

bool isOptionKeyDown() {
    return QGuiApplication::keyboardModifiers().testFlag(Qt::AltModifier);
}

bool isCommandKeyDown() {
    return QGuiApplication::keyboardModifiers().testFlag(Qt::MetaModifier);
}

bool isMouseDown(const QEvent &event) {
    const QEvent::Type type = event.type();
    // Qt sends the double-click event in place of the second press, so a test for presses alone
    // would miss every second quick click.
    return (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) &&
           static_cast<const QMouseEvent &>(event).button() == Qt::LeftButton;
}

bool isMouseUp(const QEvent &event) {
    return event.type() == QEvent::MouseButtonRelease &&
           static_cast<const QMouseEvent &>(event).button() == Qt::LeftButton;
}

bool isMouseMoved(const QEvent &event) {
    // A move event's button() is always NoButton; what is held during the move is in buttons().
    return event.type() == QEvent::MouseMove &&
           static_cast<const QMouseEvent &>(event).buttons() == Qt::NoButton;
}

bool isMouseDragged(const QEvent &event) {
    // Other buttons may be held along with the left one. A move with only the right button held is
    // neither moved nor dragged.
    return event.type() == QEvent::MouseMove &&
           static_cast<const QMouseEvent &>(event).buttons().testFlag(Qt::LeftButton);
}

bool isKeyDown(const QEvent &event) {
    return event.type() == QEvent::KeyPress;
}

bool isKeyUp(const QEvent &event) {
    return event.type() == QEvent::KeyRelease;
}

bool isKeyUpOrDown(const QEvent &event) {
    return isKeyDown(event) || isKeyUp(event);
}

bool isScrollWheel(const QEvent &event) {
    return event.type() == QEvent::Wheel;
}

bool is3rdButtonClick(const QEvent &event) {
    const QMouseEvent *mouse = mouseEvent(event);
    // Moves never match, even with the middle button held, because their button() is NoButton.
    return mouse && mouse->button() == Qt::MiddleButton;
}

int clickCount(const QEvent &event) {
    // A quick double click arrives as press, release, double click, release and gives 1, 1, 2, 1,
    // so its last release does not count as a double click.
    switch (event.type()) {
    case QEvent::MouseButtonDblClick:
        return 2;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
        return 1;
    default:
        return 0;
    }
}

bool isDoubleClick(const QEvent &event) {
    return isDoubleClick(event, clickCount(event));
}

bool isDoubleClick(const QEvent &event, int clickCount) {
    // Moves are ruled out here because mouseEvent() lets them through, and zero because it is even
    // too. A widget's own counts of 2 and 4 pass, 1 and 3 do not.
    return mouseEvent(event) && event.type() != QEvent::MouseMove && clickCount > 0 && clickCount % 2 == 0;
}

bool isEscKeyPressed(const QEvent &event) {
    return isKey(event, Qt::Key_Escape);
}

bool isReturnKeyPressed(const QEvent &event) {
    return isKey(event, Qt::Key_Return);
}

bool isEnterKeyPressed(const QEvent &event) {
    return isKey(event, Qt::Key_Enter);
}

bool isSpaceKeyPressed(const QEvent &event) {
    return isKey(event, Qt::Key_Space);
}

bool isDeleteKeyPressed(const QEvent &event) {
    return isKey(event, Qt::Key_Backspace);
}

bool isforwardDeleteKeyPressed(const QEvent &event) {
    return isKey(event, Qt::Key_Delete);
}

bool isLeftArrowKeyPressed(const QEvent &event) {
    return isKey(event, Qt::Key_Left);
}

bool isRightArrowKeyPressed(const QEvent &event) {
    return isKey(event, Qt::Key_Right);
}

bool isDownArrowKeyPressed(const QEvent &event) {
    return isKey(event, Qt::Key_Down);
}

bool isUpArrowKeyPressed(const QEvent &event) {
    return isKey(event, Qt::Key_Up);
}

} // namespace QVL_NSEventAdditions
