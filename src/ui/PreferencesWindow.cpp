/*
 * Ties the form's controls to the stored preferences. The constructor walks the key table, finds
 * each control by its name and hands it to the bind method for the key's type, which shows the
 * stored value, registers a loader in m_loaders and connects the control's change signal to a
 * write. A change in the store arrives queued at refresh, which runs the loader of that key.
 * Writes made here come back the same way, so loaders and handlers compare values or block signals
 * to keep the circle from closing. The start-at-login box stands outside this path, since its
 * state is the autostart file.
 */
#include "PreferencesWindow.h"
#include "ui_PreferencesWindow.h"

#include "AutostartEntry.h"
#include "QVL_UserDefaults.h"

#include <QColorDialog>
#include <QGuiApplication>
#include <QListWidgetItem>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStyle>

#include <algorithm>

namespace {

// A key with no readable colour gives an invalid QColor, which swatch draws as an empty frame and
// the colour dialog takes as its starting colour.
QColor storedColor(QVL_Preferences::Key key) {
    return QVL_Preferences::readColor(key).value_or(QColor());
}

QIcon swatch(const QColor &color) {
    QPixmap pixmap(40, 14);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setPen(QColor(0x3d, 0x3d, 0x3d));
    // An invalid QColor has black components, so using it as the brush would make an unset colour
    // look like a stored black.
    painter.setBrush(color.isValid() ? color : QColor(Qt::transparent));
    // The one-pixel outline falls just outside the right and bottom of the rectangle it is given.
    // Drawing 39 by 13 therefore fills the 40 by 14 pixmap exactly; the full size would lose two
    // edges.
    painter.drawRect(pixmap.rect().adjusted(0, 0, -1, -1));
    return QIcon(pixmap);
}

// A missing list and a stored empty one look the same from here on.
QStringList storedPhoneFormats() {
    return QVL_Preferences::phoneFormats().value_or(QStringList());
}

} // namespace

void PreferencesWindow::fitToScreen() {
    // The style sheet and font must be applied before the size hints are read, or the rows would
    // be measured with the wrong metrics.
    ensurePolished();
    const QSize rows = ui->preferencesPage->sizeHint();
    // The scroll bar's width is added up front, so that a bar appearing at the side does not take
    // room from the rows.
    QSize wanted(rows.width() + style()->pixelMetric(QStyle::PM_ScrollBarExtent), rows.height());
    QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        // Room for the title bar the window manager adds.
        const QRect available = screen->availableGeometry();
        // With 768 pixels available the height is held to 728: rows wanting 900 are cut to that,
        // rows wanting 500 keep 500.
        wanted = wanted.boundedTo(QSize(available.width(), available.height() - 40));
    }
    // The minimum is applied last, so it wins over the screen's bound.
    resize(wanted.expandedTo(minimumSizeHint()));
}

PreferencesWindow::PreferencesWindow(QWidget *parent)
    : QWidget(parent, Qt::Window)
    , ui(std::make_unique<Ui::PreferencesWindow>()) {
    // The controls and their object names exist only after this call, and the lookups by name
    // below depend on them.
    ui->setupUi(this);
    // QVL_WindowFrames builds its keys from object names, so geometry saved under one name is not
    // found under another.
    setObjectName(QStringLiteral("PreferencesWindow"));

    // Each key's control is named after it: <key>Field for text, <key>Check for a Boolean,
    // <key>Button for a colour, <key>List for a list of text. Keys without one are not edited here.
    using QVL_Preferences::Type;
    // A key whose control is absent, or is of another widget class than its type calls for, is
    // passed over without a message.
    for (const QVL_Preferences::KeyInfo &row : QVL_Preferences::keys()) {
        const QString name = QString::fromLatin1(row.name);
        switch (row.type) {
        case Type::text:
            if (auto *field = findChild<QLineEdit *>(name + QStringLiteral("Field")))
                bindText(field, row.key);
            break;
        case Type::boolean:
            if (auto *box = findChild<QCheckBox *>(name + QStringLiteral("Check")))
                bindBool(box, row.key);
            break;
        case Type::archivedColor:
            if (auto *button = findChild<QAbstractButton *>(name + QStringLiteral("Button")))
                bindColor(button, row.key);
            break;
        case Type::integer:
            if (auto *field = findChild<QSpinBox *>(name + QStringLiteral("Field")))
                bindInteger(field, row.key);
            break;
        case Type::textList:
            if (row.key == QVL_Preferences::Key::phoneFormats)
                setUpPhoneFormats();
            break;
        }
    }
    setUpStartAtLogin();
    // The clear prompt's own key is not a name a control can carry; its box is bound here. Desktops
    // that take Alt-click for moving windows leave this the only way back to being asked.
    bindBool(ui->promptToClearLogCheck, QVL_Preferences::Key::promptToClearLog);

    // Queued, so a loader runs from the event loop after the write that caused it has returned,
    // not in the middle of the control's own signal.
    connect(QVL_UserDefaults::changeNotifier(), &QVL_UserDefaultsNotifier::defaultChanged, this,
            &PreferencesWindow::refresh, Qt::QueuedConnection);
}

