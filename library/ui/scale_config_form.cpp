// ScaleConfigDialog: layout, loading, the link-type switch, digit-only boxes and saving.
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

ScaleConfigDialog::ScaleConfigDialog(const DalvexUiHost& host, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint),
      host_(host) {
    setObjectName(QStringLiteral("frmConfBal"));
    setWindowTitle(QStringLiteral("frmConfBal"));
    setModal(true);

    // Model.
    modelGroup = new QGroupBox(QString::fromUtf8("Modelo do indicador/balanca:"), this);
    modelGroup->setObjectName(QStringLiteral("GroupBox1"));
    modelList = new QComboBox(modelGroup);
    modelList->setObjectName(QStringLiteral("cmbModelo"));
    auto* modelLayout = new QVBoxLayout(modelGroup);
    modelLayout->addWidget(modelList);

    // Communication: link type, then the serial or the Ethernet group in one place.
    linkGroup = new QGroupBox(QString::fromUtf8("Comunicação:"), this);
    linkGroup->setObjectName(QStringLiteral("GroupBox3"));

    linkTypeGroup = new QGroupBox(QString::fromUtf8("Tipo:"));
    linkTypeGroup->setObjectName(QStringLiteral("rgbTipo"));
    serialButton = new QRadioButton(QStringLiteral("Serial"), linkTypeGroup);
    ethernetButton = new QRadioButton(QStringLiteral("Ethernet"), linkTypeGroup);
    linkTypeButtons = new QButtonGroup(linkTypeGroup);
    linkTypeButtons->addButton(serialButton, 0);
    linkTypeButtons->addButton(ethernetButton, 1);
    auto* typeLayout = new QHBoxLayout(linkTypeGroup);  // two columns
    typeLayout->addWidget(serialButton, 1);
    typeLayout->addWidget(ethernetButton, 1);
    connect(linkTypeButtons, &QButtonGroup::idToggled, this, [this](int, bool checked) {
        if (checked) ShowLinkTypeFields();
    });

    serialGroup = new QGroupBox(QStringLiteral("Serial"));
    serialGroup->setObjectName(QStringLiteral("gbxSerial"));
    serialPortCaption = Caption("Label2", "Porta Serial:", serialGroup);
    serialPortList = new QComboBox(serialGroup);
    serialPortList->setObjectName(QStringLiteral("cmbPorta"));
    serialPortCaption->setBuddy(serialPortList);
    baudRateCaption = Caption("Label1", "Baud Rate:", serialGroup);
    baudRateList = new QComboBox(serialGroup);
    baudRateList->setObjectName(QStringLiteral("cmbBaudRate"));
    for (const char* rate : kBaudRates) baudRateList->addItem(QString::fromLatin1(rate));
    baudRateCaption->setBuddy(baudRateList);
    auto* serialLayout = new QGridLayout(serialGroup);
    serialLayout->addWidget(serialPortCaption, 0, 0);
    serialLayout->addWidget(serialPortList, 0, 1);
    serialLayout->addWidget(baudRateCaption, 1, 0);
    serialLayout->addWidget(baudRateList, 1, 1);
    serialLayout->setColumnStretch(1, 1);
    serialLayout->setRowStretch(2, 1);

    ethernetGroup = new QGroupBox(QStringLiteral("Ethernet:"));
    ethernetGroup->setObjectName(QStringLiteral("gbxEthernet"));
    addressCaption = Caption("Label3", "Endereço IP:", ethernetGroup);
    // The address: four digit boxes and the dots between them, frameless over one framed
    // panel, so that they read as one field. The boxes stay siblings of their caption (not
    // children of the panel): a screen reader finds a box's caption among its siblings.
    addressPanel = new QFrame(ethernetGroup);
    addressPanel->setObjectName(QStringLiteral("Panel3"));
    addressPanel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    addressPanel->setLineWidth(1);
    addressPanel->setBackgroundRole(QPalette::Base);
    addressPanel->setAutoFillBackground(true);
    addressLeadIn = AddressFiller("Edit9", "", ethernetGroup);
    addressLeadIn->setFixedWidth(3);
    addressPart1 = DigitBox("Edit2", kAddressGroupDigits, ethernetGroup);
    addressDot1 = AddressFiller("Edit3", " .", ethernetGroup);
    addressPart2 = DigitBox("Edit4", kAddressGroupDigits, ethernetGroup);
    addressDot2 = AddressFiller("Edit5", " . ", ethernetGroup);
    addressPart3 = DigitBox("Edit6", kAddressGroupDigits, ethernetGroup);
    addressDot3 = AddressFiller("Edit7", " . ", ethernetGroup);
    addressPart4 = DigitBox("Edit8", kAddressGroupDigits, ethernetGroup);
    addressBoxes_ = {addressPart1, addressPart2, addressPart3, addressPart4};
    auto* addressLayout = new QHBoxLayout;
    addressLayout->setContentsMargins(2, 2, 2, 2);  // inside the panel's frame
    addressLayout->setSpacing(0);
    addressLayout->addWidget(addressLeadIn);
    for (QLineEdit* part : {addressPart1, addressDot1, addressPart2, addressDot2, addressPart3,
                            addressDot3, addressPart4}) {
        addressLayout->addWidget(part);
    }
    for (QLineEdit* box : addressBoxes_) {
        box->setFrame(false);
        box->setAlignment(Qt::AlignCenter);
        box->setFixedWidth(box->fontMetrics().horizontalAdvance(QStringLiteral("0000")) + 4);
        box->installEventFilter(this);  // FillEmptyAddressPart
    }
    auto* addressField = new QGridLayout;  // the panel under the boxes, in one cell
    addressField->setContentsMargins(0, 0, 0, 0);
    addressField->addWidget(addressPanel, 0, 0);
    addressField->addLayout(addressLayout, 0, 0);
    addressPanel->lower();
    addressCaption->setBuddy(addressPart1);
    // The other three parts of the address have no caption on screen. Each gets one that only
    // assistive tools read (a hidden label as its buddy), so that a screen reader tells the
    // four boxes apart while reading each box's digits as its value.
    const char* const partCaptions[] = {
        "Endereço IP, parte 2:", "Endereço IP, parte 3:", "Endereço IP, parte 4:"};
    for (std::size_t part = 1; part < addressBoxes_.size(); ++part) {
        const std::string name = "LabelAddressPart" + std::to_string(part + 1);
        QLabel* caption = Caption(name.c_str(), partCaptions[part - 1], ethernetGroup);
        caption->hide();
        caption->setBuddy(addressBoxes_[part]);
    }
    tcpPortCaption = Caption("Label4", "Porta:", ethernetGroup);
    tcpPortBox = DigitBox("Edit10", kTcpPortDigits, ethernetGroup);
    tcpPortBox->setFixedWidth(
        tcpPortBox->fontMetrics().horizontalAdvance(QStringLiteral("000000")) + 8);
    tcpPortCaption->setBuddy(tcpPortBox);
    firstDefaultPortLink = LinkButton("Label5", "Default 1", ethernetGroup);
    secondDefaultPortLink = LinkButton("Label6", "Default 2", ethernetGroup);
    connect(firstDefaultPortLink, &QPushButton::clicked, this, [this] { UseFirstDefaultPort(); });
    connect(secondDefaultPortLink, &QPushButton::clicked, this, [this] { UseSecondDefaultPort(); });
    auto* portRow = new QHBoxLayout;
    portRow->addWidget(tcpPortBox);
    portRow->addSpacing(4);
    portRow->addWidget(firstDefaultPortLink);
    portRow->addWidget(secondDefaultPortLink);
    portRow->addStretch(1);
    auto* ethernetLayout = new QGridLayout(ethernetGroup);
    ethernetLayout->addWidget(addressCaption, 0, 0);
    ethernetLayout->addLayout(addressField, 0, 1, Qt::AlignLeft);
    ethernetLayout->addWidget(tcpPortCaption, 1, 0);
    ethernetLayout->addLayout(portRow, 1, 1);
    ethernetLayout->setColumnStretch(1, 1);
    ethernetLayout->setRowStretch(2, 1);

    // Both link groups take the same place; only the selected one is visible.
    auto* linkPlace = new QWidget;
    linkGroups = new QStackedLayout(linkPlace);
    linkGroups->setContentsMargins(0, 0, 0, 0);
    linkGroups->addWidget(serialGroup);
    linkGroups->addWidget(ethernetGroup);
    linkGroups->setCurrentWidget(serialGroup);  // ethernetGroup hidden at creation

    // linkTypeGroup sits in a plain container, not directly in linkGroup: a screen reader would
    // otherwise read the outer group's caption as its name.
    auto* communication = new QWidget(linkGroup);
    auto* communicationLayout = new QVBoxLayout(communication);
    communicationLayout->setContentsMargins(0, 0, 0, 0);
    communicationLayout->addWidget(linkTypeGroup);
    communicationLayout->addWidget(linkPlace);
    auto* communicationFrame = new QVBoxLayout(linkGroup);
    communicationFrame->addWidget(communication);

    // Buttons.
    saveButton = new QPushButton(style()->standardIcon(QStyle::SP_DialogSaveButton),
                                 QStringLiteral("&Salvar"), this);
    saveButton->setObjectName(QStringLiteral("BitBtn1"));
    saveButton->setDefault(true);  // Enter
    cancelButton = new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton),
                                   QStringLiteral("&Cancelar"), this);
    cancelButton->setObjectName(QStringLiteral("BitBtn2"));
    cancelButton->setAutoDefault(false);
    connect(saveButton, &QPushButton::clicked, this, [this] { SaveClicked(); });
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);  // BitBtn2Click
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(saveButton);
    buttons->addWidget(cancelButton);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(modelGroup);
    layout->addWidget(linkGroup);
    layout->addStretch(1);
    layout->addLayout(buttons);
    // No resizing; at least the form's 306 by 248 pixels, more where the fonts need it.
    setMinimumSize(306, 248);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // Tab order of the form: model, link type, serial group, Ethernet group, buttons. The
    // dots and the margin of the address are not in it; hidden controls are skipped.
    QWidget* order[] = {modelList,    serialButton, ethernetButton,       serialPortList,
                        baudRateList, addressPart1, addressPart2,         addressPart3,
                        addressPart4, tcpPortBox,   firstDefaultPortLink, secondDefaultPortLink,
                        saveButton,   cancelButton};
    for (std::size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);
}

void ScaleConfigDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous()) LoadIntoForm();
}

bool ScaleConfigDialog::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusOut) {
        for (QLineEdit* box : addressBoxes_) {
            if (watched == box) FillEmptyAddressPart(box);
        }
    }
    return QDialog::eventFilter(watched, event);
}

void ScaleConfigDialog::LoadIntoForm() {
    modelList->clear();
    const int32_t models = host_.GetScaleRecordCount();
    for (int32_t model = 0; model < models; ++model) {
        char name[kModelNameBytes] = {};
        host_.ObtemNomeBalanca(model, name);
        modelList->addItem(QString::fromUtf8(name));
    }
    serialPortList->clear();
    for (int port = 1; port <= kSerialPortItems; ++port) {
        serialPortList->addItem(QStringLiteral("COM%1").arg(port));
        serialPortList->setItemData(port - 1, PortTooltip(port), Qt::ToolTipRole);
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

    modelList->setCurrentIndex(modelo >= 0 && modelo < modelList->count() ? modelo : -1);
    serialPortList->setCurrentIndex(
        portaSerial >= 1 && portaSerial <= kSerialPortItems ? portaSerial - 1 : -1);
    baudRateList->setCurrentIndex(baudRateList->findText(QString::number(baudRate)));
    tcpPortBox->setText(QString::number(portaTCP));
    const QString address = QString::fromUtf8(enderecoIP);
    for (std::size_t group = 0; group < addressBoxes_.size(); ++group) {
        addressBoxes_[group]->setText(
            address.mid(static_cast<qsizetype>(group) * 4, kAddressGroupDigits));
    }
    // The link type is selected as a click selects it, which shows its group.
    if (QAbstractButton* item = linkTypeButtons->button(ethernet)) {
        item->setChecked(true);
    } else {
        linkTypeButtons->setExclusive(false);
        for (QAbstractButton* button : linkTypeButtons->buttons()) button->setChecked(false);
        linkTypeButtons->setExclusive(true);
    }
    ShowLinkTypeFields();
    setWindowTitle(QString::fromUtf8("Configuração da balança ") + QString::number(slot_));
}

void ScaleConfigDialog::ShowLinkTypeFields() {
    linkGroups->setCurrentWidget(linkTypeButtons->checkedId() == 0 ? serialGroup : ethernetGroup);
}

void ScaleConfigDialog::FillEmptyAddressPart(QLineEdit* box) {
    if (box->text().isEmpty()) box->setText(QStringLiteral("0"));
}

void ScaleConfigDialog::UseFirstDefaultPort() { tcpPortBox->setText(QStringLiteral("1001")); }

void ScaleConfigDialog::UseSecondDefaultPort() { tcpPortBox->setText(QStringLiteral("9001")); }

void ScaleConfigDialog::SaveClicked() {
    bool ok = false;
    const int32_t portaTCP = tcpPortBox->text().toInt(&ok);
    if (!ok) {
        ShowEntryError(kTcpPortMissing);
        return;
    }
    QStringList groups;
    for (QLineEdit* box : addressBoxes_) {
        // Saving with Enter leaves the focus where it is: an emptied box still counts as "0",
        // as it does once the focus has left it.
        FillEmptyAddressPart(box);
        const int group = box->text().toInt(&ok);
        if (!ok || group < 0) {
            ShowEntryError(kAddressInvalid);
            return;
        }
        box->setText(QStringLiteral("%1").arg(group, kAddressGroupDigits, 10, QLatin1Char('0')));
        groups << box->text();
    }
    const std::string enderecoIP = groups.join(QLatin1Char('.')).toStdString();
    const int32_t ethernet = linkTypeButtons->checkedId();
    const int32_t baudRate = baudRateList->currentText().toInt(&ok);
    if (!ok) {
        ShowEntryError(kBaudRateMissing);
        return;
    }
    const int32_t portaSerial = serialPortList->currentIndex() + 1;
    const int32_t modelo = modelList->currentIndex();
    if (host_.SalvaParametrosBalancaEthernet(slot_, modelo, portaSerial, baudRate, ethernet,
                                             enderecoIP.c_str(), portaTCP)) {
        accept();
        return;
    }
    host_.ExibeMsgErro(reinterpret_cast<HWND>(static_cast<std::uintptr_t>(winId())));
}

void ScaleConfigDialog::ShowEntryError(const char* text) {
    SetOwnerWindow(static_cast<std::uintptr_t>(winId()));
    ShowErrorBox(text);
}

}  // namespace dalvex
