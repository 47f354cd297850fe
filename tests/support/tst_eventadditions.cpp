/*
 * Builds mouse, key and wheel events by hand and checks what the event predicates answer for them.
 * Three small factories return owned events, and the tests pass them by reference, so most checks
 * need no window and no event delivery. In the table-driven tests a _data slot fills the rows
 * first, and QTestLib then runs the slot of the same name once per row. The last test differs: the
 * modifier calls without an argument depend on state kept by the application, so it shows a window
 * and sends key events to it.
 */
#include "QVL_NSEventAdditions.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTest>
#include <QWheelEvent>

#include <memory>

using namespace QVL_NSEventAdditions;

namespace {

// The buttons argument is the state after the event, as Qt reports it: a press includes its own
// button, a release no longer does. Callers have to keep to this, because the move and drag events
// in kinds() differ in nothing else.
std::unique_ptr<QMouseEvent> mouse(QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons buttons = {},
                                   Qt::KeyboardModifiers modifiers = {}) {
    const QPointF at(5, 5);
    return std::make_unique<QMouseEvent>(type, at, at, button, buttons, modifiers);
}

std::unique_ptr<QKeyEvent> key(QEvent::Type type, int k, Qt::KeyboardModifiers modifiers = {}) {
    return std::make_unique<QKeyEvent>(type, k, modifiers);
}

std::unique_ptr<QWheelEvent> wheel() {
    return std::make_unique<QWheelEvent>(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, 120), Qt::NoButton,
                                         Qt::NoModifier, Qt::NoScrollPhase, false);
}

} // namespace

class TestEventAdditions final : public QObject {
    Q_OBJECT

private slots:
    void kinds();
    void doubleClicks_data();
    void doubleClicks();
    void keys_data();
    void keys();
    void modifiers_data();
    void modifiers();
    void modifiersOfTheLastEvent();
};

void TestEventAdditions::kinds() {
    const auto leftDown = mouse(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
    const auto leftUp = mouse(QEvent::MouseButtonRelease, Qt::LeftButton);
    // Qt delivers this type in place of the second press, so code that looks for a mouse-down has
    // to accept it too.
    const auto secondPress = mouse(QEvent::MouseButtonDblClick, Qt::LeftButton, Qt::LeftButton);
    const auto rightDown = mouse(QEvent::MouseButtonPress, Qt::RightButton, Qt::RightButton);
    const auto middleDown = mouse(QEvent::MouseButtonPress, Qt::MiddleButton, Qt::MiddleButton);
    const auto moved = mouse(QEvent::MouseMove, Qt::NoButton);
    // A move names no causing button even while one is held; the held left button alone makes it a
    // drag.
    const auto dragged = mouse(QEvent::MouseMove, Qt::NoButton, Qt::LeftButton);
    const auto press = key(QEvent::KeyPress, Qt::Key_A);
    const auto release = key(QEvent::KeyRelease, Qt::Key_A);
    const auto scroll = wheel();

    QVERIFY(isMouseDown(*leftDown) && isMouseDown(*secondPress));
    // The key event goes in through the same QEvent parameter, so the predicate must tell the type
    // before it can ask for a button.
    QVERIFY(!isMouseDown(*rightDown) && !isMouseDown(*leftUp) && !isMouseDown(*press));
    QVERIFY(isMouseUp(*leftUp) && !isMouseUp(*leftDown));
    QVERIFY(isMouseMoved(*moved) && !isMouseMoved(*dragged) && !isMouseMoved(*leftDown));
    QVERIFY(isMouseDragged(*dragged) && !isMouseDragged(*moved));
    QVERIFY(isKeyDown(*press) && !isKeyDown(*release) && !isKeyDown(*leftDown));
    QVERIFY(isKeyUp(*release) && !isKeyUp(*press));
    QVERIFY(isKeyUpOrDown(*press) && isKeyUpOrDown(*release) && !isKeyUpOrDown(*scroll));
    QVERIFY(isScrollWheel(*scroll) && !isScrollWheel(*moved));
    QVERIFY(is3rdButtonClick(*middleDown) && !is3rdButtonClick(*rightDown) && !is3rdButtonClick(*leftDown));
    // Events that are not mouse events have no button.
    QVERIFY(!is3rdButtonClick(*press) && !is3rdButtonClick(*scroll));
}

void TestEventAdditions::doubleClicks_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("clicks");
    QTest::addColumn<bool>("expected");
    // With an explicit count, a press is a double click when the count is even and above zero: 2
    // and 4 pass, 0, 1 and 3 do not.
    QTest::newRow("press, count 1") << int(QEvent::MouseButtonPress) << 1 << false;
    QTest::newRow("press, count 2") << int(QEvent::MouseButtonPress) << 2 << true;
    QTest::newRow("press, count 3") << int(QEvent::MouseButtonPress) << 3 << false;
    QTest::newRow("press, count 4") << int(QEvent::MouseButtonPress) << 4 << true;
    QTest::newRow("press, count 0") << int(QEvent::MouseButtonPress) << 0 << false;
    QTest::newRow("release, count 2") << int(QEvent::MouseButtonRelease) << 2 << true;
    // The count alone is not enough: a move or a key press with count 2 is still no double click.
    QTest::newRow("move, count 2") << int(QEvent::MouseMove) << 2 << false;
    QTest::newRow("key press, count 0") << int(QEvent::KeyPress) << 0 << false;
    QTest::newRow("key press, count 2") << int(QEvent::KeyPress) << 2 << false;
}

