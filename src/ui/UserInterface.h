#pragma once

#include "QVL_Preferences.h"

#include <QObject>

#include <memory>

class AppController;
class CallServices;
class CallsWindow;
class CaptureStatus;
class MainWindow;
class PacketBrowser;
class PreferencesWindow;
class QVL_LoggingScrollView;
class QVL_Sniffer;
class TrayIcon;
class QVL_SnifferControls;
class QPushButton;
class QComboBox;

// Creates, once, the application controller, the windows and the main log view, sets their
// references, and starts the controller. Owns them all for the life of the application.
class UserInterface final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UserInterface)
public:
    explicit UserInterface(QObject *parent = nullptr);
    ~UserInterface() override;

    // Runs the second stage of start-up; the first (AppController::initialize) must have run.
    void awake();

    [[nodiscard]] AppController *appController() const { return m_appController.get(); }
    [[nodiscard]] MainWindow *mainWindow() const { return m_mainWindow.get(); }
    [[nodiscard]] PreferencesWindow *prefsWindow() const { return m_prefsWindow.get(); }
    [[nodiscard]] QVL_LoggingScrollView *logView() const;
    [[nodiscard]] QVL_Sniffer *sniffer() const { return m_sniffer.get(); }
    [[nodiscard]] CallServices *callServices() const { return m_callServices.get(); }
    [[nodiscard]] CallsWindow *callsWindow() const { return m_callsWindow.get(); }
    [[nodiscard]] QPushButton *captureButton() const { return m_captureButton; }
    [[nodiscard]] QComboBox *networkInterfacePopUpButton() const { return m_networkInterfacePopUpButton; }
    [[nodiscard]] CaptureStatus *captureStatus() const { return m_captureStatus.get(); }
    // The main window's "Packets" tab; none until awake(), and none when the delegate shows
    // packets itself.
    [[nodiscard]] PacketBrowser *packetBrowser() const { return m_packetBrowser; }

    // Puts the icon in the system tray (the constructor does); it shows once the desktop has a tray.
    void createTrayIcon();
    [[nodiscard]] TrayIcon *trayIcon() const { return m_trayIcon.get(); }
    // Whether closing the last window leaves the monitor running in the tray.
    [[nodiscard]] bool keepsRunningInTray() const;
    // Brings the main window back, from the tray or a second start.
    void showMainWindow();
    // Start-up leaves the main window closed when the tray is there to show the monitor.
    // Set before awake().
    void setStartsInTray(bool inTray) { m_startsInTray = inTray; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void applyColor(QVL_Preferences::Key key);
    void applyLogEntryLimit();
    void updateQuitOnLastWindowClosed();

    std::unique_ptr<MainWindow> m_mainWindow;
    std::unique_ptr<PreferencesWindow> m_prefsWindow;
    std::unique_ptr<AppController> m_appController;
    // Told of calls by the controller while the sniffer's thread runs: made after the
    // controller, gone after the sniffer.
    std::unique_ptr<CallServices> m_callServices;
    std::unique_ptr<CallsWindow> m_callsWindow;
    // After the controller, so it goes first: its capture thread hands packets to the controller.
    std::unique_ptr<QVL_Sniffer> m_sniffer;
    // After the sniffer, so it goes first: it keeps the sniffer and the window's controls in step.
    std::unique_ptr<QVL_SnifferControls> m_snifferControls;
    std::unique_ptr<CaptureStatus> m_captureStatus;
    QPushButton *m_captureButton = nullptr;             // owned by the main window
    QComboBox *m_networkInterfacePopUpButton = nullptr; // owned by the main window
    PacketBrowser *m_packetBrowser = nullptr;           // owned by the main window
    std::unique_ptr<TrayIcon> m_trayIcon;
    bool m_startsInTray = false;
};
