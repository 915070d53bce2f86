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
constexpr int kModelNameBytes = 50;

const QString kCaption = QStringLiteral("Interface Gráfica Dalvex");
const QString kTestar = QStringLiteral("&Testar");
const QString kParar = QStringLiteral("&Parar");

// While hidden in the notification area, how often the window checks that a tray host still
// shows its icon.
constexpr int kTrayWatchMs = 1000;

// The program's icon (window and notification area): a weighing scale, platform and pan.
QIcon ProgramIcon() {
    QIcon icon;
    for (const int size : {16, 22, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        const double unit = size / 16.0;
        const QColor navy(0, 0, 128);
        painter.setPen(Qt::NoPen);
        painter.setBrush(navy);
        painter.drawRoundedRect(QRectF(1 * unit, 11 * unit, 14 * unit, 4 * unit), unit, unit);
        painter.drawRect(QRectF(7 * unit, 5 * unit, 2 * unit, 6 * unit));
        painter.setBrush(QColor(80, 130, 220));
        painter.drawRoundedRect(QRectF(2 * unit, 2 * unit, 12 * unit, 3 * unit), unit, unit);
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

TfrmMain::TfrmMain(QWidget* parent) : QMainWindow(parent), locale_() {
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
    layout->addWidget(GroupBox2);
    layout->addWidget(GroupBox1, 1);

    stbStatus = new QStatusBar(this);
    stbStatus->setObjectName(QStringLiteral("stbStatus"));
    stbStatus->setSizeGripEnabled(false);
    // The one panel of the status line is a label: screen readers read it like any text, and
    // menu hints cannot cover it.
    statusText_ = MakeLabel(QStringLiteral("stbStatusPanel"), QStringLiteral("Status:"), stbStatus);
    stbStatus->addWidget(statusText_, 1);
    setStatusBar(stbStatus);

    TimerRead = new QTimer(this);
    TimerRead->setObjectName(QStringLiteral("TimerRead"));
    TimerRead->setInterval(1);
    connect(TimerRead, &QTimer::timeout, this, &TfrmMain::TimerReadTimer);

    BuildMenus();
    BuildTray();

    // Not resizable, centred on the screen.
    adjustSize();
    setFixedSize(size());
    if (const QScreen* screen = this->screen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
}

TfrmMain::~TfrmMain() {
    TimerRead->stop();
    if (reading_) FinalizaLeitura(kSlot);
}

void TfrmMain::BuildParameters() {
    GroupBox2 = new QGroupBox(QStringLiteral("Configurações:"), centralWidget());
    GroupBox2->setObjectName(QStringLiteral("GroupBox2"));
    auto* grid = new QGridLayout(GroupBox2);
    Label11 = MakeLabel(QStringLiteral("Label11"), QStringLiteral("Modelo:"), GroupBox2);
    lblModelo = MakeLabel(QStringLiteral("lblModelo"), QStringLiteral("----"), GroupBox2);
    Label12 = MakeLabel(QStringLiteral("Label12"), QStringLiteral("Porta serial :"), GroupBox2);
    lblPorta = MakeLabel(QStringLiteral("lblPorta"), QStringLiteral("----"), GroupBox2);
    Label13 = MakeLabel(QStringLiteral("Label13"), QStringLiteral("BaudRate:"), GroupBox2);
    lblBaudRate = MakeLabel(QStringLiteral("lblBaudRate"), QStringLiteral("----"), GroupBox2);
    // Each value is read with its caption: the caption labels it.
    Label11->setBuddy(lblModelo);
    Label12->setBuddy(lblPorta);
    Label13->setBuddy(lblBaudRate);
    btnTestar = new QPushButton(kTestar, GroupBox2);
    btnTestar->setObjectName(QStringLiteral("btnTestar"));
    btnTestar->setMinimumWidth(
        btnTestar->fontMetrics().horizontalAdvance(QStringLiteral("Testar")) * 2);
    connect(btnTestar, &QPushButton::clicked, this, &TfrmMain::btnTestarClick);

    grid->addWidget(Label11, 0, 0);
    grid->addWidget(lblModelo, 0, 1, 1, 2);
    grid->addWidget(Label12, 1, 0);
    grid->addWidget(lblPorta, 1, 1);
    grid->addWidget(Label13, 2, 0);
    grid->addWidget(lblBaudRate, 2, 1);
    grid->addWidget(btnTestar, 1, 2, 2, 1, Qt::AlignRight | Qt::AlignVCenter);
    grid->setColumnStretch(1, 1);
}

void TfrmMain::BuildPanels() {
    GroupBox1 = new QGroupBox(QStringLiteral("Dados:"), centralWidget());
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    auto* grid = new QGridLayout(GroupBox1);
    grid->setVerticalSpacing(2);
    grid->setHorizontalSpacing(12);

    QFont digits(QStringLiteral("Times New Roman"));
    digits.setStyleHint(QFont::Serif);
    digits.setPixelSize(21);
    digits.setBold(true);
    QPalette navy = palette();
    navy.setColor(QPalette::WindowText, QColor(0, 0, 128));
    const int panelWidth =
        std::max(100, QFontMetrics(digits).horizontalAdvance(QStringLiteral("-99999,000")) + 12);
    const int panelHeight = std::max(25, QFontMetrics(digits).height() + 4);

    struct Place {
        QLabel** panel;
        const char* name;
        QString caption;
        int column;
        int row;
        DalvexField field;
        Form form;
    };
    const Place places[] = {
        {&PanelGross, "PanelGross", QStringLiteral("Bruto"), 0, 0, DALVEX_FIELD_GROSS,
         Form::kWeight},
        {&PanelTare, "PanelTare", QStringLiteral("Tara"), 0, 1, DALVEX_FIELD_TARE, Form::kWeight},
        {&PanelNet, "PanelNet", QStringLiteral("Líquido"), 0, 2, DALVEX_FIELD_NET, Form::kWeight},
        {&PanelCod, "PanelCod", QStringLiteral("Código do Produto"), 1, 0,
         DALVEX_FIELD_PRODUCT_CODE, Form::kGeneral},
        {&PanelCont, "PanelCont", QStringLiteral("Contagem"), 1, 1, DALVEX_FIELD_COUNT,
         Form::kGeneral},
        {&Paneldfab, "Paneldfab", QStringLiteral("Data de Fabricação"), 1, 2,
         DALVEX_FIELD_MANUFACTURE_DATE, Form::kDate},
        {&Panelpmed, "Panelpmed", QStringLiteral("Peso médio (g)"), 1, 3,
         DALVEX_FIELD_AVERAGE_WEIGHT, Form::kGeneral},
        {&PanelVunit, "PanelVunit", QStringLiteral("Valor Unitário"), 2, 0, DALVEX_FIELD_UNIT_PRICE,
         Form::kGeneral},
        {&PanelVtot, "PanelVtot", QStringLiteral("Valor total"), 2, 1, DALVEX_FIELD_TOTAL_PRICE,
         Form::kGeneral},
        {&Paneldval, "Paneldval", QStringLiteral("Data de Validade"), 2, 2,
         DALVEX_FIELD_EXPIRY_DATE, Form::kDate},
    };
    std::size_t index = 0;
    for (const Place& place : places) {
        auto* caption = new QLabel(place.caption, GroupBox1);
        caption->setObjectName(QStringLiteral("lbl") + QLatin1String(place.name));
        auto* panel = MakeLabel(QLatin1String(place.name), QString(), GroupBox1);
        panel->setFont(digits);
        panel->setPalette(navy);
        panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        panel->setAlignment(Qt::AlignCenter);
        panel->setFixedSize(panelWidth, panelHeight);
        caption->setBuddy(panel);  // the caption names the value for assistive tools
        grid->addWidget(caption, place.row * 2, place.column, Qt::AlignBottom);
        grid->addWidget(panel, place.row * 2 + 1, place.column);
        *place.panel = panel;
        fields_[index].panel = panel;
        fields_[index].field = place.field;
        fields_[index].form = place.form;
        ++index;
    }
    grid->setRowStretch(8, 1);
}

void TfrmMain::BuildMenus() {
    QMenuBar* menu1 = menuBar();
    menu1->setObjectName(QStringLiteral("menu1"));

    mnuConfigurar = menu1->addMenu(QStringLiteral("&Configurar"));
    mnuConfigurar->setObjectName(QStringLiteral("mnuConfigurar"));
    mnuConfigurar->menuAction()->setObjectName(QStringLiteral("mnuConfigurarAction"));
    Teste1 = mnuConfigurar->addAction(QStringLiteral("&Balança"));
    Teste1->setObjectName(QStringLiteral("Teste1"));
    connect(Teste1, &QAction::triggered, this, &TfrmMain::Teste1Click);
    mnuCfgIniciar = mnuConfigurar->addAction(QStringLiteral("&Iniciar lendo a balança"));
    mnuCfgIniciar->setObjectName(QStringLiteral("mnuCfgIniciar"));
    mnuCfgIniciar->setCheckable(true);
    connect(mnuCfgIniciar, &QAction::triggered, this, &TfrmMain::mnuCfgIniciarClick);
    mnuCfgArquivo = mnuConfigurar->addAction(QStringLiteral("&Gerar arquivo texto (kestr.txt)"));
    mnuCfgArquivo->setObjectName(QStringLiteral("mnuCfgArquivo"));
    mnuCfgArquivo->setCheckable(true);
    connect(mnuCfgArquivo, &QAction::triggered, this, &TfrmMain::mnuCfgArquivoClick);

    Extras1 = menu1->addMenu(QStringLiteral("&Extras"));
    Extras1->setObjectName(QStringLiteral("Extras1"));
    EnviarRkgaHW1 = Extras1->addAction(QStringLiteral("&Enviar Preço/kg para Tavro / Selvo"));
    EnviarRkgaHW1->setObjectName(QStringLiteral("EnviarRkgaHW1"));
    connect(EnviarRkgaHW1, &QAction::triggered, this, &TfrmMain::EnviarRkgaHW1Click);

    Sobre1 = menu1->addAction(QStringLiteral("S&obre"));
    Sobre1->setObjectName(QStringLiteral("Sobre1"));
    connect(Sobre1, &QAction::triggered, this, &TfrmMain::Sobre1Click);
    mnuSair = menu1->addAction(QStringLiteral("&Sair"));
    mnuSair->setObjectName(QStringLiteral("mnuSair"));
    connect(mnuSair, &QAction::triggered, this, &QWidget::close);
}

void TfrmMain::BuildTray() {
    pmTrayIcon = new QMenu(this);
    pmTrayIcon->setObjectName(QStringLiteral("pmTrayIcon"));
    Restaurar1 = pmTrayIcon->addAction(QStringLiteral("&Restaurar"));
    Restaurar1->setObjectName(QStringLiteral("Restaurar1"));
    pmTrayIcon->setDefaultAction(Restaurar1);
    connect(Restaurar1, &QAction::triggered, this, &TfrmMain::RestoreFromTray);
    Fechar1 = pmTrayIcon->addAction(QStringLiteral("&Fechar"));
    Fechar1->setObjectName(QStringLiteral("Fechar1"));
    connect(Fechar1, &QAction::triggered, this, &QWidget::close);

    TIcon = new QSystemTrayIcon(windowIcon(), this);
    TIcon->setObjectName(QStringLiteral("TIcon"));
    TIcon->setToolTip(QStringLiteral("Dalvex"));
    TIcon->setContextMenu(pmTrayIcon);  // opens on a right click
    connect(TIcon, &QSystemTrayIcon::activated, this, &TfrmMain::TIconActivated);

    trayWatch_ = new QTimer(this);
    trayWatch_->setInterval(kTrayWatchMs);
    connect(trayWatch_, &QTimer::timeout, this, &TfrmMain::CheckTrayHost);
}

// ---------------------------------------------------------------------------------------------
// Parameters, start, stop, poll.

void TfrmMain::ShowParameters() {
    int32_t model = 0, serialPort = 0, baudRate = 0, ethernet = 0, tcpPort = 0;
    char address[kAddressBytes] = {};
    if (!ObtemParametrosBalancaEthernet(kSlot, &model, &serialPort, &baudRate, &ethernet, address,
                                        &tcpPort)) {
        return;  // the labels keep what they showed; no message
    }
    char name[kModelNameBytes] = {};
    ObtemNomeBalanca(model, name);
    lblModelo->setText(QString::fromUtf8(name));
    if (ethernet == 0) {
        Label12->setText(QStringLiteral("Porta serial :"));
        Label13->setText(QStringLiteral("BaudRate:"));
        lblPorta->setText(QStringLiteral("COM") + QString::number(serialPort));
        lblBaudRate->setText(QString::number(baudRate));
    } else {
        Label12->setText(QStringLiteral("IP:"));
        Label13->setText(QStringLiteral("Porta:"));
        lblPorta->setText(QString::fromUtf8(address));
        lblBaudRate->setText(QString::number(tcpPort));
    }
}

void TfrmMain::ClearPanel(bool resetStatus) {
    if (resetStatus) SetStatusText(IdleStatusLine());
    for (PanelField& field : fields_) {
        if (field.filled) field.panel->clear();
        field.filled = false;
    }
}

void TfrmMain::SetStatusText(const QString& text) {
    if (statusText_->text() != text) statusText_->setText(text);
}

bool TfrmMain::Inicializa() {
    if (!InicializaLeitura(kSlot)) {
        ShowLibraryError();
        return false;
    }
    mnuConfigurar->menuAction()->setEnabled(false);
    mnuSair->setEnabled(false);
    btnTestar->setText(kParar);
    reading_ = true;
    ++run_;
    TimerRead->start();
    return true;
}

void TfrmMain::btnTestarClick() {
    if (!reading_) {
        Inicializa();
        return;
    }
    mnuConfigurar->menuAction()->setEnabled(true);
    mnuSair->setEnabled(true);
    btnTestar->setText(kTestar);
    TimerRead->stop();
    reading_ = false;
    ++run_;
    ClearPanel(true);
    if (!FinalizaLeitura(kSlot)) ShowLibraryError();
}

void TfrmMain::TimerReadTimer() {
    // The status call may wait inside the library, dispatching events: a tick arriving
    // meanwhile is skipped, never stacked.
    if (inTick_ || !reading_) return;
    inTick_ = true;
    const auto leaveTick = qScopeGuard([this] { inTick_ = false; });
    const std::uint64_t run = run_;

    const double status = ObtemInformacao(kSlot, DALVEX_FIELD_STATUS);
    // Stopped (or stopped and started again) while the library waited: this answer belongs to
    // a reading that is over.
    if (run != run_ || !reading_) return;
    status_ = TruncateStatus(status);
    if (const std::optional<QString> line = StatusLine(status_)) SetStatusText(*line);

    if (status_ == kStatusMotion || status_ == kStatusStable) {
        // The number of decimals (field 8) is the net's. A reading without a net (a scale
        // that sends only its gross) says nothing about the decimals of its weights: they
        // are written in the general form, which keeps every digit the scale sent, and the
        // pattern waits for a reading with a net.
        const bool withNet = ObtemInformacao(kSlot, DALVEX_FIELD_NET) != DALVEX_NO_VALUE;
        if (weightPattern_.isEmpty() && withNet) {
            weightPattern_ = BuildWeightPattern(ObtemInformacao(kSlot, DALVEX_FIELD_DECIMALS));
        }
        for (PanelField& field : fields_) {
            const double value = ObtemInformacao(kSlot, field.field);
            const bool patterned = field.form == Form::kWeight && withNet;
            if (field.filled && value == field.shown && patterned == field.patterned) continue;
            switch (field.form) {
                case Form::kWeight:
                    field.panel->setText(patterned
                                             ? FormatWeight(value, weightPattern_, separator_)
                                             : FormatGeneral(value, separator_));
                    break;
                case Form::kGeneral:
                    field.panel->setText(FormatGeneral(value, separator_));
                    break;
                case Form::kDate:
                    field.panel->setText(FormatDate(value));
                    break;
            }
            field.shown = value;
            field.filled = true;
            field.patterned = patterned;
        }
    } else {
        ClearPanel(false);
    }

    if (mnuCfgArquivo->isChecked() && !GeraArquivo()) {
        // No further records until reading is started again; the window stays in its reading
        // state, so "&Parar" and then "&Testar" resume.
        TimerRead->stop();
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Erro"),
                        QStringLiteral("Erro gerando arquivo KESTR.TXT"), QMessageBox::Ok, this);
        box.exec();
    }
}

void TfrmMain::FormActivate() {
    if (activated_) return;
    activated_ = true;
    if (mnuCfgIniciar->isChecked() && Inicializa()) showMinimized();
}

// ---------------------------------------------------------------------------------------------
// Window events.

void TfrmMain::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (shown_) return;
    shown_ = true;
    LoadSettings();
    ShowParameters();
    // The start-up step runs at the first activation; on a display without a window manager
    // the window may never be activated, so it also runs once the first show is done.
    QTimer::singleShot(0, this, &TfrmMain::FormActivate);
}

bool TfrmMain::event(QEvent* event) {
    switch (event->type()) {
        case QEvent::WindowActivate:
            if (shown_ && !activated_) QTimer::singleShot(0, this, &TfrmMain::FormActivate);
            break;
        case QEvent::StatusTip:
            return true;  // the status line shows the scale's status only
        default:
            break;
    }
    return QMainWindow::event(event);
}

void TfrmMain::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && isMinimized() && !inTray_ &&
        QSystemTrayIcon::isSystemTrayAvailable()) {
        // Hidden after the state change has been handled; without a tray host the window
        // stays an ordinary minimised window, so it can always be reached.
        QTimer::singleShot(0, this, &TfrmMain::MinimizeToTray);
    }
}

