#pragma once

#include <QMainWindow>

#include <memory>

class QBoxLayout;
class QTabWidget;
class QVL_LoggingScrollView;

namespace Ui {
class MainWindow;
}

class MainWindow final : public QMainWindow {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MainWindow)
public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    [[nodiscard]] QVL_LoggingScrollView *logView() const;
    // The row above the log where the capture controls sit.
    [[nodiscard]] QBoxLayout *captureControls() const;
    // The tabs below it: "Log" first, then whatever the assembly adds ("Packets").
    [[nodiscard]] QTabWidget *tabs() const;

signals:
    void preferencesRequested();

private:
    std::unique_ptr<Ui::MainWindow> ui;
};
