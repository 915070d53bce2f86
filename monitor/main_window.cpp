/*
 * Builds the scale window in code and runs it from a 1 ms timer: a tick reads the status of slot 0
 * from the library, refreshes or clears the value panels, and appends an export record when that
 * option is checked. A start accepted by the library turns the timer on; a stop or a close turns
 * it off. These paths share reading_, run_ and inTick_, because library calls and message boxes
 * dispatch events and can let one path run inside another. The first show loads the saved options
 * before a queued step decides whether to start reading at once. Minimising hides the window
 * behind a tray icon while a tray host exists.
 */
#include "main_window.h"

#include <link.h>

#include <QAction>
#include <QCloseEvent>
#include <QFont>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>
#include <string>
#include <string_view>
#include <vector>

#include "dalvex/Dalvex.h"
#include "display_forms.h"
#include "local_files.h"
#include "price_entry.h"

namespace kestrom {
namespace {

constexpr int32_t kSlot = 0;
constexpr int kAddressBytes = 16;
// ObtemNomeBalanca is handed a bare pointer and no size, so this must stay at least as large as
// the longest name it writes.
constexpr int kModelNameBytes = 50;

const QString kCaption = QStringLiteral("Interface Gráfica Dalvex");
const QString kStartText = QStringLiteral("&Testar");
const QString kStopText = QStringLiteral("&Parar");

// While hidden in the notification area, how often the window checks that a tray host still
// shows its icon.
constexpr int kTrayWatchMs = 1000;

// The program's icon (window and notification area): a weighing scale, platform and pan.
QIcon ProgramIcon() {
    QIcon icon;
    for (const int size : {16, 22, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        // A new QPixmap holds undefined pixels, so the background is cleared before the shapes are
        // drawn.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        // The drawing is laid out on a 16 by 16 grid and scaled to each size. At 48 pixels unit is
        // 3, so the platform below starts at (3, 33) and measures 42 by 12.
        const double unit = size / 16.0;
        const QColor navy(0, 0, 128);
        painter.setPen(Qt::NoPen);
        painter.setBrush(navy);
        painter.drawRoundedRect(QRectF(1 * unit, 11 * unit, 14 * unit, 4 * unit), unit, unit);
        painter.drawRect(QRectF(7 * unit, 5 * unit, 2 * unit, 6 * unit));
        painter.setBrush(QColor(80, 130, 220));
        painter.drawRoundedRect(QRectF(2 * unit, 2 * unit, 12 * unit, 3 * unit), unit, unit);
        // The white strip lies inside the platform, so it has to be painted after it.
        painter.setBrush(Qt::white);
        painter.drawRect(QRectF(4 * unit, 12 * unit, 8 * unit, 2 * unit));
        icon.addPixmap(pixmap);
    }
    return icon;
}

QLabel* MakeLabel(const QString& name, const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    return label;
}

}  // namespace

// The order of the steps matters: the icon is set before BuildTray copies it from the window, the
// central widget is installed before the two group boxes ask for it as their parent, and the size
// is fixed only when the menus, panels and status line exist. No library call is made here;
// settings and parameters wait for the first show.
MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent), locale_() {
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(kCaption);
    setWindowIcon(ProgramIcon());
    // Single border: a system menu, the minimise button and the close button only.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    separator_ =
        locale_.decimalPoint().isEmpty() ? QLatin1Char('.') : locale_.decimalPoint().front();

    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("centralWidget"));
    auto* layout = new QVBoxLayout(central);
    setCentralWidget(central);
    BuildParameters();
    BuildPanels();
    layout->addWidget(parametersBox_);
    layout->addWidget(valuesBox_, 1);

    statusBar_ = new QStatusBar(this);
    statusBar_->setObjectName(QStringLiteral("stbStatus"));
    statusBar_->setSizeGripEnabled(false);
    // The one panel of the status line is a label: screen readers read it like any text, and
    // menu hints cannot cover it.
    statusText_ =
        MakeLabel(QStringLiteral("stbStatusPanel"), QStringLiteral("Status:"), statusBar_);
    statusBar_->addWidget(statusText_, 1);
    setStatusBar(statusBar_);