void TfrmMain::closeEvent(QCloseEvent* event) {
    TimerRead->stop();
    trayWatch_->stop();
    reading_ = false;
    ++run_;
    FinalizaLeitura(kSlot);  // its result is not looked at: the program is ending
    TIcon->hide();
    event->accept();
    emit closed();
}

// ---------------------------------------------------------------------------------------------
// Menus.

void TfrmMain::Teste1Click() {
    // The library's own dialog, owned by this window; it stores what the user saves.
    if (ConfiguraBalanca(kSlot, WindowHandle())) {
        ShowParameters();
    } else {
        ShowLibraryError();
    }
}

void TfrmMain::Sobre1Click() {
    QMessageBox box(QMessageBox::Information, QStringLiteral("Sobre"),
                    QStringLiteral("Interface Gráfica Dalvex\n\nVersão: 1.00 de 31/08/2015"),
                    QMessageBox::Ok, this);
    box.exec();
}

void TfrmMain::mnuCfgIniciarClick() { SalvaCfg(); }

void TfrmMain::mnuCfgArquivoClick() { SalvaCfg(); }

void TfrmMain::EnviarRkgaHW1Click() {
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

void* TfrmMain::WindowHandle() { return reinterpret_cast<HWND>(static_cast<quintptr>(winId())); }

namespace {

// Whether the library's user-interface module is in the process: the library loads it for its
// first box or dialog, and without it the library can only write its boxes to the terminal.
bool UiModuleLoaded() {
    return dl_iterate_phdr(
               [](dl_phdr_info* info, size_t, void*) {
                   const std::string_view name = info->dlpi_name ? info->dlpi_name : "";
                   return name.ends_with("/libDalvexUi.so") ? 1 : 0;
               },
               nullptr) != 0;
}

}  // namespace

void TfrmMain::ShowLibraryError() {
    ExibeMsgErro(WindowHandle());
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

void TfrmMain::ShowPlainMessage(const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, windowTitle(), text, QMessageBox::Ok, this);
    box.exec();
}

// ---------------------------------------------------------------------------------------------
// Settings and export file.

void TfrmMain::LoadSettings() {
    const LocalSettings settings = LoadLocalSettings(kSettingsFileName);
    mnuCfgIniciar->setChecked(settings.startReading);
    mnuCfgArquivo->setChecked(settings.writeExport);
}

void TfrmMain::SalvaCfg() {
    LocalSettings settings;
    settings.startReading = mnuCfgIniciar->isChecked();
    settings.writeExport = mnuCfgArquivo->isChecked();
    if (!ReplaceFileAtomically(kSettingsFileName, SettingsFileText(settings))) {
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Erro"),
                        QStringLiteral("Erro gravando o arquivo LocalPars."), QMessageBox::Ok,
                        this);
        box.exec();
    }
}

