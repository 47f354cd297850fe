/*
 * Checks the colour menus built from parallel lists of colours and names. Each ready-made menu is
 * compared item by item with the lists it came from: tag, text, colour, icon size and the absence
 * of a shortcut. The other tests trigger items to see that the callback receives the chosen
 * action, that it stops once the target object is gone, and that the shorter list decides the
 * menu's length.
 */
#include "QVL_ColorMenus.h"
#include "QVL_ColorUtilities.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTest>

using namespace QVL_NSColorAdditions;

class TestColorMenus final : public QObject {
    Q_OBJECT

private slots:
    void standardMenu_data();
    void standardMenu();
    void chosenItemReachesTheTarget();
    void shortNameListEndsTheMenu();
    void actionOutlivedByTarget();
};

void TestColorMenus::standardMenu_data() {
    QTest::addColumn<QString>("table");
    QTest::addColumn<int>("items");
    QTest::addColumn<QSize>("swatch");
    // The first column is a key that standardMenu() compares as text; a key other than "flat" or
    // "grayscale" falls through to the standard lists.
    QTest::newRow("standard") << "standard" << 11 << QSize(24, 12);
    QTest::newRow("standard with gradient") << "gradient" << 11 << QSize(24, 12);
    QTest::newRow("greyscale") << "grayscale" << 11 << QSize(24, 12);
    QTest::newRow("flat") << "flat" << 9 << QSize(24, 24);
}

void TestColorMenus::standardMenu() {
    QFETCH(QString, table);
    QFETCH(int, items);
    QFETCH(QSize, swatch);
    QObject target;
    const auto ignore = [](QAction *) {};
    // The caller owns the returned menu. Declared after target, it is destroyed before it.
    std::unique_ptr<QMenu> menu;
    QList<QColor> colors;
    QStringList names;
    if (table == QLatin1String("flat")) {
        menu.reset(standardLabelColorYosemiteArrayMenuWithAction(ignore, &target));
        colors = standardLabelColorYosemiteArray();
        names = standardLabelColorYosemiteNamesArray();
    } else if (table == QLatin1String("grayscale")) {
        menu.reset(grayscaleLabelColorArrayMenuWithAction(ignore, &target));
        colors = grayscaleLabelColorArray();
        names = grayscaleLabelColorNamesArray();
    } else {
        menu.reset(
            standardLabelColorArrayMenuWithAction(ignore, &target, table == QLatin1String("gradient")));
        colors = standardLabelColorArray();
        names = standardLabelColorNamesArray();
    }
    QCOMPARE(menu->title(), QString("Colors"));
    const QList<QAction *> actions = menu->actions();
    QCOMPARE(actions.size(), items);
    for (int i = 0; i < items; ++i) {
        // Tags count up from 3000 in menu order, so the eleventh item carries 3010.
        QCOMPARE(actions.at(i)->property("tag").toInt(), 3000 + i);
        QCOMPARE(actions.at(i)->text(), names.at(i));
        QCOMPARE(actions.at(i)->data().value<QColor>(), colors.at(i));
        QVERIFY(actions.at(i)->shortcut().isEmpty());
        // value(0) gives an invalid size when the icon has none, so the comparison fails instead
        // of reading past the list.
        QCOMPARE(actions.at(i)->icon().availableSizes().value(0), swatch);
    }
}

void TestColorMenus::chosenItemReachesTheTarget() {
    QObject target;
    QAction *chosen = nullptr;
    std::unique_ptr<QMenu> menu(
        standardLabelColorArrayMenuWithAction([&chosen](QAction *sender) { chosen = sender; }, &target));
    menu->actions().at(4)->trigger();
    QVERIFY(chosen);
    QCOMPARE(chosen->property("tag").toInt(), 3004);
    QCOMPARE(chosen->data().value<QColor>(), standardLabelColorArray().at(4));
}

void TestColorMenus::shortNameListEndsTheMenu() {
    QObject target;
    std::unique_ptr<QMenu> menu(colorArrayMenuWithAction([](QAction *) {}, &target, true,
                                                         {Qt::red, Qt::green, Qt::blue}, {"Red", "Green"}));
    // Three colours but two names give two items; below, one colour without names gives an empty
    // menu, not a null one.
    QCOMPARE(menu->actions().size(), 2);
    std::unique_ptr<QMenu> none(colorArrayMenuWithAction([](QAction *) {}, &target, false, {Qt::red}, {}));
    QVERIFY(none->actions().isEmpty());
}

void TestColorMenus::actionOutlivedByTarget() {
    int calls = 0;
    auto target = std::make_unique<QObject>();
    std::unique_ptr<QMenu> menu(
        standardLabelColorArrayMenuWithAction([&calls](QAction *) { ++calls; }, target.get()));
    menu->actions().at(0)->trigger();
    // The menu and its actions live on, but the target's end cuts the connection, so the second
    // trigger leaves calls at 1.
    target.reset();
    menu->actions().at(0)->trigger();
    QCOMPARE(calls, 1);
}

QTEST_MAIN(TestColorMenus)
#include "tst_colormenus.moc"