    pollTimer_ = new QTimer(this);
    pollTimer_->setObjectName(QStringLiteral("TimerRead"));
    // One millisecond is the shortest pause between ticks, not a promised rate: a tick that waits
    // in the library holds back the next one. The timer stays idle until StartReading.
    pollTimer_->setInterval(1);
    connect(pollTimer_, &QTimer::timeout, this, &MainWindow::OnPollTick);

    BuildMenus();
    BuildTray();

    // Not resizable, centred on the screen.
    adjustSize();
    // Freezes the size adjustSize has just computed, so content added after this point would not
    // enlarge the window.
    setFixedSize(size());
    if (const QScreen* screen = this->screen()) {
        // Subtracting the window's own centre gives its top left corner. With 1920 by 1080
        // available at the origin and a 400 by 300 window, (959, 539) minus (199, 149) places it
        // at (760, 390).
        move(screen->availableGeometry().center() - rect().center());
    }
}

// closeEvent clears reading_ after ending the reading, so the library is called here only when the
// window is destroyed while reading without having been closed.
MainWindow::~MainWindow() {
    pollTimer_->stop();
    if (reading_) FinalizaLeitura(kSlot);
}

void MainWindow::BuildParameters() {
    parametersBox_ = new QGroupBox(QStringLiteral("Configurações:"), centralWidget());
    parametersBox_->setObjectName(QStringLiteral("GroupBox2"));
    auto* grid = new QGridLayout(parametersBox_);
    modelCaption_ = MakeLabel(QStringLiteral("Label11"), QStringLiteral("Modelo:"), parametersBox_);
    modelText_ = MakeLabel(QStringLiteral("lblModelo"), QStringLiteral("----"), parametersBox_);
    portCaption_ =
        MakeLabel(QStringLiteral("Label12"), QStringLiteral("Porta serial :"), parametersBox_);
    portText_ = MakeLabel(QStringLiteral("lblPorta"), QStringLiteral("----"), parametersBox_);
    speedCaption_ =
        MakeLabel(QStringLiteral("Label13"), QStringLiteral("BaudRate:"), parametersBox_);
    speedText_ = MakeLabel(QStringLiteral("lblBaudRate"), QStringLiteral("----"), parametersBox_);
    // Each value is read with its caption: the caption labels it.
    modelCaption_->setBuddy(modelText_);
    portCaption_->setBuddy(portText_);
    speedCaption_->setBuddy(speedText_);
    startStopButton_ = new QPushButton(kStartText, parametersBox_);
    startStopButton_->setObjectName(QStringLiteral("btnTestar"));
    // Twice the width of the longer word's plain text, measured without the "&" marker, keeps the
    // button from changing width when its text switches between start and stop.
    startStopButton_->setMinimumWidth(
        startStopButton_->fontMetrics().horizontalAdvance(QStringLiteral("Testar")) * 2);
    connect(startStopButton_, &QPushButton::clicked, this, &MainWindow::OnStartStopClicked);

    grid->addWidget(modelCaption_, 0, 0);
    grid->addWidget(modelText_, 0, 1, 1, 2);
    grid->addWidget(portCaption_, 1, 0);
    grid->addWidget(portText_, 1, 1);
    grid->addWidget(speedCaption_, 2, 0);
    grid->addWidget(speedText_, 2, 1);
    // The button spans the two lower rows beside port and speed, while the model name above may
    // run across both columns.
    grid->addWidget(startStopButton_, 1, 2, 2, 1, Qt::AlignRight | Qt::AlignVCenter);
    grid->setColumnStretch(1, 1);
}