void TestEventAdditions::doubleClicks() {
    QFETCH(int, type);
    QFETCH(int, clicks);
    QFETCH(bool, expected);
    std::unique_ptr<QEvent> event;
    if (type == QEvent::KeyPress)
        event = key(QEvent::KeyPress, Qt::Key_A);
    else
        event = mouse(QEvent::Type(type), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton);
    QCOMPARE(isDoubleClick(*event, clicks), expected);
    // From the event alone: only Qt's double-click event is a double click.
    QCOMPARE(isDoubleClick(*event), false);
    // The two type tests are joined before the conditional applies: key presses and moves count 0,
    // a plain press or release counts 1.
    QCOMPARE(clickCount(*event), type == QEvent::KeyPress || type == QEvent::MouseMove ? 0 : 1);
    const auto second = mouse(QEvent::MouseButtonDblClick, Qt::LeftButton, Qt::LeftButton);
    QVERIFY(isDoubleClick(*second));
    QCOMPARE(clickCount(*second), 2);
}

void TestEventAdditions::keys_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("question");
    QTest::newRow("Escape") << int(Qt::Key_Escape) << "esc";
    QTest::newRow("Return") << int(Qt::Key_Return) << "return";
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << "enter";
    QTest::newRow("Space") << int(Qt::Key_Space) << "space";
    // The names follow the Mac keyboard: its delete key erases backwards, which is Qt's Backspace,
    // while Qt's Delete is the forward one.
    QTest::newRow("Backspace") << int(Qt::Key_Backspace) << "delete";
    QTest::newRow("Delete") << int(Qt::Key_Delete) << "forwardDelete";
    QTest::newRow("Left") << int(Qt::Key_Left) << "left";
    QTest::newRow("Right") << int(Qt::Key_Right) << "right";
    QTest::newRow("Down") << int(Qt::Key_Down) << "down";
    QTest::newRow("Up") << int(Qt::Key_Up) << "up";
    // An empty question equals no name in the table, so all ten predicates must say no.
    QTest::newRow("another key") << int(Qt::Key_A) << "";
}

void TestEventAdditions::keys() {
    QFETCH(int, key);
    QFETCH(QString, question);
    const std::pair<const char *, bool (*)(const QEvent &)> questions[] = {
        {"esc", isEscKeyPressed},        {"return", isReturnKeyPressed},
        {"enter", isEnterKeyPressed},    {"space", isSpaceKeyPressed},
        {"delete", isDeleteKeyPressed},  {"forwardDelete", isforwardDeleteKeyPressed},
        {"left", isLeftArrowKeyPressed}, {"right", isRightArrowKeyPressed},
        {"down", isDownArrowKeyPressed}, {"up", isUpArrowKeyPressed}};
    // The fetched local variable hides the factory of the same name, hence the leading colons.
    const auto press = ::key(QEvent::KeyPress, key);
    // Neither the release nor the keypad modifier may change the answer.
    const auto release = ::key(QEvent::KeyRelease, key, Qt::KeypadModifier);
    const auto click = mouse(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
    // Each row is put to all ten predicates, so a key claimed by a second one fails as well: for
    // Return, isEnterKeyPressed must be false.
    for (const auto &[name, answers] : questions) {
        const bool expected = question == QLatin1String(name);
        QCOMPARE(answers(*press), expected);
        QCOMPARE(answers(*release), expected);
        QVERIFY(!answers(*click));
    }
}

void TestEventAdditions::modifiers_data() {
    QTest::addColumn<int>("held");
    QTest::addColumn<bool>("shift");
    QTest::addColumn<bool>("control");
    QTest::addColumn<bool>("option");
    QTest::addColumn<bool>("command");
    QTest::newRow("Shift and Command (Super)")
        << int(Qt::ShiftModifier | Qt::MetaModifier) << true << false << false << true;
    QTest::newRow("Control") << int(Qt::ControlModifier) << false << true << false << false;
    QTest::newRow("Alt is Option") << int(Qt::AltModifier) << false << false << true << false;
    QTest::newRow("none") << 0 << false << false << false << false;
}

void TestEventAdditions::modifiers() {
    QFETCH(int, held);
    QFETCH(bool, shift);
    QFETCH(bool, control);
    QFETCH(bool, option);
    QFETCH(bool, command);
    // An initializer list holds const elements and a unique_ptr cannot be copied, so the loop
    // below has to take them by reference.
    const auto events = {
        std::unique_ptr<QInputEvent>(key(QEvent::KeyPress, Qt::Key_A, Qt::KeyboardModifiers(held))),
        std::unique_ptr<QInputEvent>(
            mouse(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, Qt::KeyboardModifiers(held)))};
    for (const auto &event : events) {
        QCOMPARE(isShiftKeyDown(*event), shift);
        QCOMPARE(isControlKeyDown(*event), control);
        QCOMPARE(isOptionKeyDown(*event), option);
        QCOMPARE(isCommandKeyDown(*event), command);
    }
}

void TestEventAdditions::modifiersOfTheLastEvent() {
    // Qt takes the application's modifier state from the input events it delivers.
    QWindow window;
    window.show();
    // Showing is asynchronous; the wait keeps the key press from being sent before the window is
    // up.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTest::keyPress(&window, Qt::Key_Shift, Qt::ShiftModifier | Qt::MetaModifier);
    QVERIFY(isShiftKeyDown() && isCommandKeyDown());
    QVERIFY(!isControlKeyDown() && !isOptionKeyDown());
    // The release carries no modifiers, so Command must clear along with Shift although only the
    // Shift key is let go.
    QTest::keyRelease(&window, Qt::Key_Shift, Qt::NoModifier);
    QVERIFY(!isShiftKeyDown() && !isCommandKeyDown());
}

QTEST_MAIN(TestEventAdditions)
#include "tst_eventadditions.moc"