bool TfrmMain::GeraArquivo() {
    // Gross, tare, net and piece count as the panels show them (empty while no reading is
    // shown).
    const std::vector<std::string> texts = {
        PanelGross->text().toStdString(), PanelTare->text().toStdString(),
        PanelNet->text().toStdString(), PanelCont->text().toStdString()};
    return AppendToFile(kExportFileName, ExportRecord(status_, texts));
}

// ---------------------------------------------------------------------------------------------
// Notification area.

void TfrmMain::MinimizeToTray() {
    if (inTray_ || !isMinimized() || !isVisible() || !QSystemTrayIcon::isSystemTrayAvailable()) {
        return;
    }
    TIcon->show();
    hide();
    inTray_ = true;
    trayWatch_->start();
}

void TfrmMain::RestoreFromTray() {
    trayWatch_->stop();
    inTray_ = false;
    showNormal();
    raise();
    activateWindow();
    TIcon->hide();
}

void TfrmMain::TIconActivated(QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::DoubleClick) RestoreFromTray();
}

void TfrmMain::CheckTrayHost() {
    if (!inTray_ || QSystemTrayIcon::isSystemTrayAvailable()) return;
    // The tray host went away: the window comes back as an ordinary minimised window.
    trayWatch_->stop();
    inTray_ = false;
    TIcon->hide();
    showMinimized();
}

}  // namespace kestrom