// Creates the value panels from one table. A row names the member that receives the label, the
// library field to poll and the form to write it in, so OnPollTick can walk fields_ without
// knowing the panels one by one.
void MainWindow::BuildPanels() {
    valuesBox_ = new QGroupBox(QStringLiteral("Dados:"), centralWidget());
    valuesBox_->setObjectName(QStringLiteral("GroupBox1"));
    auto* grid = new QGridLayout(valuesBox_);
    grid->setVerticalSpacing(2);
    grid->setHorizontalSpacing(12);

    QFont digits(QStringLiteral("Times New Roman"));
    digits.setStyleHint(QFont::Serif);
    digits.setPixelSize(21);
    digits.setBold(true);
    QPalette navy = palette();
    navy.setColor(QPalette::WindowText, QColor(0, 0, 128));
    // The panels get a fixed size, wide enough for a sample weight such as "-99999,000" plus 12
    // pixels, so that changing digits do not move the layout. A longer text does not widen its
    // panel.
    const int panelWidth =
        std::max(100, QFontMetrics(digits).horizontalAdvance(QStringLiteral("-99999,000")) + 12);
    const int panelHeight = std::max(25, QFontMetrics(digits).height() + 4);

    struct Place {
        // Address of the MainWindow member to fill, since the label does not exist yet when the
        // table is built.
        QLabel** panel;
        const char* name;
        QString caption;
        int column;
        int row;
        DalvexField field;
        Form form;
    };
    // The table has ten rows and fields_ has ten entries. A new panel needs both enlarged
    // together, because the loop below writes fields_[index] without a bounds check.
    const Place places[] = {
        {&grossPanel_, "PanelGross", QStringLiteral("Bruto"), 0, 0, DALVEX_FIELD_GROSS,
         Form::kWeight},
        {&tarePanel_, "PanelTare", QStringLiteral("Tara"), 0, 1, DALVEX_FIELD_TARE, Form::kWeight},
        {&netPanel_, "PanelNet", QStringLiteral("Líquido"), 0, 2, DALVEX_FIELD_NET, Form::kWeight},
        {&productCodePanel_, "PanelCod", QStringLiteral("Código do Produto"), 1, 0,
         DALVEX_FIELD_PRODUCT_CODE, Form::kGeneral},
        {&countPanel_, "PanelCont", QStringLiteral("Contagem"), 1, 1, DALVEX_FIELD_COUNT,
         Form::kGeneral},
        {&manufactureDatePanel_, "Paneldfab", QStringLiteral("Data de Fabricação"), 1, 2,
         DALVEX_FIELD_MANUFACTURE_DATE, Form::kDate},
        {&averageWeightPanel_, "Panelpmed", QStringLiteral("Peso médio (g)"), 1, 3,
         DALVEX_FIELD_AVERAGE_WEIGHT, Form::kGeneral},
        {&unitPricePanel_, "PanelVunit", QStringLiteral("Valor Unitário"), 2, 0,
         DALVEX_FIELD_UNIT_PRICE, Form::kGeneral},
        {&totalPricePanel_, "PanelVtot", QStringLiteral("Valor total"), 2, 1,
         DALVEX_FIELD_TOTAL_PRICE, Form::kGeneral},
        {&expiryDatePanel_, "Paneldval", QStringLiteral("Data de Validade"), 2, 2,
         DALVEX_FIELD_EXPIRY_DATE, Form::kDate},
    };
    std::size_t index = 0;
    for (const Place& place : places) {
        auto* caption = new QLabel(place.caption, valuesBox_);
        caption->setObjectName(QStringLiteral("lbl") + QLatin1String(place.name));
        auto* panel = MakeLabel(QLatin1String(place.name), QString(), valuesBox_);
        panel->setFont(digits);
        panel->setPalette(navy);
        panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        panel->setAlignment(Qt::AlignCenter);
        panel->setFixedSize(panelWidth, panelHeight);
        caption->setBuddy(panel);  // the caption names the value for assistive tools
        // A place takes two grid rows, caption above value: place row 3 puts its caption in grid
        // row 6 and its panel in grid row 7.
        grid->addWidget(caption, place.row * 2, place.column, Qt::AlignBottom);
        grid->addWidget(panel, place.row * 2 + 1, place.column);
        *place.panel = panel;
        fields_[index].panel = panel;
        fields_[index].field = place.field;
        fields_[index].form = place.form;
        ++index;
    }
    // Row 8 is the first one below the lowest panel; it takes the spare height so the captions
    // stay close to their values.
    grid->setRowStretch(8, 1);
}

