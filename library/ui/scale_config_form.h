// TfrmConfBal: the configuration dialog of one slot, opened by ConfiguraBalanca.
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

class TfrmConfBal : public QDialog {
public:
    // `host` must outlive the dialog.
    explicit TfrmConfBal(const DalvexUiHost& host, QWidget* parent = nullptr);

    void SetSlot(int32_t slot) { slot_ = slot; }

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The handlers of the form.
    void FormShow();
    void BitBtn1Click();
    void Edit2Exit(QLineEdit* box);
    void Label5Click();
    void Label6Click();
    void rgbTipoClick();

    // Shows a message about an entry that cannot be saved, in the library's error box owned by
    // the dialog; the dialog stays open.
    void ShowEntryError(const char* text);

    const DalvexUiHost& host_;
    int32_t slot_ = 0;

    QGroupBox* GroupBox1;
    QComboBox* cmbModelo;
    QGroupBox* GroupBox3;
    QGroupBox* rgbTipo;
    QButtonGroup* rgbTipoItems;
    QRadioButton* rgbTipoSerial;
    QRadioButton* rgbTipoEthernet;
    QStackedLayout* linkGroups;
    QGroupBox* gbxSerial;
    QLabel* Label2;
    QComboBox* cmbPorta;
    QLabel* Label1;
    QComboBox* cmbBaudRate;
    QGroupBox* gbxEthernet;
    QLabel* Label3;
    QFrame* Panel3;
    QLineEdit* Edit9;
    QLineEdit* Edit2;
    QLineEdit* Edit3;
    QLineEdit* Edit4;
    QLineEdit* Edit5;
    QLineEdit* Edit6;
    QLineEdit* Edit7;
    QLineEdit* Edit8;
    QLabel* Label4;
    QLineEdit* Edit10;
    QPushButton* Label5;  // "Default 1", a link
    QPushButton* Label6;  // "Default 2", a link
    QPushButton* BitBtn1;
    QPushButton* BitBtn2;

    std::array<QLineEdit*, 4> addressBoxes_;  // Edit2, Edit4, Edit6, Edit8
};

}  // namespace dalvex
