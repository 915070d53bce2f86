// MainWindow (object name frmMain), the monitor's one window: the stored parameters of slot 0,
// the start/stop button, ten value panels polled from the library every millisecond, the
// status line, the menus, the notification-area icon, the two options kept in LocalPars, the
// export file and the price entry.
//
// Everything runs on the program's user-interface thread; the library's reader thread is
// reached only through the exported functions of libDalvex.so, always for slot 0. Two of them
// (ObtemInformacao for the status, EnviaPrecoHW) wait inside the library while dispatching
// this thread's events, so the poll and the menus may run inside them: a poll tick that
// arrives while an earlier one waits is skipped, and a tick whose reading was stopped while it
// waited ends without touching the window.
//
// Object names are the names of the window's components (btnTestar, PanelGross, TimerRead,
// ...), so tests and assistive tools find each of them; each member below says what the
// component is.
#pragma once

#include <QLocale>
#include <QMainWindow>
#include <QString>
#include <QSystemTrayIcon>
#include <array>
#include <cstdint>

class QAction;
class QGroupBox;
class QLabel;
class QMenu;
class QPushButton;
class QStatusBar;
class QTimer;

namespace kestrom {

class MainWindow : public QMainWindow {
    Q_OBJECT

  public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

  signals:
    // The window was closed (by any means): the program ends.
    void closed();

  public:
    // True between a start the library accepted and the next stop.
    bool IsReading() const { return reading_; }
    // True while the window is hidden with its icon in the notification area.
    bool IsInTray() const { return inTray_; }

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;

  private:
    // Building the window.
    void BuildParameters();
    void BuildPanels();
    void BuildMenus();
    void BuildTray();

    // Parameters, start, stop, poll.
    void ShowParameters();
    void ClearPanel(bool resetStatus);
    bool StartReading();
    void OnStartStopClicked();
    void OnPollTick();
    void OnFirstActivation();
    void SetStatusText(const QString& text);

    // Menus.
    void OnScaleSetup();
    void OnAbout();
    void OnStartOnLaunchToggled();
    void OnExportFileToggled();
    void OnSendPrice();

    // Settings and export file.
    void LoadSettings();
    void SaveSettings();
    bool WriteExportFile();

    // Notification area.
    void MinimizeToTray();
    void RestoreFromTray();
    void OnTrayIconActivated(QSystemTrayIcon::ActivationReason reason);
    void CheckTrayHost();

    // This window's native id, the owner of the library's boxes and dialog.
    void* WindowHandle();
    // Shows the library's last-error text in its "Erro" box, owned by this window.
    void ShowLibraryError();
    void ShowPlainMessage(const QString& text);

    QGroupBox* parametersBox_ = nullptr;
    QLabel* modelCaption_ = nullptr;
    QLabel* modelText_ = nullptr;
    QLabel* portCaption_ = nullptr;
    QLabel* portText_ = nullptr;
    QLabel* speedCaption_ = nullptr;
    QLabel* speedText_ = nullptr;
    QPushButton* startStopButton_ = nullptr;
    QGroupBox* valuesBox_ = nullptr;
    QLabel* grossPanel_ = nullptr;
    QLabel* tarePanel_ = nullptr;
    QLabel* netPanel_ = nullptr;
    QLabel* productCodePanel_ = nullptr;
    QLabel* countPanel_ = nullptr;
    QLabel* manufactureDatePanel_ = nullptr;
    QLabel* averageWeightPanel_ = nullptr;
    QLabel* unitPricePanel_ = nullptr;
    QLabel* totalPricePanel_ = nullptr;
    QLabel* expiryDatePanel_ = nullptr;
    // The ten value panels with the field each shows and how; `shown` is the value the panel
    // was last written from, so an unchanged value is not formatted again at every poll.
    enum class Form { kWeight, kGeneral, kDate };
    struct PanelField {
        QLabel* panel = nullptr;
        std::int32_t field = 0;
        Form form = Form::kGeneral;
        double shown = 0.0;
        bool filled = false;
        bool patterned = false;  // a weight shown with the weight pattern
    };
    std::array<PanelField, 10> fields_{};
    QStatusBar* statusBar_ = nullptr;
    QLabel* statusText_ = nullptr;
    QTimer* pollTimer_ = nullptr;
    QMenu* configureMenu_ = nullptr;
    QAction* scaleSetupAction_ = nullptr;
    QAction* startOnLaunchAction_ = nullptr;
    QAction* exportFileAction_ = nullptr;
    QMenu* extrasMenu_ = nullptr;
    QAction* sendPriceAction_ = nullptr;
    QAction* aboutAction_ = nullptr;
    QAction* quitAction_ = nullptr;
    QSystemTrayIcon* trayIcon_ = nullptr;
    QMenu* trayMenu_ = nullptr;
    QAction* restoreAction_ = nullptr;
    QAction* closeAction_ = nullptr;
    QTimer* trayWatch_ = nullptr;

    QLocale locale_;  // the user's number forms, read when the window is made
    QChar separator_;
    int status_ = 0;         // the last status read (field 0, truncated)
    QString weightPattern_;  // built at the first good reading with a net, then kept
    bool reading_ = false;
    std::uint64_t run_ = 0;  // counts starts, so a tick can tell its reading was replaced
    bool inTick_ = false;
    bool shown_ = false;      // the first show has loaded the settings
    bool activated_ = false;  // the start-up step has run
    bool inTray_ = false;
};

}  // namespace kestrom
