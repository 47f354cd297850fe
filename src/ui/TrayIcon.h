#pragma once

#include <QIcon>
#include <QObject>
#include <QString>

#include <memory>

class QAction;
class QMenu;
class QSystemTrayIcon;
class QWidget;

// The icon in the desktop's system tray: whether the monitor is capturing, the last caller in its
// tool tip, and a menu to show the window, start or stop capture, and quit. Made only where the
// desktop has a tray; the assembly connects its requests.
class TrayIcon final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TrayIcon)
public:
    explicit TrayIcon(QObject *parent = nullptr);
    ~TrayIcon() override;

    // The application's icon: from the icon theme when installed, else the copy built into the program.
    [[nodiscard]] static QIcon applicationIcon();
    // The application's icon marked with the capture state: a green dot while capturing, greyed while idle.
    [[nodiscard]] static QIcon stateIcon(bool capturing);

    void show();
    [[nodiscard]] bool isVisible() const;
    void setCapturing(bool capturing);
    // The last announced call; the texts come from the network and are shown as plain text.
    void setLastCaller(const QString &number, const QString &name);
    // Says once per run that closing the window left the monitor running here.
    void tellStillRunning();

    [[nodiscard]] QString toolTip() const;
    [[nodiscard]] QMenu *menu() const { return m_menu.get(); }
    [[nodiscard]] QAction *showAction() const { return m_show; }
    [[nodiscard]] QAction *captureAction() const { return m_capture; }
    [[nodiscard]] QAction *quitAction() const { return m_quit; }
    [[nodiscard]] QSystemTrayIcon *systemTrayIcon() const { return m_tray.get(); }

signals:
    void showWindowRequested();
    void captureRequested();
    void quitRequested();

private:
    void update();

    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_tray;
    QAction *m_show = nullptr;
    QAction *m_capture = nullptr;
    QAction *m_quit = nullptr;
    bool m_capturing = false;
    bool m_toldStillRunning = false;
    QString m_lastCaller;
};
