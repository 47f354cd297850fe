#include "AppController.h"
#include "UserInterface.h"

#include <QApplication>

int main(int argc, char *argv[]) {
    QApplication::setApplicationName(QStringLiteral("talvenna-sip-monitor"));
    QApplication::setApplicationDisplayName(QStringLiteral("Talvenna SIP Monitor"));
    QApplication::setOrganizationName(QStringLiteral("Talvenna"));
    QApplication::setOrganizationDomain(QStringLiteral("talvenna.org"));
    QApplication::setApplicationVersion(QStringLiteral(TALVENNA_VERSION));
    QApplication app(argc, argv);

    AppController::initialize();
    UserInterface userInterface;
    userInterface.awake();
    return QApplication::exec();
}