void MainWindow::BuildMenus() {
    QMenuBar* menus = menuBar();
    menus->setObjectName(QStringLiteral("menu1"));

    configureMenu_ = menus->addMenu(QStringLiteral("&Configurar"));
    configureMenu_->setObjectName(QStringLiteral("mnuConfigurar"));
    // The menu's action gets its own name because the whole menu is enabled and disabled through
    // it when reading starts and stops.
    configureMenu_->menuAction()->setObjectName(QStringLiteral("mnuConfigurarAction"));
    scaleSetupAction_ = configureMenu_->addAction(QStringLiteral("&Balança"));
    scaleSetupAction_->setObjectName(QStringLiteral("Teste1"));
    connect(scaleSetupAction_, &QAction::triggered, this, &MainWindow::OnScaleSetup);
    startOnLaunchAction_ = configureMenu_->addAction(QStringLiteral("&Iniciar lendo a balança"));
    startOnLaunchAction_->setObjectName(QStringLiteral("mnuCfgIniciar"));
    startOnLaunchAction_->setCheckable(true);
    // Connected to triggered, which a user's choice emits and setChecked does not. LoadSettings
    // can therefore set the check marks without writing the file back.
    connect(startOnLaunchAction_, &QAction::triggered, this, &MainWindow::OnStartOnLaunchToggled);
    exportFileAction_ =
        configureMenu_->addAction(QStringLiteral("&Gerar arquivo texto (kestr.txt)"));
    exportFileAction_->setObjectName(QStringLiteral("mnuCfgArquivo"));
    exportFileAction_->setCheckable(true);
    connect(exportFileAction_, &QAction::triggered, this, &MainWindow::OnExportFileToggled);

    extrasMenu_ = menus->addMenu(QStringLiteral("&Extras"));
    extrasMenu_->setObjectName(QStringLiteral("Extras1"));
    sendPriceAction_ =
        extrasMenu_->addAction(QStringLiteral("&Enviar Preço/kg para Tavro / Selvo"));
    sendPriceAction_->setObjectName(QStringLiteral("EnviarRkgaHW1"));
    connect(sendPriceAction_, &QAction::triggered, this, &MainWindow::OnSendPrice);

    aboutAction_ = menus->addAction(QStringLiteral("S&obre"));
    aboutAction_->setObjectName(QStringLiteral("Sobre1"));
    connect(aboutAction_, &QAction::triggered, this, &MainWindow::OnAbout);
    quitAction_ = menus->addAction(QStringLiteral("&Sair"));
    quitAction_->setObjectName(QStringLiteral("mnuSair"));
    // Leads to closeEvent, like the window's close button, so there is one place where reading is
    // ended and closed() is emitted.
    connect(quitAction_, &QAction::triggered, this, &QWidget::close);
}

// Prepares the icon, its menu and the watch timer but shows and starts none of them;
// MinimizeToTray does that.
void MainWindow::BuildTray() {
    trayMenu_ = new QMenu(this);
    trayMenu_->setObjectName(QStringLiteral("pmTrayIcon"));
    restoreAction_ = trayMenu_->addAction(QStringLiteral("&Restaurar"));
    restoreAction_->setObjectName(QStringLiteral("Restaurar1"));
    trayMenu_->setDefaultAction(restoreAction_);
    connect(restoreAction_, &QAction::triggered, this, &MainWindow::RestoreFromTray);
    closeAction_ = trayMenu_->addAction(QStringLiteral("&Fechar"));
    closeAction_->setObjectName(QStringLiteral("Fechar1"));
    // Stays usable while reading, unlike quitAction_. A hidden window still receives its close
    // event, so closeEvent runs from here too.
    connect(closeAction_, &QAction::triggered, this, &QWidget::close);

    trayIcon_ = new QSystemTrayIcon(windowIcon(), this);
    trayIcon_->setObjectName(QStringLiteral("TIcon"));
    trayIcon_->setToolTip(QStringLiteral("Dalvex"));
    trayIcon_->setContextMenu(trayMenu_);  // opens on a right click
    connect(trayIcon_, &QSystemTrayIcon::activated, this, &MainWindow::OnTrayIconActivated);

    trayWatch_ = new QTimer(this);
    trayWatch_->setInterval(kTrayWatchMs);
    connect(trayWatch_, &QTimer::timeout, this, &MainWindow::CheckTrayHost);
}

