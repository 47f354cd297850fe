#pragma once

class QEvent;
class QInputEvent;

// Yes/no questions about input events. Keys are compared by Qt key values, whatever the keyboard
// layout or hardware codes; mouse buttons by Qt buttons (left, right, middle). Modifier keys come
// from the event itself, never from a query of the keyboard, which is stale on Wayland: Alt
// stands for Option, and the Super ("Windows") key, Qt's Meta, for Command, since Control is a
// key of its own here.
namespace QVL_NSEventAdditions {

// The modifier held down when the event happened.
[[nodiscard]] bool isShiftKeyDown(const QInputEvent &event);
[[nodiscard]] bool isControlKeyDown(const QInputEvent &event);
[[nodiscard]] bool isOptionKeyDown(const QInputEvent &event);
[[nodiscard]] bool isCommandKeyDown(const QInputEvent &event);
// The same for the last input event the application has received (Qt keeps it from the events).
[[nodiscard]] bool isShiftKeyDown();
[[nodiscard]] bool isControlKeyDown();
[[nodiscard]] bool isOptionKeyDown();
[[nodiscard]] bool isCommandKeyDown();

// The left button pressed (a double click's second press included) or released.
[[nodiscard]] bool isMouseDown(const QEvent &event);
[[nodiscard]] bool isMouseUp(const QEvent &event);
// The mouse moved with no button held; with the left button held.
[[nodiscard]] bool isMouseMoved(const QEvent &event);
[[nodiscard]] bool isMouseDragged(const QEvent &event);
[[nodiscard]] bool isKeyDown(const QEvent &event);
[[nodiscard]] bool isKeyUp(const QEvent &event);
[[nodiscard]] bool isKeyUpOrDown(const QEvent &event);
[[nodiscard]] bool isScrollWheel(const QEvent &event);
// A mouse event of the middle button.
[[nodiscard]] bool is3rdButtonClick(const QEvent &event);

// The clicks in a row that a mouse event ends: 2 for Qt's double-click event, 1 for other presses
// and releases, 0 for every other event.
[[nodiscard]] int clickCount(const QEvent &event);
// A mouse press, release or double click whose click count is even and not zero. Qt reports no
// click counts beyond two; a widget that counts its own clicks passes its count to the second form.
[[nodiscard]] bool isDoubleClick(const QEvent &event);
[[nodiscard]] bool isDoubleClick(const QEvent &event, int clickCount);

// A press or release (auto-repeated ones included) of the key.
[[nodiscard]] bool isEscKeyPressed(const QEvent &event);
[[nodiscard]] bool isReturnKeyPressed(const QEvent &event);
// The keypad's Enter key.
[[nodiscard]] bool isEnterKeyPressed(const QEvent &event);
[[nodiscard]] bool isSpaceKeyPressed(const QEvent &event);
// Backspace, the key that deletes backwards.
[[nodiscard]] bool isDeleteKeyPressed(const QEvent &event);
// Delete, the key that deletes forwards.
[[nodiscard]] bool isforwardDeleteKeyPressed(const QEvent &event);
[[nodiscard]] bool isLeftArrowKeyPressed(const QEvent &event);
[[nodiscard]] bool isRightArrowKeyPressed(const QEvent &event);
[[nodiscard]] bool isDownArrowKeyPressed(const QEvent &event);
[[nodiscard]] bool isUpArrowKeyPressed(const QEvent &event);

} // namespace QVL_NSEventAdditions
