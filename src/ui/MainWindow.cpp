/*
 * Sets up the main window from its Designer form and connects the menu actions. Log actions are
 * passed to the log view, the preferences action leaves as a signal for others to handle, and the
 * accessors hand out the form's widgets so that other code can add to them.
 */
#include "MainWindow.h"
#include "ui_MainWindow.h"

#include "QVL_Localization.h"
#include "QVL_LoggingScrollView.h"
#include "QVL_SplitViewController.h"

#include <QApplication>
#include <QMessageBox>

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , ui(std::make_unique<Ui::MainWindow>()) {
    // Creates the widgets and actions behind `ui`, so every use of them must come after it.
    ui->setupUi(this);
    setObjectName(QStringLiteral("MainWindow"));
    ui->logView->setObjectName(QStringLiteral("logView"));

    connect(ui->actionPreferences, &QAction::triggered, this, &MainWindow::preferencesRequested);
    // Quits even when closing the windows alone would leave the monitor in the tray.
    connect(ui->actionQuit, &QAction::triggered, qApp, [] {
        QApplication::closeAllWindows();
        QCoreApplication::quit();
    });
    // The log's own buttons, from the menu.
    connect(ui->actionSaveLog, &QAction::triggered, this, [this] { logView()->save(); });
    connect(ui->actionClearLog, &QAction::triggered, this, [this] { logView()->clear(); });
    connect(ui->actionSplitLog, &QAction::triggered, this, [this] { logView()->split(); });
    // The split can change without this menu, so the action's text is chosen each time the menu
    // opens.
    connect(ui->menuLog, &QMenu::aboutToShow, this, [this] {
        ui->actionSplitLog->setText(QVL_SplitViewController::sharedSplitViewController()->isSplit()
                                        ? QVL_Localization::localizedString("Remove Log View Split")
                                        : QVL_Localization::localizedString("Split Log View"));
    });
    connect(ui->actionAbout, &QAction::triggered, this, [this] {
        QMessageBox::about(this, tr("About Talvenna SIP Monitor"),
                           tr("<b>Talvenna SIP Monitor</b> %1<p>Announces incoming SIP calls to the "
                              "Talvenna caller-ID application.</p>")
                               .arg(QApplication::applicationVersion()));
    });
}

// Defined here because Ui::MainWindow is only declared in the header, and unique_ptr needs the
// complete type to delete it.
MainWindow::~MainWindow() = default;

// This and the two accessors below return pointers that stay owned by the window; callers must not
// delete them.
QVL_LoggingScrollView *MainWindow::logView() const {
    return ui->logView;
}

QBoxLayout *MainWindow::captureControls() const {
    return ui->captureControls;
}

QTabWidget *MainWindow::tabs() const {
    return ui->mainTabs;
}
