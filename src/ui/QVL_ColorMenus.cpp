/*
 * Builds menus in which each item stands for one colour. The public functions differ only in which
 * colours, names and swatch drawing they choose; the square and the round kinds all end in menuOf,
 * which creates the items and connects them. Nothing is kept between calls, so each call gives a
 * new menu.
 */
#include "QVL_ColorMenus.h"

#include "QVL_ColorUtilities.h"
#include "QVL_Localization.h"

#include <QAction>
#include <QMenu>
#include <QPixmap>

namespace QVL_NSColorAdditions {

namespace {

constexpr int firstTag = 3000;

// With a null parent the caller owns the menu. The items belong to the menu and go with it.
QMenu *menuOf(const QVL_ColorMenuAction &action, QObject *forTarget, const QList<QColor> &colors,
              const QStringList &colorNames, const std::function<QImage(const QColor &)> &swatch,
              QWidget *parent) {
    auto *menu = new QMenu(QVL_Localization::localizedString("Colors", "Localizable"), parent);
    // Stopping at the shorter list keeps both at() calls in range: 7 colours with 5 names give 5
    // items, tagged 3000 to 3004.
    const qsizetype count = std::min(colors.size(), colorNames.size());
    for (qsizetype i = 0; i < count; ++i) {
        QAction *item = menu->addAction(QIcon(QPixmap::fromImage(swatch(colors.at(i)))), colorNames.at(i));
        item->setData(colors.at(i));
        item->setProperty("tag", firstTag + int(i));
        // Calling an empty std::function would throw, and the connection needs a live context
        // object. Lacking either, the items still appear but choosing one calls nothing. The
        // lambda holds its own copy of the action, so the caller's may go out of scope.
        if (action && forTarget)
            QObject::connect(item, &QAction::triggered, forTarget, [action, item] { action(item); });
    }
    return menu;
}

} // namespace

QMenu *colorArrayMenuWithAction(const QVL_ColorMenuAction &action, QObject *forTarget, bool useGradient,
                                const QList<QColor> &colors, const QStringList &colorNames, QWidget *parent) {
    // The swatch function is called only while the menu is being built, so the images do not
    // follow later changes.
    return menuOf(
        action, forTarget, colors, colorNames,
        [useGradient](const QColor &color) { return imageForColorArrayMenu(color, useGradient); }, parent);
}

QMenu *standardLabelColorArrayMenuWithAction(const QVL_ColorMenuAction &action, QObject *forTarget,
                                             bool useGradient, QWidget *parent) {
    return colorArrayMenuWithAction(action, forTarget, useGradient, standardLabelColorArray(),
                                    standardLabelColorNamesArray(), parent);
}

QMenu *grayscaleLabelColorArrayMenuWithAction(const QVL_ColorMenuAction &action, QObject *forTarget,
                                              bool useGradient, QWidget *parent) {
    return colorArrayMenuWithAction(action, forTarget, useGradient, grayscaleLabelColorArray(),
                                    grayscaleLabelColorNamesArray(), parent);
}

// There is no gradient choice here, so the image function is passed as it is.
QMenu *standardLabelColorYosemiteArrayMenuWithAction(const QVL_ColorMenuAction &action, QObject *forTarget,
                                                     QWidget *parent) {
    return menuOf(action, forTarget, standardLabelColorYosemiteArray(),
                  standardLabelColorYosemiteNamesArray(), &imageForColorYosemiteArrayMenu, parent);
}

} // namespace QVL_NSColorAdditions