PreferencesWindow::~PreferencesWindow() = default;

QLineEdit *PreferencesWindow::deviceNameTextField() const {
    return ui->deviceNameField;
}

QStringList PreferencesWindow::colorKeys() {
    QStringList names;
    for (const QVL_Preferences::Key key : QVL_Preferences::keysOfType(QVL_Preferences::Type::archivedColor))
        names.append(QVL_Preferences::name(key));
    return names;
}

// Only the enabled state and the tool tip change. The box keeps its tick and the stored preference
// is not written, so the choice survives a session without a tray.
void PreferencesWindow::setTrayAvailable(bool available) {
    ui->keepRunningInTrayCheck->setEnabled(available);
    ui->keepRunningInTrayCheck->setToolTip(
        available ? QString() : tr("This desktop has no system tray: closing the window quits"));
}

void PreferencesWindow::setUpStartAtLogin() {
    // The autostart file is the setting itself; it is read again whenever the window opens, since
    // the desktop's own settings may change it.
    ui->startAtLoginCheck->setChecked(AutostartEntry::isEnabled());
    ui->startAtLoginCheck->setToolTip(AutostartEntry::path());
    // Connected after the box got its first state, so that building the window does not write the
    // autostart file.
    connect(ui->startAtLoginCheck, &QCheckBox::toggled, this, [this](bool checked) {
        QString error;
        if (AutostartEntry::setEnabled(checked, &error))
            return;
        // On failure the box goes back to what the file says. Unblocked, that change would emit
        // toggled and call setEnabled a second time.
        const QSignalBlocker blocker(ui->startAtLoginCheck);
        ui->startAtLoginCheck->setChecked(AutostartEntry::isEnabled());
        QMessageBox::warning(this, tr("Start at Login"), error);
    });
}

void PreferencesWindow::showEvent(QShowEvent *event) {
    // Showing the file's present state is not a user's choice; without the blocker it would be
    // written straight back.
    const QSignalBlocker blocker(ui->startAtLoginCheck);
    ui->startAtLoginCheck->setChecked(AutostartEntry::isEnabled());
    QWidget::showEvent(event);
}

// The store reports names of any default. Those that are not preference keys, and keys with no
// loader here, are ignored.
void PreferencesWindow::refresh(const QString &name) {
    const std::optional<QVL_Preferences::Key> key = QVL_Preferences::keyNamed(name);
    if (!key)
        return;
    const auto loader = m_loaders.constFind(*key);
    if (loader != m_loaders.constEnd())
        (*loader)();
}

void PreferencesWindow::bindText(QLineEdit *field, QVL_Preferences::Key key) {
    auto load = [field, key] {
        const QString stored = QVL_Preferences::readText(key);
        // Reloading the text the user is typing would move the cursor.
        if (field->text() != stored)
            field->setText(stored);
    };
    load();
    m_loaders.insert(key, load);
    // textEdited fires for the user's typing but not for setText, so the loader can set the field
    // without causing a write.
    connect(field, &QLineEdit::textEdited, this,
            [key](const QString &text) { QVL_Preferences::writeText(key, text); });
}

// The loader does not block signals; the handler's comparison stops the echo instead. If the store
// turns true while the box is off, setChecked emits toggled(true), the handler reads true from the
// store and writes nothing.
void PreferencesWindow::bindBool(QCheckBox *box, QVL_Preferences::Key key) {
    auto load = [box, key] { box->setChecked(QVL_Preferences::readBool(key)); };
    load();
    m_loaders.insert(key, load);
    connect(box, &QCheckBox::toggled, this, [key](bool checked) {
        if (QVL_Preferences::readBool(key) != checked)
            QVL_Preferences::writeBool(key, checked);
    });
}

void PreferencesWindow::bindInteger(QSpinBox *field, QVL_Preferences::Key key) {
    auto load = [field, key] {
        const QSignalBlocker blocker(field);
        // The value is clamped as a 64-bit number before the cast, so a huge one cannot wrap. In a
        // field of 0 to 100 a stored 250 shows as 100, and with signals blocked the store keeps
        // 250 until the user changes the field.
        field->setValue(
            int(std::clamp<qint64>(QVL_Preferences::readInteger(key), field->minimum(), field->maximum())));
    };
    load();
    m_loaders.insert(key, load);
    connect(field, &QSpinBox::valueChanged, this, [key](int value) {
        if (QVL_Preferences::readInteger(key) != value)
            QVL_Preferences::writeInteger(key, value);
    });
}