// ---------------------------------------------------------------------------------------------
// Parameters, start, stop, poll.

void MainWindow::ShowParameters() {
    int32_t model = 0, serialPort = 0, baudRate = 0, ethernet = 0, tcpPort = 0;
    // Zero-filled, so the text is empty if the library writes nothing into it.
    char address[kAddressBytes] = {};
    if (!ObtemParametrosBalancaEthernet(kSlot, &model, &serialPort, &baudRate, &ethernet, address,
                                        &tcpPort)) {
        return;  // the labels keep what they showed; no message
    }
    char name[kModelNameBytes] = {};
    ObtemNomeBalanca(model, name);
    modelText_->setText(QString::fromUtf8(name));
    // The same two label pairs serve both connections: serial shows for example "COM3" and its
    // baud rate, Ethernet shows the address and the TCP port. The captions are set in both
    // branches because the setup dialog can switch from one to the other.
    if (ethernet == 0) {
        portCaption_->setText(QStringLiteral("Porta serial :"));
        speedCaption_->setText(QStringLiteral("BaudRate:"));
        portText_->setText(QStringLiteral("COM") + QString::number(serialPort));
        speedText_->setText(QString::number(baudRate));
    } else {
        portCaption_->setText(QStringLiteral("IP:"));
        speedCaption_->setText(QStringLiteral("Porta:"));
        portText_->setText(QString::fromUtf8(address));
        speedText_->setText(QString::number(tcpPort));
    }
}

// Empties the panels that hold a value and marks them unfilled, which forces the next good reading
// to write them even if the number equals the old one. The poll passes false because it has just
// written the status line itself; a stop passes true to return to the idle line.
void MainWindow::ClearPanel(bool resetStatus) {
    if (resetStatus) SetStatusText(IdleStatusLine());
    for (PanelField& field : fields_) {
        if (field.filled) field.panel->clear();
        field.filled = false;
    }
}

void MainWindow::SetStatusText(const QString& text) {
    // The poll passes the same line again and again, so the label is touched only when the text
    // differs.
    if (statusText_->text() != text) statusText_->setText(text);
}

// Changes the window's state only after the library has accepted the start; on failure the
// library's error is shown, the button and menus stay as they were, and the caller gets false.
bool MainWindow::StartReading() {
    if (!InicializaLeitura(kSlot)) {
        ShowLibraryError();
        return false;
    }
    // With this menu disabled, neither the scale setup nor the two options can be changed from the
    // menu during a reading. The price entry under Extras stays available.
    configureMenu_->menuAction()->setEnabled(false);
    quitAction_->setEnabled(false);
    startStopButton_->setText(kStopText);
    reading_ = true;
    // Gives this reading its own number. A tick still waiting from an earlier reading holds the
    // old number and gives up when it wakes.
    ++run_;
    pollTimer_->start();
    return true;
}

// One button for both directions, chosen by reading_. Stopping puts the window back in its idle
// state before calling the library, so a failed FinalizaLeitura shows its error over a window that
// already counts as stopped.
void MainWindow::OnStartStopClicked() {
    if (!reading_) {
        StartReading();
        return;
    }
    configureMenu_->menuAction()->setEnabled(true);
    quitAction_->setEnabled(true);
    startStopButton_->setText(kStartText);
    pollTimer_->stop();
    reading_ = false;
    // Also advanced on a stop, so that a tick interrupted by this click sees that its reading has
    // ended, even if a new one starts before the tick wakes.
    ++run_;
    ClearPanel(true);
    if (!FinalizaLeitura(kSlot)) ShowLibraryError();
}

