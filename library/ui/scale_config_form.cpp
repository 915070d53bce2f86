// TfrmConfBal: layout, loading, the link-type switch, digit-only boxes and saving.
#include "ui/scale_config_form.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QButtonGroup>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QShowEvent>
#include <QStackedLayout>
#include <QStyle>
#include <QVBoxLayout>
#include <string>

#include "ui/message_box.h"

namespace dalvex {
namespace {

constexpr int kSerialPortItems = 8;  // "COM1" to "COM8"
constexpr int kModelNameBytes = 50;
constexpr int kAddressGroupDigits = 3;
constexpr int kTcpPortDigits = 4;
const char* const kBaudRates[] = {"1200", "2400", "4800", "9600", "19200", "38400"};

// What the form shows for an unconfigured slot.
constexpr int32_t kDefaultModel = 0;
constexpr int32_t kDefaultSerialPort = 2;
constexpr int32_t kDefaultBaudRate = 9600;

// Entries that cannot be turned into a record.
constexpr char kTcpPortMissing[] = "Informe a porta TCP (um número de 0 a 9999).";
constexpr char kBaudRateMissing[] = "Selecione o Baud Rate.";
constexpr char kAddressInvalid[] = "O endereço IP deve ter quatro grupos de até três dígitos.";

// Where "COM<n>" leads on this machine, for the tooltip of its item: the entry of the working
// directory (usually a symlink) or /dev/ttyS<n-1>, and whether it exists.
QString PortTooltip(int port) {
    const std::string entry = "COM" + std::to_string(port);
    struct stat status {};
    std::string device;
    bool exists = false;
    if (lstat(entry.c_str(), &status) == 0) {
        device = "./" + entry;
        if (S_ISLNK(status.st_mode)) {
            char target[4096];
            const ssize_t length = readlink(entry.c_str(), target, sizeof target - 1);
            if (length > 0) device += " → " + std::string(target, static_cast<std::size_t>(length));
        }
        exists = stat(entry.c_str(), &status) == 0;  // a dangling symlink leads nowhere
    } else {
        device = "/dev/ttyS" + std::to_string(port - 1);
        exists = stat(device.c_str(), &status) == 0;
    }
    return QString::fromStdString(entry + " → " + device) +
           QString::fromUtf8(exists ? " (existe)" : " (não existe)");
}

// A bold edit box that takes digits only: keys "0" to "9" and the editing keys pass, every
// other character is refused (also when pasted).
QLineEdit* DigitBox(const char* name, int maxDigits, QWidget* parent) {
    auto* box = new QLineEdit(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setMaxLength(maxDigits);
    box->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[0-9]{0,%1}").arg(maxDigits)), box));
    QFont font = box->font();
    font.setBold(true);
    box->setFont(font);
    return box;
}

// A read-only part of the address field that holds a fixed text (a dot, the left margin): not
// in the tab order, no frame of its own.
QLineEdit* AddressFiller(const char* name, const char* text, QWidget* parent) {
    auto* box = new QLineEdit(QString::fromLatin1(text), parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setReadOnly(true);
    box->setFocusPolicy(Qt::ClickFocus);
    box->setFrame(false);
    box->setAlignment(Qt::AlignCenter);
    QFont font = box->font();
    font.setBold(true);
    box->setFont(font);
    box->setFixedWidth(box->fontMetrics().horizontalAdvance(box->text()) + 4);
    return box;
}

// A caption that acts as a link: blue, underlined, hand cursor. It is a flat button, so that
// Tab reaches it, Enter or Space activate it, and a screen reader offers it as something to
// press under its own text.
QPushButton* LinkButton(const char* name, const char* text, QWidget* parent) {
    auto* link = new QPushButton(QString::fromLatin1(text), parent);
    link->setObjectName(QString::fromLatin1(name));
    link->setFlat(true);
    link->setCursor(Qt::PointingHandCursor);
    QFont font = link->font();
    font.setUnderline(true);
    link->setFont(font);
    QPalette palette = link->palette();
    palette.setColor(QPalette::ButtonText, QColor(0, 0, 255));
    link->setPalette(palette);
    link->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return link;
}

QLabel* Caption(const char* name, const char* text, QWidget* parent) {
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

}  // namespace

TfrmConfBal::TfrmConfBal(const DalvexUiHost& host, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint),
      host_(host) {
    setObjectName(QStringLiteral("frmConfBal"));
    setWindowTitle(QStringLiteral("frmConfBal"));
    setModal(true);

    // Model.
    GroupBox1 = new QGroupBox(QString::fromUtf8("Modelo do indicador/balanca:"), this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    cmbModelo = new QComboBox(GroupBox1);
    cmbModelo->setObjectName(QStringLiteral("cmbModelo"));
    auto* modelLayout = new QVBoxLayout(GroupBox1);
    modelLayout->addWidget(cmbModelo);

    // Communication: link type, then the serial or the Ethernet group in one place.
    GroupBox3 = new QGroupBox(QString::fromUtf8("Comunicação:"), this);
    GroupBox3->setObjectName(QStringLiteral("GroupBox3"));

    rgbTipo = new QGroupBox(QString::fromUtf8("Tipo:"));
    rgbTipo->setObjectName(QStringLiteral("rgbTipo"));
    rgbTipoSerial = new QRadioButton(QStringLiteral("Serial"), rgbTipo);
    rgbTipoEthernet = new QRadioButton(QStringLiteral("Ethernet"), rgbTipo);
    rgbTipoItems = new QButtonGroup(rgbTipo);
    rgbTipoItems->addButton(rgbTipoSerial, 0);
    rgbTipoItems->addButton(rgbTipoEthernet, 1);
    auto* typeLayout = new QHBoxLayout(rgbTipo);  // two columns
    typeLayout->addWidget(rgbTipoSerial, 1);
    typeLayout->addWidget(rgbTipoEthernet, 1);
    connect(rgbTipoItems, &QButtonGroup::idToggled, this, [this](int, bool checked) {
        if (checked) rgbTipoClick();
    });

    gbxSerial = new QGroupBox(QStringLiteral("Serial"));
    gbxSerial->setObjectName(QStringLiteral("gbxSerial"));
    Label2 = Caption("Label2", "Porta Serial:", gbxSerial);
    cmbPorta = new QComboBox(gbxSerial);
    cmbPorta->setObjectName(QStringLiteral("cmbPorta"));
    Label2->setBuddy(cmbPorta);
    Label1 = Caption("Label1", "Baud Rate:", gbxSerial);
    cmbBaudRate = new QComboBox(gbxSerial);
    cmbBaudRate->setObjectName(QStringLiteral("cmbBaudRate"));
    for (const char* rate : kBaudRates) cmbBaudRate->addItem(QString::fromLatin1(rate));
    Label1->setBuddy(cmbBaudRate);
    auto* serialLayout = new QGridLayout(gbxSerial);
    serialLayout->addWidget(Label2, 0, 0);
    serialLayout->addWidget(cmbPorta, 0, 1);
    serialLayout->addWidget(Label1, 1, 0);
    serialLayout->addWidget(cmbBaudRate, 1, 1);
    serialLayout->setColumnStretch(1, 1);
    serialLayout->setRowStretch(2, 1);

    gbxEthernet = new QGroupBox(QStringLiteral("Ethernet:"));
    gbxEthernet->setObjectName(QStringLiteral("gbxEthernet"));
    Label3 = Caption("Label3", "Endereço IP:", gbxEthernet);
    // The address: four digit boxes and the dots between them, frameless over one framed
    // panel, so that they read as one field. The boxes stay siblings of their caption (not
    // children of the panel): a screen reader finds a box's caption among its siblings.
    Panel3 = new QFrame(gbxEthernet);
    Panel3->setObjectName(QStringLiteral("Panel3"));
    Panel3->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Panel3->setLineWidth(1);
    Panel3->setBackgroundRole(QPalette::Base);
    Panel3->setAutoFillBackground(true);
    Edit9 = AddressFiller("Edit9", "", gbxEthernet);
    Edit9->setFixedWidth(3);
    Edit2 = DigitBox("Edit2", kAddressGroupDigits, gbxEthernet);
    Edit3 = AddressFiller("Edit3", " .", gbxEthernet);
    Edit4 = DigitBox("Edit4", kAddressGroupDigits, gbxEthernet);
    Edit5 = AddressFiller("Edit5", " . ", gbxEthernet);
    Edit6 = DigitBox("Edit6", kAddressGroupDigits, gbxEthernet);
    Edit7 = AddressFiller("Edit7", " . ", gbxEthernet);
    Edit8 = DigitBox("Edit8", kAddressGroupDigits, gbxEthernet);
    addressBoxes_ = {Edit2, Edit4, Edit6, Edit8};
    auto* addressLayout = new QHBoxLayout;
    addressLayout->setContentsMargins(2, 2, 2, 2);  // inside the panel's frame
    addressLayout->setSpacing(0);
    addressLayout->addWidget(Edit9);
    for (QLineEdit* part : {Edit2, Edit3, Edit4, Edit5, Edit6, Edit7, Edit8}) {
        addressLayout->addWidget(part);
    }
    for (QLineEdit* box : addressBoxes_) {
        box->setFrame(false);
        box->setAlignment(Qt::AlignCenter);
        box->setFixedWidth(box->fontMetrics().horizontalAdvance(QStringLiteral("0000")) + 4);
        box->installEventFilter(this);  // Edit2Exit
    }
    auto* addressField = new QGridLayout;  // the panel under the boxes, in one cell
    addressField->setContentsMargins(0, 0, 0, 0);
    addressField->addWidget(Panel3, 0, 0);
    addressField->addLayout(addressLayout, 0, 0);
    Panel3->lower();
    Label3->setBuddy(Edit2);
    // The other three parts of the address have no caption on screen. Each gets one that only
    // assistive tools read (a hidden label as its buddy), so that a screen reader tells the
    // four boxes apart while reading each box's digits as its value.
    const char* const partCaptions[] = {"Endereço IP, parte 2:", "Endereço IP, parte 3:",
                                        "Endereço IP, parte 4:"};
    for (std::size_t part = 1; part < addressBoxes_.size(); ++part) {
        const std::string name = "LabelAddressPart" + std::to_string(part + 1);
        QLabel* caption = Caption(name.c_str(), partCaptions[part - 1], gbxEthernet);
        caption->hide();
        caption->setBuddy(addressBoxes_[part]);
    }
    Label4 = Caption("Label4", "Porta:", gbxEthernet);
    Edit10 = DigitBox("Edit10", kTcpPortDigits, gbxEthernet);
    Edit10->setFixedWidth(Edit10->fontMetrics().horizontalAdvance(QStringLiteral("000000")) + 8);
    Label4->setBuddy(Edit10);
    Label5 = LinkButton("Label5", "Default 1", gbxEthernet);
    Label6 = LinkButton("Label6", "Default 2", gbxEthernet);
    connect(Label5, &QPushButton::clicked, this, [this] { Label5Click(); });
    connect(Label6, &QPushButton::clicked, this, [this] { Label6Click(); });
    auto* portRow = new QHBoxLayout;
    portRow->addWidget(Edit10);
    portRow->addSpacing(4);
    portRow->addWidget(Label5);
    portRow->addWidget(Label6);
    portRow->addStretch(1);
    auto* ethernetLayout = new QGridLayout(gbxEthernet);
    ethernetLayout->addWidget(Label3, 0, 0);
    ethernetLayout->addLayout(addressField, 0, 1, Qt::AlignLeft);
    ethernetLayout->addWidget(Label4, 1, 0);
    ethernetLayout->addLayout(portRow, 1, 1);
    ethernetLayout->setColumnStretch(1, 1);
    ethernetLayout->setRowStretch(2, 1);

    // Both link groups take the same place; only the selected one is visible.
    auto* linkPlace = new QWidget;
    linkGroups = new QStackedLayout(linkPlace);
    linkGroups->setContentsMargins(0, 0, 0, 0);
    linkGroups->addWidget(gbxSerial);
    linkGroups->addWidget(gbxEthernet);
    linkGroups->setCurrentWidget(gbxSerial);  // gbxEthernet hidden at creation

    // rgbTipo sits in a plain container, not directly in GroupBox3: a screen reader would
    // otherwise read the outer group's caption as its name.
    auto* communication = new QWidget(GroupBox3);
    auto* communicationLayout = new QVBoxLayout(communication);
    communicationLayout->setContentsMargins(0, 0, 0, 0);
    communicationLayout->addWidget(rgbTipo);
    communicationLayout->addWidget(linkPlace);
    auto* communicationFrame = new QVBoxLayout(GroupBox3);
    communicationFrame->addWidget(communication);

    // Buttons.
    BitBtn1 = new QPushButton(style()->standardIcon(QStyle::SP_DialogSaveButton),
                              QStringLiteral("&Salvar"), this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setDefault(true);  // Enter
    BitBtn2 = new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton),
                              QStringLiteral("&Cancelar"), this);
    BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
    BitBtn2->setAutoDefault(false);
    connect(BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);  // BitBtn2Click
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(BitBtn1);
    buttons->addWidget(BitBtn2);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(GroupBox1);
    layout->addWidget(GroupBox3);
    layout->addStretch(1);
    layout->addLayout(buttons);
    // No resizing; at least the form's 306 by 248 pixels, more where the fonts need it.
    setMinimumSize(306, 248);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // Tab order of the form: model, link type, serial group, Ethernet group, buttons. The
    // dots and the margin of the address are not in it; hidden controls are skipped.
    QWidget* order[] = {cmbModelo, rgbTipoSerial, rgbTipoEthernet, cmbPorta, cmbBaudRate,
                        Edit2,     Edit4,         Edit6,           Edit8,    Edit10,
                        Label5,    Label6,        BitBtn1,         BitBtn2};
    for (std::size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);
}

void TfrmConfBal::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous()) FormShow();
}

bool TfrmConfBal::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusOut) {
        for (QLineEdit* box : addressBoxes_) {
            if (watched == box) Edit2Exit(box);
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TfrmConfBal::FormShow() {
    cmbModelo->clear();
    const int32_t models = host_.GetScaleRecordCount();
    for (int32_t model = 0; model < models; ++model) {
        char name[kModelNameBytes] = {};
        host_.ObtemNomeBalanca(model, name);
        cmbModelo->addItem(QString::fromUtf8(name));
    }
    cmbPorta->clear();
    for (int port = 1; port <= kSerialPortItems; ++port) {
        cmbPorta->addItem(QStringLiteral("COM%1").arg(port));
        cmbPorta->setItemData(port - 1, PortTooltip(port), Qt::ToolTipRole);
    }

    int32_t modelo = kDefaultModel;
    int32_t portaSerial = kDefaultSerialPort;
    int32_t baudRate = kDefaultBaudRate;
    int32_t ethernet = 0;
    int32_t portaTCP = 0;
    char enderecoIP[16] = "000.000.000.000";
    {
        int32_t m = 0, p = 0, b = 0, e = 0, t = 0;
        char address[16] = {};
        if (host_.ObtemParametrosBalancaEthernet(slot_, &m, &p, &b, &e, address, &t)) {
            modelo = m;
            portaSerial = p;
            baudRate = b;
            ethernet = e;
            portaTCP = t;
            std::copy(std::begin(address), std::end(address), std::begin(enderecoIP));
        }
    }

    cmbModelo->setCurrentIndex(modelo >= 0 && modelo < cmbModelo->count() ? modelo : -1);
    cmbPorta->setCurrentIndex(portaSerial >= 1 && portaSerial <= kSerialPortItems
                                  ? portaSerial - 1
                                  : -1);
    cmbBaudRate->setCurrentIndex(cmbBaudRate->findText(QString::number(baudRate)));
    Edit10->setText(QString::number(portaTCP));
    const QString address = QString::fromUtf8(enderecoIP);
    for (std::size_t group = 0; group < addressBoxes_.size(); ++group) {
        addressBoxes_[group]->setText(
            address.mid(static_cast<qsizetype>(group) * 4, kAddressGroupDigits));
    }
    // The link type is selected as a click selects it, which shows its group.
    if (QAbstractButton* item = rgbTipoItems->button(ethernet)) {
        item->setChecked(true);
    } else {
        rgbTipoItems->setExclusive(false);
        for (QAbstractButton* button : rgbTipoItems->buttons()) button->setChecked(false);
        rgbTipoItems->setExclusive(true);
    }
    rgbTipoClick();
    setWindowTitle(QString::fromUtf8("Configuração da balança ") + QString::number(slot_));
}

void TfrmConfBal::rgbTipoClick() {
    linkGroups->setCurrentWidget(rgbTipoItems->checkedId() == 0 ? gbxSerial : gbxEthernet);
}

void TfrmConfBal::Edit2Exit(QLineEdit* box) {
    if (box->text().isEmpty()) box->setText(QStringLiteral("0"));
}

void TfrmConfBal::Label5Click() { Edit10->setText(QStringLiteral("1001")); }

void TfrmConfBal::Label6Click() { Edit10->setText(QStringLiteral("9001")); }

void TfrmConfBal::BitBtn1Click() {
    bool ok = false;
    const int32_t portaTCP = Edit10->text().toInt(&ok);
    if (!ok) {
        ShowEntryError(kTcpPortMissing);
        return;
    }
    QStringList groups;
    for (QLineEdit* box : addressBoxes_) {
        // Saving with Enter leaves the focus where it is: an emptied box still counts as "0",
        // as it does once the focus has left it.
        Edit2Exit(box);
        const int group = box->text().toInt(&ok);
        if (!ok || group < 0) {
            ShowEntryError(kAddressInvalid);
            return;
        }
        box->setText(QStringLiteral("%1").arg(group, kAddressGroupDigits, 10, QLatin1Char('0')));
        groups << box->text();
    }
    const std::string enderecoIP = groups.join(QLatin1Char('.')).toStdString();
    const int32_t ethernet = rgbTipoItems->checkedId();
    const int32_t baudRate = cmbBaudRate->currentText().toInt(&ok);
    if (!ok) {
        ShowEntryError(kBaudRateMissing);
        return;
    }
    const int32_t portaSerial = cmbPorta->currentIndex() + 1;
    const int32_t modelo = cmbModelo->currentIndex();
    if (host_.SalvaParametrosBalancaEthernet(slot_, modelo, portaSerial, baudRate, ethernet,
                                             enderecoIP.c_str(), portaTCP)) {
        accept();
        return;
    }
    host_.ExibeMsgErro(reinterpret_cast<HWND>(static_cast<std::uintptr_t>(winId())));
}

void TfrmConfBal::ShowEntryError(const char* text) {
    SetOwnerWindow(static_cast<std::uintptr_t>(winId()));
    ShowErrorBox(text);
}

}  // namespace dalvex