void PreferencesWindow::bindColor(QAbstractButton *button, QVL_Preferences::Key key) {
    button->setIconSize(QSize(40, 14));
    auto load = [button, key] {
        const QColor color = storedColor(key);
        button->setIcon(swatch(color));
        // The tool tip leaves out the alpha: a half-transparent red reads #ff0000.
        button->setToolTip(color.isValid() ? color.name(QColor::HexRgb) : QString());
    };
    load();
    m_loaders.insert(key, load);
    connect(button, &QAbstractButton::clicked, this, [this, button, key] {
        const QColor chosen = QColorDialog::getColor(storedColor(key), this, tr("Choose a Colour"),
                                                     QColorDialog::ShowAlphaChannel);
        // A cancelled dialog returns an invalid colour, and the stored one stays.
        if (!chosen.isValid())
            return;
        // The button is not redrawn here; its new swatch comes when the change notice runs the
        // loader.
        QVL_Preferences::writeColor(key, chosen);
    });
}

// The list's order is part of the value, so adding, removing, moving and editing each store the
// whole list anew.
void PreferencesWindow::setUpPhoneFormats() {
    const QVL_Preferences::Key key = QVL_Preferences::Key::phoneFormats;
    loadPhoneFormats();
    m_loaders.insert(key, [this] { loadPhoneFormats(); });

    QListWidget *list = ui->phoneFormatsList;
    list->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                          QAbstractItemView::SelectedClicked);
    connect(list, &QListWidget::itemChanged, this, [this] { storePhoneFormats(); });
    connect(ui->addFormatButton, &QPushButton::clicked, this, [this, list] {
        auto *item = new QListWidgetItem(QStringLiteral("(###) ###-####"));
        // List items are not editable by default, and editItem below needs this flag. Set before
        // insertion, it raises no itemChanged.
        item->setFlags(item->flags() | Qt::ItemIsEditable);
        // The new format goes below the current one: with row 1 current it becomes row 2, with
        // none current it goes to the end.
        const int row = list->currentRow() < 0 ? list->count() : list->currentRow() + 1;
        {
            const QSignalBlocker blocker(list);
            list->insertItem(row, item);
        }
        list->setCurrentItem(item);
        // Stored before the editor opens, so the queued notice finds the list equal to the store
        // and leaves the edit alone.
        storePhoneFormats();
        list->editItem(item);
    });
    connect(ui->removeFormatButton, &QPushButton::clicked, this, [this, list] {
        const int row = list->currentRow();
        if (row < 0)
            return;
        {
            const QSignalBlocker blocker(list);
            // takeItem gives up the list's ownership, so the item has to be deleted here.
            delete list->takeItem(row);
        }
        storePhoneFormats();
    });
    // Moving row 0 of A, B, C by 1 takes A out, leaving B, C, and inserts it at 1: B, A, C. Row 2
    // moved down gives target 3, which is refused. The moved row stays current, so repeated clicks
    // carry the same format along.
    auto move = [this, list](int delta) {
        const int row = list->currentRow();
        const int target = row + delta;
        if (row < 0 || target < 0 || target >= list->count())
            return;
        {
            const QSignalBlocker blocker(list);
            QListWidgetItem *item = list->takeItem(row);
            list->insertItem(target, item);
            list->setCurrentRow(target);
        }
        storePhoneFormats();
    };
    connect(ui->moveFormatUpButton, &QPushButton::clicked, this, [move] { move(-1); });
    connect(ui->moveFormatDownButton, &QPushButton::clicked, this, [move] { move(1); });
}

void PreferencesWindow::loadPhoneFormats() {
    QListWidget *list = ui->phoneFormatsList;
    const QStringList stored = storedPhoneFormats();
    // Our own writes come back here too; rebuilding then would end an edit in progress.
    if (stored == currentPhoneFormats())
        return;
    // Each item joins the list before its flags are set, and setFlags then emits itemChanged.
    // Unblocked, the first one would store a list of a single format over the full one.
    const QSignalBlocker blocker(list);
    const int current = list->currentRow();
    list->clear();
    for (const QString &format : stored) {
        auto *item = new QListWidgetItem(format, list);
        item->setFlags(item->flags() | Qt::ItemIsEditable);
    }
    // The selection is kept by row number, not by text, and is lost if the new list is too short.
    if (current >= 0 && current < list->count())
        list->setCurrentRow(current);
}

QStringList PreferencesWindow::currentPhoneFormats() const {
    QStringList formats;
    for (int row = 0; row < ui->phoneFormatsList->count(); ++row)
        formats.append(ui->phoneFormatsList->item(row)->text());
    return formats;
}

void PreferencesWindow::storePhoneFormats() {
    QVL_Preferences::setPhoneFormats(currentPhoneFormats());
}
