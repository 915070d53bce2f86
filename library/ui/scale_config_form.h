// ScaleConfigDialog: the configuration dialog of one slot, opened by ConfiguraBalanca.
//
// The user picks the scale model and either the serial port and baud rate or the IP address
// and TCP port; "&Salvar" stores both pairs through SalvaParametrosBalancaEthernet, whichever
// link type is selected. Every library call goes through the host table the module was given
// (the library's own exports), so the dialog sees the library exactly as a client does.
//
// Widgets keep the component names of the form as object names. The dialog lives on the GUI
// thread that shows it, for one call of ConfiguraBalanca; it owns all its widgets (Qt parent
// ownership).
#pragma once

#include <QDialog>
#include <array>
#include <cstdint>

#include "common/ui_module_interface.h"

class QButtonGroup;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QStackedLayout;

namespace dalvex {

class ScaleConfigDialog : public QDialog {
  public:
    // `host` must outlive the dialog.
    explicit ScaleConfigDialog(const DalvexUiHost& host, QWidget* parent = nullptr);

    void SetSlot(int32_t slot) { slot_ = slot; }

  protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // The handlers of the form.
    void LoadIntoForm();
    void SaveClicked();
    void FillEmptyAddressPart(QLineEdit* box);
    void UseFirstDefaultPort();
    void UseSecondDefaultPort();
    void ShowLinkTypeFields();

    // Shows a message about an entry that cannot be saved, in the library's error box owned by
    // the dialog; the dialog stays open.
    void ShowEntryError(const char* text);

    const DalvexUiHost& host_;
    int32_t slot_ = 0;

    QGroupBox* modelGroup;
    QComboBox* modelList;
    QGroupBox* linkGroup;
    QGroupBox* linkTypeGroup;
    QButtonGroup* linkTypeButtons;
    QRadioButton* serialButton;
    QRadioButton* ethernetButton;
    QStackedLayout* linkGroups;
    QGroupBox* serialGroup;
    QLabel* serialPortCaption;
    QComboBox* serialPortList;
    QLabel* baudRateCaption;
    QComboBox* baudRateList;
    QGroupBox* ethernetGroup;
    QLabel* addressCaption;
    QFrame* addressPanel;
    QLineEdit* addressLeadIn;
    QLineEdit* addressPart1;
    QLineEdit* addressDot1;
    QLineEdit* addressPart2;
    QLineEdit* addressDot2;
    QLineEdit* addressPart3;
    QLineEdit* addressDot3;
    QLineEdit* addressPart4;
    QLabel* tcpPortCaption;
    QLineEdit* tcpPortBox;
    QPushButton* firstDefaultPortLink;   // "Default 1", a link
    QPushButton* secondDefaultPortLink;  // "Default 2", a link
    QPushButton* saveButton;
    QPushButton* cancelButton;

    std::array<QLineEdit*, 4>
        addressBoxes_;  // addressPart1, addressPart2, addressPart3, addressPart4
};

}  // namespace dalvex