// One poll, in a fixed order: status first, then panels, then the export record, which takes its
// texts from the panels just written. Only a motion or stable status fills the panels; other
// statuses clear them.
void MainWindow::OnPollTick() {
    // The status call may wait inside the library, dispatching events: a tick arriving
    // meanwhile is skipped, never stacked.
    if (inTick_ || !reading_) return;
    inTick_ = true;
    // Resets the flag on each way out, including the early return below. Left set, it would make
    // later ticks return at once and the display would freeze.
    const auto leaveTick = qScopeGuard([this] { inTick_ = false; });
    // Remembered before the wait. If the user stops and restarts meanwhile, reading_ is true again
    // but run_ has moved on by two, so reading_ alone would not reveal the change.
    const std::uint64_t run = run_;

    const double status = ObtemInformacao(kSlot, DALVEX_FIELD_STATUS);
    // Stopped (or stopped and started again) while the library waited: this answer belongs to
    // a reading that is over.
    if (run != run_ || !reading_) return;
    status_ = TruncateStatus(status);
    // A status without a line of its own leaves the previous text standing.
    if (const std::optional<QString> line = StatusLine(status_)) SetStatusText(*line);

    if (status_ == kStatusMotion || status_ == kStatusStable) {
        // The number of decimals (field 8) is the net's. A reading without a net (a scale
        // that sends only its gross) says nothing about the decimals of its weights: they
        // are written in the general form, which keeps every digit the scale sent, and the
        // pattern waits for a reading with a net.
        const bool withNet = ObtemInformacao(kSlot, DALVEX_FIELD_NET) != DALVEX_NO_VALUE;
        // Built once and then kept, also across a stop and a new start, since nothing in this
        // class clears it.
        if (weightPattern_.isEmpty() && withNet) {
            weightPattern_ = BuildWeightPattern(ObtemInformacao(kSlot, DALVEX_FIELD_DECIMALS));
        }
        for (PanelField& field : fields_) {
            const double value = ObtemInformacao(kSlot, field.field);
            // Decided anew at each reading: after a reading without a net, the weights go back to
            // the general form even though a pattern exists.
            const bool patterned = field.form == Form::kWeight && withNet;
            // Skips a panel whose text would come out the same. The form is compared as well as
            // the value: a gross of 12.5 first shown without a net must be rewritten when a net
            // arrives, though the number has not changed.
            if (field.filled && value == field.shown && patterned == field.patterned) continue;
            switch (field.form) {
                case Form::kWeight:
                    field.panel->setText(patterned ? FormatWeight(value, weightPattern_, separator_)
                                                   : FormatGeneral(value, separator_));
                    break;
                case Form::kGeneral:
                    field.panel->setText(FormatGeneral(value, separator_));
                    break;
                case Form::kDate:
                    field.panel->setText(FormatDate(value));
                    break;
            }
            // Records what the panel was written from, for the comparison at the next tick.
            field.shown = value;
            field.filled = true;
            field.patterned = patterned;
        }
    } else {
        ClearPanel(false);
    }

    // Runs on each tick that gets this far, also when the status cleared the panels or nothing
    // changed, so the file gains a record per completed tick.
    if (exportFileAction_->isChecked() && !WriteExportFile()) {
        // No further records until reading is started again; the window stays in its reading
        // state, so "&Parar" and then "&Testar" resume.
        pollTimer_->stop();
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Erro"),
                        QStringLiteral("Erro gerando arquivo KESTR.TXT"), QMessageBox::Ok, this);
        box.exec();
    }
}

// Queued both by the first show and by activation, so it can arrive more than once; activated_
// lets it act the first time only. The window is minimised only if reading really started, so an
// error leaves it in view.
void MainWindow::OnFirstActivation() {
    if (activated_) return;
    activated_ = true;
    if (startOnLaunchAction_->isChecked() && StartReading()) showMinimized();
}

// ---------------------------------------------------------------------------------------------
// Window events.

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Coming back from the notification area shows the window again; without this check the
    // settings would be reloaded each time.
    if (shown_) return;
    shown_ = true;
    // Must come before the queued OnFirstActivation, which looks at the check mark set here.
    LoadSettings();
    ShowParameters();
    // The start-up step runs at the first activation; on a display without a window manager
    // the window may never be activated, so it also runs once the first show is done.
    QTimer::singleShot(0, this, &MainWindow::OnFirstActivation);
}

bool MainWindow::event(QEvent* event) {
    switch (event->type()) {
        case QEvent::WindowActivate:
            // shown_ is tested because before the first show the settings are not loaded and the
            // start option would read as off.
            if (shown_ && !activated_) QTimer::singleShot(0, this, &MainWindow::OnFirstActivation);
            break;
        case QEvent::StatusTip:
            return true;  // the status line shows the scale's status only
        default:
            break;
    }
    return QMainWindow::event(event);
}

