#include "MainWindow.h"
#include "ui_MainWindow.h"

#include <QApplication>
#include <QMessageBox>

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , ui(std::make_unique<Ui::MainWindow>()) {
    ui->setupUi(this);
    setObjectName(QStringLiteral("MainWindow"));
    ui->logView->setObjectName(QStringLiteral("logView"));

    connect(ui->actionPreferences, &QAction::triggered, this, &MainWindow::preferencesRequested);
    // Quits even when closing the windows alone would leave the monitor in the tray.
    connect(ui->actionQuit, &QAction::triggered, qApp, [] {
        QApplication::closeAllWindows();
        QCoreApplication::quit();
    });
    connect(ui->actionAbout, &QAction::triggered, this, [this] {
        QMessageBox::about(this, tr("About Talvenna SIP Monitor"),
                           tr("<b>Talvenna SIP Monitor</b> %1<p>Announces incoming SIP calls to the "
                              "Talvenna caller-ID application.</p>")
                               .arg(QApplication::applicationVersion()));
    });
}

MainWindow::~MainWindow() = default;

QVL_LoggingScrollView *MainWindow::logView() const {
    return ui->logView;
}

QBoxLayout *MainWindow::captureControls() const {
    return ui->captureControls;
}