// The base class handles the change first. inTray_ keeps a window already in the notification area
// from being sent there again.
void MainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && isMinimized() && !inTray_ &&
        QSystemTrayIcon::isSystemTrayAvailable()) {
        // Hidden after the state change has been handled; without a tray host the window
        // stays an ordinary minimised window, so it can always be reached.
        QTimer::singleShot(0, this, &MainWindow::MinimizeToTray);
    }
}

// The common end for the close button, both menus and termination signals. Polling stops and run_
// moves on before the library is called, so a tick waiting in the library ends without using its
// answer. Clearing reading_ also keeps the destructor from ending the reading a second time.
void MainWindow::closeEvent(QCloseEvent* event) {
    pollTimer_->stop();
    trayWatch_->stop();
    reading_ = false;
    ++run_;
    FinalizaLeitura(kSlot);  // its result is not looked at: the program is ending
    trayIcon_->hide();
    event->accept();
    // Hiding the last window does not end the program, so this signal is what makes it quit.
    emit closed();
}

// ---------------------------------------------------------------------------------------------
// Menus.

void MainWindow::OnScaleSetup() {
    // The library's own dialog, owned by this window; it stores what the user saves.
    if (ConfiguraBalanca(kSlot, WindowHandle())) {
        ShowParameters();
    } else {
        ShowLibraryError();
    }
}

void MainWindow::OnAbout() {
    QMessageBox box(QMessageBox::Information, QStringLiteral("Sobre"),
                    QStringLiteral("Interface Gráfica Dalvex\n\nVersão: 1.00 de 31/08/2015"),
                    QMessageBox::Ok, this);
    box.exec();
}

void MainWindow::OnStartOnLaunchToggled() { SaveSettings(); }

void MainWindow::OnExportFileToggled() { SaveSettings(); }

// Asks until the entry is accepted or the user cancels; cancelling returns without sending
// anything. The dialogs run their own event loop, so a reading in progress goes on being polled
// behind them.
void MainWindow::OnSendPrice() {
    QString entry;  // kept between rounds: after a complaint the box shows what was typed
    PriceCheck check;
    do {
        QInputDialog dialog(this);
        dialog.setObjectName(QStringLiteral("InputQuery"));
        dialog.setWindowTitle(QStringLiteral("Preço/kg"));
        dialog.setLabelText(QStringLiteral("Digite o preço/kg a ser enviado: (9999,99)"));
        dialog.setInputMode(QInputDialog::TextInput);
        dialog.setTextValue(entry);
        if (dialog.exec() != QDialog::Accepted) return;
        entry = dialog.textValue();
        // Checked with the same locale object that supplies the panels' decimal separator, so both
        // follow the user's number forms.
        check = CheckPriceEntry(entry, locale_);
        if (check.outcome == PriceCheck::kNotNumber) {
            ShowPlainMessage(QStringLiteral("Digite um valor númerico."));
        } else if (check.outcome == PriceCheck::kTooHigh) {
            ShowPlainMessage(QStringLiteral("O valor deve ser igual ou menor a 9999,99"));
        }
    } while (check.outcome != PriceCheck::kAccepted);

    if (EnviaPrecoHW(kSlot, check.price)) {
        ShowPlainMessage(QStringLiteral("Preço/kg enviado com sucesso."));
    } else {
        ShowLibraryError();
    }
}

// winId creates the native window if there is none yet, so the handle can be requested at any time
// while the window object exists.
void* MainWindow::WindowHandle() { return reinterpret_cast<HWND>(static_cast<quintptr>(winId())); }

namespace {

// Whether the library's user-interface module is in the process: the library loads it for its
// first box or dialog, and without it the library can only write its boxes to the terminal.
bool UiModuleLoaded() {
    // dl_iterate_phdr walks the loaded modules, stops at the first non-zero answer and returns it,
    // or 0 when none matched. The slash in the suffix requires the whole file name: a path ending
    // in "/libDalvexUi.so" matches, "/libDalvexUi.so.1" does not.
    return dl_iterate_phdr(
               [](dl_phdr_info* info, size_t, void*) {
                   const std::string_view name = info->dlpi_name ? info->dlpi_name : "";
                   return name.ends_with("/libDalvexUi.so") ? 1 : 0;
               },
               nullptr) != 0;
}

}  // namespace

void MainWindow::ShowLibraryError() {
    ExibeMsgErro(WindowHandle());
    // Tested after the library's call, not before: its first box is what loads the module, so an
    // earlier test could report it absent and show the error twice.
    if (UiModuleLoaded()) return;
    // The library could not show its box: the window shows the library's text itself, so
    // that the user sees why nothing happened.
    char text[101] = {};
    ObtemMsgErro(text);
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Erro"), QString::fromUtf8(text),
                    QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("boxLibraryError"));
    box.setInformativeText(
        QStringLiteral("A interface gráfica da biblioteca (libDalvexUi.so) não pôde ser "
                       "carregada."));
    box.exec();
}

void MainWindow::ShowPlainMessage(const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, windowTitle(), text, QMessageBox::Ok, this);
    box.exec();
}

// ---------------------------------------------------------------------------------------------
// Settings and export file.

void MainWindow::LoadSettings() {
    const LocalSettings settings = LoadLocalSettings(kSettingsFileName);
    startOnLaunchAction_->setChecked(settings.startReading);
    exportFileAction_->setChecked(settings.writeExport);
}

// Writes both options together, whichever one was toggled. If the write fails the check mark stays
// as the user set it, so the choice holds for this run while the file keeps the former one.
void MainWindow::SaveSettings() {
    LocalSettings settings;
    settings.startReading = startOnLaunchAction_->isChecked();
    settings.writeExport = exportFileAction_->isChecked();
    if (!ReplaceFileAtomically(kSettingsFileName, SettingsFileText(settings))) {
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Erro"),
                        QStringLiteral("Erro gravando o arquivo LocalPars."), QMessageBox::Ok,
                        this);
        box.exec();
    }
}

bool MainWindow::WriteExportFile() {
    // Gross, tare, net and piece count as the panels show them (empty while no reading is
    // shown).
    const std::vector<std::string> texts = {
        grossPanel_->text().toStdString(), tarePanel_->text().toStdString(),
        netPanel_->text().toStdString(), countPanel_->text().toStdString()};
    // With the panels cleared the texts are empty and the record is the status followed by ";;;;".
    // The result is false when the append did not fully succeed, which makes the poll stop.
    return AppendToFile(kExportFileName, ExportRecord(status_, texts));
}

// ---------------------------------------------------------------------------------------------
// Notification area.

void MainWindow::MinimizeToTray() {
    // Checked again because this call was queued: by now the window may have been restored or
    // hidden, or the tray host may have gone.
    if (inTray_ || !isMinimized() || !isVisible() || !QSystemTrayIcon::isSystemTrayAvailable()) {
        return;
    }
    // The icon appears before the window disappears, so the user has a way back throughout.
    trayIcon_->show();
    hide();
    inTray_ = true;
    trayWatch_->start();
}

// The reverse of MinimizeToTray. The watch stops and inTray_ is cleared before the window is
// shown, and the icon goes last, once the window is back.
void MainWindow::RestoreFromTray() {
    trayWatch_->stop();
    inTray_ = false;
    showNormal();
    raise();
    activateWindow();
    trayIcon_->hide();
}

void MainWindow::OnTrayIconActivated(QSystemTrayIcon::ActivationReason reason) {
    // A single click does nothing here, and the context menu opens by itself.
    if (reason == QSystemTrayIcon::DoubleClick) RestoreFromTray();
}

void MainWindow::CheckTrayHost() {
    // Without a tray host the icon, and with it the way to restore the window, is gone; this is
    // the case the watch timer exists for.
    if (!inTray_ || QSystemTrayIcon::isSystemTrayAvailable()) return;
    // The tray host went away: the window comes back as an ordinary minimised window.
    trayWatch_->stop();
    inTray_ = false;
    trayIcon_->hide();
    // This causes another minimise event, but changeEvent finds no tray host and leaves the window
    // in place. Reading goes on throughout.
    showMinimized();
}

}  // namespace kestrom
