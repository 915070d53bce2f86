// The configuration dialog as a Qt client sees it: ConfiguraBalanca called from the client's
// GUI thread opens the dialog modally there; the test drives it with Qt Test from a timer
// that runs inside the dialog's modal loop, and checks the parameter files byte for byte.
//
// Runs on a private X server (Xvfb, started by main) so that focus, keyboard and window
// ownership behave as on a desktop; without Xvfb it falls back to the offscreen platform.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dalvex/Dalvex.h"
#include "support/slot_api_test.h"
#include "support/temp_dir.h"
#include "support/x_server.h"

namespace {

using dalvex::testing::MsgErro;
using namespace std::chrono_literals;

// Both texts are compared as complete strings, accents and final full stop included: this one with
// what MsgErro() returns for a refused slot, the next one with the text of the error box.
constexpr char kSlotRange[] = "O número da balança deve estar entre 0 e 7.";
constexpr char kPortInUse[] = "A Porta Serial selecionada já está sendo usada em outra balança.";

// A missing file gives nullopt and an existing but empty one gives "", so a test can tell "nothing
// was written" from "an empty record was written". Binary mode keeps the bytes as stored; the
// expected records include the final \r\n.
std::optional<std::string> FileBytes(const std::string& name) {
    std::ifstream file(name, std::ios::binary);
    if (!file) return std::nullopt;
    // The {} is a default-constructed istreambuf_iterator, which marks the end of the stream, so
    // the whole file is read, line ends included.
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// The name is relative, so the file is looked up in the current working directory at the moment of
// the call. Slot 3 gives "Sclpars3.sys".
std::optional<std::string> Record(int slot) {
    return FileBytes("Sclpars" + std::to_string(slot) + ".sys");
}

template <typename T>
T* Child(QWidget& dialog, const char* name) {
    // findChild searches the whole widget tree below the dialog, so controls nested in group boxes
    // are found by object name alone. A wrong type counts as not found, because the lookup also
    // filters by T.
    T* child = dialog.findChild<T*>(QString::fromLatin1(name));
    // EXPECT rather than ASSERT, since ASSERT needs a function that returns void. The failure is
    // recorded with the name that was looked for.
    EXPECT_NE(child, nullptr) << name;
    return child;
}

QString Text(QWidget& dialog, const char* name) { return Child<QLineEdit>(dialog, name)->text(); }

QRadioButton* TypeItem(QWidget& dialog, const char* text) {
    // The radio buttons are told apart by caption, compared in full, so changing a caption makes
    // this lookup fail.
    for (QRadioButton* item : Child<QGroupBox>(dialog, "rgbTipo")->findChildren<QRadioButton*>()) {
        if (item->text() == QString::fromLatin1(text)) return item;
    }
    ADD_FAILURE() << "no link type " << text;
    return nullptr;
}

// Clicks a link type where a user clicks it: on its round indicator.
void ChooseType(QWidget& dialog, const char* text) {
    QRadioButton* item = TypeItem(dialog, text);
    // A failed ASSERT leaves only ChooseType, not the lambda that called it; the caller goes on
    // with its next line.
    ASSERT_NE(item, nullptr);
    // Half the height is used for both coordinates, which lands near the left edge whatever the
    // width: an item 20 pixels high is clicked at (10, 10). The centre of a wide item could lie
    // beyond its indicator and text.
    QTest::mouseClick(item, Qt::LeftButton, {}, QPoint(item->height() / 2, item->height() / 2));
    ASSERT_TRUE(item->isChecked()) << text;
}

QString AccessibleName(QWidget* widget) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
    // A widget without an accessible interface gives an empty name, which then shows up as a
    // mismatch in the comparison of the caller.
    return accessible != nullptr ? accessible->text(QAccessible::Name) : QString();
}

// The captions a screen reader announces for `widget` (its "labelled by" relations).
QStringList LabelledBy(QWidget* widget) {
    QStringList captions;
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
    if (accessible == nullptr) return captions;
    // The order of the relations is kept, because the screen reader test takes the first caption
    // as the one of the control itself.
    for (const auto& [other, relation] : accessible->relations(QAccessible::Label)) {
        captions << other->text(QAccessible::Name);
    }
    return captions;
}

// A box the library shows over the dialog: what it said, answered with OK.
struct SeenBox {
    QString title;
    QString text;
    // True when the box carries the critical icon, which is how the refusal test tells an error
    // box from a plain message.
    bool critical = false;
};

// Answers the next message box that appears with OK and tells what it showed.
void AnswerNextBox(std::vector<SeenBox>& seen) {
    // The timer lives on the heap because the box appears only after this function has returned;
    // it polls every 10 ms and removes itself after the first box. The caller's vector is held by
    // reference and has to stay alive until then.
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, &seen] {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(window);
            if (box == nullptr || !box->isVisible()) continue;
            // The contents are copied before OK is clicked, since the click closes the box and its
            // owner may then destroy it.
            seen.push_back({box->windowTitle(), box->text(), box->icon() == QMessageBox::Critical});
            // Stopping comes before the click, so that events handled while the box closes cannot
            // start a second round. deleteLater is needed because this code runs inside the
            // timer's own signal; deleting it here would destroy the running lambda.
            timer->stop();
            timer->deleteLater();
            box->button(QMessageBox::Ok)->click();
            return;
        }
    });
    timer->start(10);
}

// Clicks `button` and answers the box it makes the library show.
std::vector<SeenBox> ClickAndAnswerBox(QAbstractButton* button) {
    std::vector<SeenBox> seen;
    // The answering timer has to be armed before the click. The box runs its own event loop inside
    // the click, and only the timer firing in that loop can end it; by the time mouseClick
    // returns, the box has been noted.
    AnswerNextBox(seen);
    QTest::mouseClick(button, Qt::LeftButton);
    return seen;
}

QDialog* OpenDialog() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(window);
        // A dialog that has been closed but not yet destroyed can still be among the top-level
        // widgets; the visibility check keeps it from being taken for the open one.
        if (dialog != nullptr && dialog->objectName() == QLatin1String("frmConfBal") &&
            dialog->isVisible()) {
            return dialog;
        }
    }
    return nullptr;
}

// Calls ConfiguraBalanca(slot, owner) and runs `drive` on the dialog once it is shown (inside
// its modal loop); `drive` must close it. A dialog still open after a generous deadline is
// rejected, so that a failing test ends instead of hanging.
bool RunDialog(int32_t slot, const std::function<void(QDialog&)>& drive, HWND owner = nullptr,
               bool* driven = nullptr) {
    // Makes sure `drive` runs once. The finder keeps ticking while the waits below and `drive`
    // process events, so the flag is set before any of them; otherwise a nested tick would start
    // driving the same dialog again.
    bool ran = false;
    QTimer finder;
    QObject::connect(&finder, &QTimer::timeout, [&] {
        if (ran) return;
        if (QDialog* dialog = OpenDialog()) {
            ran = true;
            EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog));
            // Keys go to the active window: wait until the X server has given it the focus,
            // which can take a while on a loaded machine.
            dialog->activateWindow();
            // Waits up to 20 seconds, well inside the 60 second deadline, so that a slow focus
            // change is reported here and not as a dialog left open.
            EXPECT_TRUE(QTest::qWaitForWindowActive(dialog, 20000));
            drive(*dialog);
        }
    });
    // Both timers must be started before ConfiguraBalanca, which blocks this thread until the
    // dialog closes. They fire from the dialog's modal loop, which runs on the same thread.
    finder.start(10);
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, [] {
        ADD_FAILURE() << "the dialog was still open at the deadline";
        if (QDialog* dialog = OpenDialog()) dialog->reject();
    });
    // The deadline timer is local, so returning from here cancels it and it cannot reject the
    // dialog of a later call.
    deadline.start(60s);
    const bool result = ConfiguraBalanca(slot, owner);
    // Catches a call that returned without showing a dialog; the checks inside `drive` would then
    // have been skipped without a trace.
    EXPECT_TRUE(ran) << "the dialog was never shown";
    if (driven != nullptr) *driven = ran;
    return result;
}

class ConfigDialog : public ::testing::Test {
  protected:
    // GoogleTest builds a new fixture for each test, so each has its own instance. The tests
    // depend on that: several expect a slot to have no record file at the start, or none after a
    // cancel.
    dalvex::testing::TempWorkDir dir_;
};

// ---------------------------------------------------------------------------------------------
// Loading.

TEST_F(ConfigDialog, AnUnconfiguredSlotOpensWithTheDefaults) {
    const bool result = RunDialog(3, [](QDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle().toStdString(), "Configuração da balança 3");
        auto* models = Child<QComboBox>(dialog, "cmbModelo");
        // An ASSERT that fails inside a `drive` lambda leaves only the lambda, before the click
        // that closes the dialog. The deadline in RunDialog then rejects it.
        ASSERT_EQ(models->count(), GetScaleRecordCount());
        for (int model = 0; model < models->count(); ++model) {
            char name[50];
            ObtemNomeBalanca(model, name);
            EXPECT_EQ(models->itemText(model).toStdString(), name);
        }
        EXPECT_EQ(models->currentIndex(), 0);
        auto* ports = Child<QComboBox>(dialog, "cmbPorta");
        ASSERT_EQ(ports->count(), 8);
        for (int item = 0; item < 8; ++item) {
            EXPECT_EQ(ports->itemText(item), QStringLiteral("COM%1").arg(item + 1));
        }
        // The item index is one less than the COM number: COM2 is item 1, the item whose tooltip
        // is checked next.
        EXPECT_EQ(ports->currentText(), QStringLiteral("COM2"));
        // No COM2 entry here: the item tells where COM2 would lead.
        EXPECT_TRUE(ports->itemData(1, Qt::ToolTipRole)
                        .toString()
                        .startsWith(QStringLiteral("COM2 → /dev/ttyS1")));
        auto* rates = Child<QComboBox>(dialog, "cmbBaudRate");
        QStringList items;
        for (int item = 0; item < rates->count(); ++item) items << rates->itemText(item);
        EXPECT_EQ(items.join(QLatin1Char(' ')), QStringLiteral("1200 2400 4800 9600 19200 38400"));
        EXPECT_EQ(rates->currentText(), QStringLiteral("9600"));
        EXPECT_TRUE(TypeItem(dialog, "Serial")->isChecked());
        EXPECT_TRUE(Child<QGroupBox>(dialog, "gbxSerial")->isVisible());
        EXPECT_FALSE(Child<QGroupBox>(dialog, "gbxEthernet")->isVisible());
        for (const char* group : {"Edit2", "Edit4", "Edit6", "Edit8"}) {
            EXPECT_EQ(Text(dialog, group), QStringLiteral("000")) << group;
        }
        EXPECT_EQ(Text(dialog, "Edit10"), QStringLiteral("0"));
        // Cancels, because RunDialog returns only after the dialog has closed.
        QTest::mouseClick(Child<QPushButton>(dialog, "BitBtn2"), Qt::LeftButton);
    });
    // The result is true although nothing was saved, so it does not tell a save from a cancel. The
    // missing record and the message do.
    EXPECT_TRUE(result);
    EXPECT_EQ(MsgErro(), "Balança não configurada.");
    EXPECT_FALSE(Record(3).has_value());
}

TEST_F(ConfigDialog, AnEthernetRecordShowsItsGroupsWithLeadingZerosAndSavesAsLoaded) {
    ASSERT_TRUE(SalvaParametrosBalancaEthernet(2, 5, 2, 9600, 1, "192.168.000.010", 1001));
    // The record has fixed-width fields: model 05, serial port 2, baud rate 09600, link type 1 for
    // Ethernet, the address as four groups of three digits, then TCP port 1001 and the line end.
    const std::string stored = "052096001192.168.000.0101001\r\n";
    ASSERT_EQ(Record(2), stored);
    EXPECT_TRUE(RunDialog(2, [](QDialog& dialog) {
        EXPECT_EQ(Child<QComboBox>(dialog, "cmbModelo")->currentIndex(), 5);
        EXPECT_TRUE(TypeItem(dialog, "Ethernet")->isChecked());
        EXPECT_FALSE(Child<QGroupBox>(dialog, "gbxSerial")->isVisible());
        EXPECT_TRUE(Child<QGroupBox>(dialog, "gbxEthernet")->isVisible());
        EXPECT_EQ(Text(dialog, "Edit2"), QStringLiteral("192"));
        EXPECT_EQ(Text(dialog, "Edit4"), QStringLiteral("168"));
        EXPECT_EQ(Text(dialog, "Edit6"), QStringLiteral("000"));
        EXPECT_EQ(Text(dialog, "Edit8"), QStringLiteral("010"));
        EXPECT_EQ(Text(dialog, "Edit10"), QStringLiteral("1001"));
        QTest::mouseClick(Child<QPushButton>(dialog, "BitBtn1"), Qt::LeftButton);
    }));
    EXPECT_EQ(MsgErro(), "");
    // An unchanged save must reproduce the record byte for byte, which also shows that the padded
    // groups "000" and "010" survive loading and saving.
    EXPECT_EQ(Record(2), stored);

    // Back to serial on COM4: the hidden Ethernet pair is kept in the record.
    EXPECT_TRUE(RunDialog(2, [](QDialog& dialog) {
        ChooseType(dialog, "Serial");
        EXPECT_TRUE(Child<QGroupBox>(dialog, "gbxSerial")->isVisible());
        EXPECT_FALSE(Child<QGroupBox>(dialog, "gbxEthernet")->isVisible());
        // Item 3 is COM4 and item 5 of the next list is 38400.
        Child<QComboBox>(dialog, "cmbPorta")->setCurrentIndex(3);
        Child<QComboBox>(dialog, "cmbBaudRate")->setCurrentIndex(5);
        QTest::mouseClick(Child<QPushButton>(dialog, "BitBtn1"), Qt::LeftButton);
    }));
    // Only three fields differ from the first record: port 2 became 4, 09600 became 38400 and link
    // type 1 became 0. The address and TCP port remain, although their group was hidden at the
    // save.
    EXPECT_EQ(Record(2), "054384000192.168.000.0101001\r\n");
}

TEST_F(ConfigDialog, StoredValuesOutsideTheListsLeaveNoSelection) {
    // Port 9 is no item: saving stores port 0.
    ASSERT_TRUE(SalvaParametrosBalanca(1, 7, 9, 4800));
    EXPECT_TRUE(RunDialog(1, [](QDialog& dialog) {
        // Index -1 means no selection. The stored port is the index plus one, so a save without a
        // selection writes -1 + 1 = 0.
        EXPECT_EQ(Child<QComboBox>(dialog, "cmbPorta")->currentIndex(), -1);
        QTest::mouseClick(Child<QPushButton>(dialog, "BitBtn1"), Qt::LeftButton);
    }));
    // Reads as model 07, port 0, baud rate 04800, link type 0, then an all-zero address and TCP
    // port.
    EXPECT_EQ(Record(1), "070048000000.000.000.0000000\r\n");

    // A baud rate of no item cannot be saved until one is chosen.
    ASSERT_TRUE(SalvaParametrosBalanca(1, 7, 1, 76800));
    std::vector<SeenBox> seen;
    EXPECT_TRUE(RunDialog(1, [&](QDialog& dialog) {
        auto* rates = Child<QComboBox>(dialog, "cmbBaudRate");
        EXPECT_EQ(rates->currentIndex(), -1);
        // The first save is refused and its box answered while the dialog's own modal loop keeps
        // running, so the same dialog can be corrected and saved afterwards.
        seen = ClickAndAnswerBox(Child<QPushButton>(dialog, "BitBtn1"));
        EXPECT_TRUE(dialog.isVisible());
        rates->setCurrentIndex(0);
        QTest::mouseClick(Child<QPushButton>(dialog, "BitBtn1"), Qt::LeftButton);
    }));
    // One box in all: the second save, with 1200 chosen, goes through and writes 01200 into the
    // record.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].title.toStdString(), "Erro");
    EXPECT_EQ(seen[0].text.toStdString(), "Selecione o Baud Rate.");
    EXPECT_EQ(Record(1), "071012000000.000.000.0000000\r\n");
}

// ---------------------------------------------------------------------------------------------
// Entries.

TEST_F(ConfigDialog, AddressAndPortBoxesTakeDigitsOnly) {
    EXPECT_TRUE(RunDialog(4, [](QDialog& dialog) {
        ChooseType(dialog, "Ethernet");
        auto* first = Child<QLineEdit>(dialog, "Edit2");
        auto* second = Child<QLineEdit>(dialog, "Edit4");
        auto* third = Child<QLineEdit>(dialog, "Edit6");
        auto* fourth = Child<QLineEdit>(dialog, "Edit8");
        auto* port = Child<QLineEdit>(dialog, "Edit10");
        first->setFocus();
        first->selectAll();
        // The letter, the dash and the space are dropped one by one, while the digits around them
        // are kept: 2, 5, 6. The selection made before makes the typing replace the default "000".
        QTest::keyClicks(first, "2a5-6 ");
        EXPECT_EQ(first->text(), QStringLiteral("256"));
        QTest::keyClicks(first, "7");  // three digits at most
        EXPECT_EQ(first->text(), QStringLiteral("256"));
        second->setFocus();
        second->selectAll();
        QTest::keyClicks(second, "999");
        // An emptied box becomes "0" once the focus leaves it.
        third->setFocus();
        third->selectAll();
        // With everything selected, one Backspace empties the box. It may stay empty while it has
        // the focus, so the check for "0" comes only after the focus has moved to the next box.
        QTest::keyClick(third, Qt::Key_Backspace);
        EXPECT_EQ(third->text(), QString());
        fourth->setFocus();
        EXPECT_EQ(third->text(), QStringLiteral("0"));
        fourth->selectAll();
        QTest::keyClick(fourth, Qt::Key_Delete);
        port->setFocus();
        EXPECT_EQ(fourth->text(), QStringLiteral("0"));
        port->selectAll();
        // The digits typed are 1, 2, 3, 4 and 5; the box holds four, so the 5 is refused and
        // "1234" remains.
        QTest::keyClicks(port, "x12y345");
        EXPECT_EQ(port->text(), QStringLiteral("1234"));
        QTest::mouseClick(Child<QPushButton>(dialog, "BitBtn1"), Qt::LeftButton);
    }));
    // Groups above 255 are stored as typed; "0" is written back as "000".
    EXPECT_EQ(Record(4), "002096001256.999.000.0001234\r\n");
}

TEST_F(ConfigDialog, TheDefaultLinksSetTheTcpPort) {
    EXPECT_TRUE(RunDialog(0, [](QDialog& dialog) {
        ChooseType(dialog, "Ethernet");
        auto* port = Child<QLineEdit>(dialog, "Edit10");
        for (const auto& [link, value] : {std::pair{"Label5", "1001"}, {"Label6", "9001"}}) {
            // A value that neither link sets is put in first, so the check passes only if this
            // very click changed the box. The second round also shows that a link leaves the
            // dialog open.
            port->setText(QStringLiteral("5"));
            QTest::mouseClick(Child<QPushButton>(dialog, link), Qt::LeftButton);
            EXPECT_EQ(port->text(), QString::fromLatin1(value)) << link;
        }
        QTest::mouseClick(Child<QPushButton>(dialog, "BitBtn2"), Qt::LeftButton);
    }));
}

// ---------------------------------------------------------------------------------------------
// Refusals: the dialog stays open with the entries, nothing is written.

TEST_F(ConfigDialog, RefusedSavesKeepTheDialogOpenAndWriteNothing) {
    ASSERT_TRUE(SalvaParametrosBalanca(2, 0, 3, 9600));  // COM3 belongs to slot 2
    const struct {
        const char* name;
        const char* port;  // TCP port box
        int serialPort;    // item index of cmbPorta
        const char* boxText;
    } cases[] = {
        {"serial port of another slot, Ethernet selected", "1001", 2, kPortInUse},
        {"empty TCP port box", "", 0, "Informe a porta TCP (um número de 0 a 9999)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<SeenBox> seen;
        EXPECT_TRUE(RunDialog(5, [&](QDialog& dialog) {
            ChooseType(dialog, "Ethernet");
            Child<QComboBox>(dialog, "cmbPorta")->setCurrentIndex(c.serialPort);
            Child<QLineEdit>(dialog, "Edit2")->setText(QStringLiteral("10"));
            // The text is set without giving the box the focus, so the rule that turns an emptied
            // box into "0" on leaving it does not step in, and the save meets a truly empty box.
            Child<QLineEdit>(dialog, "Edit10")->setText(QString::fromLatin1(c.port));
            seen = ClickAndAnswerBox(Child<QPushButton>(dialog, "BitBtn1"));
            EXPECT_TRUE(dialog.isVisible());
            EXPECT_TRUE(TypeItem(dialog, "Ethernet")->isChecked());
            EXPECT_EQ(Text(dialog, "Edit10"), QString::fromLatin1(c.port));
            EXPECT_EQ(Child<QComboBox>(dialog, "cmbPorta")->currentIndex(), c.serialPort);
            // The refused save leaves the dialog open, so the test has to cancel it for RunDialog
            // to return.
            QTest::mouseClick(Child<QPushButton>(dialog, "BitBtn2"), Qt::LeftButton);
        }));
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].title.toStdString(), "Erro");
        EXPECT_EQ(seen[0].text.toStdString(), c.boxText);
        EXPECT_TRUE(seen[0].critical);
        EXPECT_FALSE(Record(5).has_value());
    }
}

TEST_F(ConfigDialog, EscTheCloseButtonAndCancelarWriteNothing) {
    ASSERT_TRUE(SalvaParametrosBalanca(6, 1, 4, 2400));
    // The bytes are read back once and used as the reference for all three ways of closing.
    const std::optional<std::string> stored = Record(6);
    const std::function<void(QDialog&)> closers[] = {
        [](QDialog& dialog) { QTest::keyClick(&dialog, Qt::Key_Escape); },
        [](QDialog& dialog) { dialog.close(); },
        [](QDialog& dialog) {
            QTest::mouseClick(Child<QPushButton>(dialog, "BitBtn2"), Qt::LeftButton);
        },
    };
    for (const auto& close : closers) {
        EXPECT_TRUE(RunDialog(6, [&](QDialog& dialog) {
            // Model and TCP port are changed before closing, so an unwanted save would alter the
            // record: it was stored with model 1 and TCP port 0.
            Child<QComboBox>(dialog, "cmbModelo")->setCurrentIndex(9);
            Child<QLineEdit>(dialog, "Edit10")->setText(QStringLiteral("77"));
            close(dialog);
        }));
        EXPECT_EQ(Record(6), stored);
    }
}

// Has its own suite name because GoogleTest does not allow TEST and TEST_F in one suite. The call
// is made directly, since RunDialog reports a failure when no dialog appears.
TEST(ConfigDialogSlot, ASlotOutsideZeroToSevenOpensNothing) {
    // The nearest values outside either end of the range 0 to 7.
    for (int32_t slot : {-1, 8}) {
        EXPECT_FALSE(ConfiguraBalanca(slot, nullptr));
        EXPECT_EQ(MsgErro(), kSlotRange);
        EXPECT_EQ(OpenDialog(), nullptr);
    }
}

// ---------------------------------------------------------------------------------------------
// Keyboard and screen readers.

// The controls in the order Tab visits them, from the model list on.
std::vector<std::string> TabOrder(QDialog& dialog) {
    std::vector<std::string> order;
    Child<QComboBox>(dialog, "cmbModelo")->setFocus(Qt::TabFocusReason);
    // The limit ends the walk even if Tab never returns to the first control; the longest order
    // expected here has 11 entries.
    for (int step = 0; step < 20; ++step) {
        QWidget* focus = QApplication::focusWidget();
        if (focus == nullptr) break;
        auto* button = qobject_cast<QAbstractButton*>(focus);
        // Controls are listed by object name. The link type buttons are listed by caption, as they
        // have no object name, and "?" marks a control with neither.
        const std::string name = !focus->objectName().isEmpty() ? focus->objectName().toStdString()
                                 : button != nullptr            ? button->text().toStdString()
                                                                : "?";
        // Being back at the first control means the round is complete; it is not added a second
        // time.
        if (!order.empty() && name == order.front()) break;
        order.push_back(name);
        QTest::keyClick(focus, Qt::Key_Tab);
    }
    return order;
}

TEST_F(ConfigDialog, TheKeyboardAloneReachesEveryControlAndSaves) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        GTEST_SKIP() << "needs an X server for keyboard focus (Debian package xvfb)";
    }
    EXPECT_TRUE(RunDialog(0, [](QDialog& dialog) {
        // Only the checked link type appears, because Tab enters a radio group once and the arrow
        // keys move within it. The Ethernet boxes are hidden here and are therefore skipped.
        EXPECT_EQ(TabOrder(dialog),
                  (std::vector<std::string>{"cmbModelo", "Serial", "cmbPorta", "cmbBaudRate",
                                            "BitBtn1", "BitBtn2"}));
        // Arrow keys switch the link type; the Ethernet group takes the serial group's place.
        QWidget* serial = TypeItem(dialog, "Serial");
        serial->setFocus(Qt::TabFocusReason);
        QTest::keyClick(serial, Qt::Key_Right);
        EXPECT_TRUE(TypeItem(dialog, "Ethernet")->isChecked());
        EXPECT_TRUE(Child<QGroupBox>(dialog, "gbxEthernet")->isVisible());
        EXPECT_EQ(TabOrder(dialog), (std::vector<std::string>{
                                        "cmbModelo", "Ethernet", "Edit2", "Edit4", "Edit6", "Edit8",
                                        "Edit10", "Label5", "Label6", "BitBtn1", "BitBtn2"}));
        // A link from the keyboard: Tab to it, then Enter.
        auto* port = Child<QLineEdit>(dialog, "Edit10");
        port->setFocus(Qt::TabFocusReason);
        QTest::keyClick(port, Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("Label5"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        EXPECT_EQ(port->text(), QStringLiteral("1001"));
        EXPECT_TRUE(dialog.isVisible()) << "Enter on a link must not save";
        // Enter in a box saves.
        auto* first = Child<QLineEdit>(dialog, "Edit2");
        // The Tab reason matters: QLineEdit then selects its whole text, so "10" replaces "000".
        // Without the selection the three-digit limit would refuse the typing.
        first->setFocus(Qt::TabFocusReason);
        QTest::keyClicks(first, "10");
        QTest::keyClick(first, Qt::Key_Return);
    }));
    // The "10" typed is padded to "010", and TCP port 1001 comes from the link used before. Enter
    // in the box triggered the default button, which is the one that saves.
    EXPECT_EQ(Record(0), "002096001010.000.000.0001001\r\n");
}

TEST_F(ConfigDialog, MnemonicsSaveAndCancel) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        GTEST_SKIP() << "needs an X server for keyboard focus (Debian package xvfb)";
    }
    EXPECT_TRUE(RunDialog(
        7, [](QDialog& dialog) { QTest::keyClick(&dialog, Qt::Key_C, Qt::AltModifier); }));
    // The cancel has to come first: it shows that slot 7 still has no record, so the one found
    // after Alt+S comes from that save.
    EXPECT_FALSE(Record(7).has_value());
    EXPECT_TRUE(RunDialog(
        7, [](QDialog& dialog) { QTest::keyClick(&dialog, Qt::Key_S, Qt::AltModifier); }));
    // Saving an untouched new slot writes the defaults: model 00, port 2, 09600, link type 0 and
    // zeros for the address and TCP port.
    EXPECT_EQ(Record(7), "002096000000.000.000.0000000\r\n");
}

TEST_F(ConfigDialog, ScreenReadersReadEveryControlByItsCaption) {
    EXPECT_TRUE(RunDialog(0, [](QDialog& dialog) {
        const struct {
            const char* caption;
            const char* label;
            const char* control;
        } buddies[] = {
            {"Porta Serial:", "Label2", "cmbPorta"},
            {"Baud Rate:", "Label1", "cmbBaudRate"},
            {"Endereço IP:", "Label3", "Edit2"},
            {"Porta:", "Label4", "Edit10"},
        };
        // A QLabel's buddy is what links a caption to its control, both for the mnemonic and for
        // the accessible "labelled by" relation. The control is looked up as a plain QWidget
        // because the table mixes lists and edit boxes.
        for (const auto& b : buddies) {
            auto* label = Child<QLabel>(dialog, b.label);
            EXPECT_EQ(label->text().toStdString(), b.caption);
            EXPECT_EQ(label->buddy(), dialog.findChild<QWidget*>(QString::fromLatin1(b.control)));
            // Its caption first; the group around it follows.
            EXPECT_EQ(LabelledBy(label->buddy()).value(0).toStdString(), b.caption) << b.control;
        }
        const struct {
            const char* object;
            const char* name;
        } captions[] = {
            {"GroupBox1", "Modelo do indicador/balanca:"},
            {"GroupBox3", "Comunicação:"},
            {"rgbTipo", "Tipo:"},
            {"gbxSerial", "Serial"},
            {"gbxEthernet", "Ethernet:"},
            {"Label5", "Default 1"},
            {"Label6", "Default 2"},
            {"BitBtn1", "Salvar"},
            {"BitBtn2", "Cancelar"},
        };
        for (const auto& c : captions) {
            auto* widget = dialog.findChild<QWidget*>(QString::fromLatin1(c.object));
            ASSERT_NE(widget, nullptr) << c.object;
            // The accessible name comes without the mnemonic sign, so the save button is "Salvar"
            // here while its text is "&Salvar".
            EXPECT_EQ(AccessibleName(widget).toStdString(), c.name) << c.object;
        }
        EXPECT_EQ(Child<QPushButton>(dialog, "BitBtn1")->text(), QStringLiteral("&Salvar"));
        EXPECT_EQ(Child<QPushButton>(dialog, "BitBtn2")->text(), QStringLiteral("&Cancelar"));
        EXPECT_TRUE(Child<QPushButton>(dialog, "BitBtn1")->isDefault());
        EXPECT_EQ(AccessibleName(TypeItem(dialog, "Serial")), QStringLiteral("Serial"));
        // Boxes are named by their captions; a list's name is its value, its caption a relation.
        EXPECT_EQ(AccessibleName(Child<QLineEdit>(dialog, "Edit2")).toStdString(), "Endereço IP:");
        EXPECT_EQ(AccessibleName(Child<QLineEdit>(dialog, "Edit4")).toStdString(),
                  "Endereço IP, parte 2:");
        EXPECT_EQ(AccessibleName(Child<QLineEdit>(dialog, "Edit6")).toStdString(),
                  "Endereço IP, parte 3:");
        EXPECT_EQ(AccessibleName(Child<QLineEdit>(dialog, "Edit8")).toStdString(),
                  "Endereço IP, parte 4:");
        EXPECT_EQ(AccessibleName(Child<QLineEdit>(dialog, "Edit10")).toStdString(), "Porta:");
        EXPECT_EQ(AccessibleName(&dialog).toStdString(), "Configuração da balança 0");
        // The value of a box is read as its value, never hidden behind a name of its own.
        for (QWidget* widget : dialog.findChildren<QWidget*>()) {
            EXPECT_TRUE(widget->accessibleName().isEmpty()) << widget->objectName().toStdString();
        }
        QAccessibleInterface* port =
            QAccessible::queryAccessibleInterface(Child<QComboBox>(dialog, "cmbPorta"));
        EXPECT_EQ(port->text(QAccessible::Value), QStringLiteral("COM2"));
        // The dots and the margin of the address are not in the tab order.
        for (const char* filler : {"Edit3", "Edit5", "Edit7", "Edit9"}) {
            // Only the Tab bit is tested; a filler box may still take the focus by a click, and
            // being read-only then keeps its text from being edited.
            EXPECT_FALSE(Child<QLineEdit>(dialog, filler)->focusPolicy() & Qt::TabFocus) << filler;
            EXPECT_TRUE(Child<QLineEdit>(dialog, filler)->isReadOnly()) << filler;
        }
        QTest::keyClick(&dialog, Qt::Key_Escape);
    }));
}

// ---------------------------------------------------------------------------------------------
// Ownership.

TEST_F(ConfigDialog, TheClientsWindowOwnsTheDialogAlsoWhenAWorkerThreadOpensIt) {
    QWidget window;
    window.setWindowTitle(QStringLiteral("client"));
    window.resize(200, 100);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // winId() is an integer, while HWND needs a cast from a pointer-sized value, so it is widened
    // to uintptr_t first.
    const HWND owner = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window.winId()));

    EXPECT_TRUE(RunDialog(
        0,
        [&](QDialog& dialog) {
            // The library receives only the window handle, and the dialog must end up with the
            // very QWidget behind that handle as its parent.
            EXPECT_EQ(dialog.parentWidget(), &window);
            EXPECT_TRUE(dialog.isModal());
            QTest::keyClick(&dialog, Qt::Key_Escape);
        },
        owner));

    // From a worker thread: the dialog runs on the application's thread, which keeps running
    // its event loop meanwhile; the worker waits for it.
    bool shown = false;
    bool parented = false;
    QTimer finder;
    QObject::connect(&finder, &QTimer::timeout, [&] {
        // `shown` has the role `ran` has in RunDialog. That helper cannot be used here, since it
        // calls ConfiguraBalanca on the thread it runs on, and this time the call must come from
        // the worker.
        if (QDialog* dialog = OpenDialog(); dialog != nullptr && !shown) {
            shown = true;
            parented = dialog->parentWidget() == &window;
            EXPECT_EQ(dialog->thread(), QApplication::instance()->thread());
            QTest::mouseClick(Child<QPushButton>(*dialog, "BitBtn1"), Qt::LeftButton);
        }
    });
    finder.start(10);
    bool result = false;
    std::thread worker([&] {
        result = ConfiguraBalanca(1, owner);
        // Quitting is queued to the application's thread. Should the worker finish before exec()
        // has started, the request waits in the queue; a direct exit() before exec() would have no
        // effect.
        QMetaObject::invokeMethod(
            qApp, [] { QApplication::exit(0); }, Qt::QueuedConnection);
    });
    // The exit code tells the two endings apart: 0 when the worker has finished, 1 when the 60
    // seconds ran out first.
    QTimer::singleShot(60s, [] { QApplication::exit(1); });
    EXPECT_EQ(QApplication::exec(), 0);
    // `result` is written by the worker, so it may be read only after the join. The other two
    // flags are set on this thread, inside exec().
    worker.join();
    EXPECT_TRUE(shown);
    EXPECT_TRUE(parented);
    EXPECT_TRUE(result);
    // Slot 1 was saved through the button clicked by the finder, so the default record proves that
    // a dialog opened from the worker also writes its file.
    EXPECT_EQ(Record(1), "002096000000.000.000.0000000\r\n");
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // A private X server; without one the offscreen platform (no focus tests).
    std::unique_ptr<dalvex::testing::XServer> server;
    // A platform already chosen in the environment is kept, and no X server is started then.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        server = std::make_unique<dalvex::testing::XServer>();
        // An empty display name means that no server is available. The variables have to be set
        // before QApplication is constructed, because it picks its platform then.
        if (!server->Display().empty()) {
            setenv("DISPLAY", server->Display().c_str(), 1);
            setenv("QT_QPA_PLATFORM", "xcb", 1);
        } else {
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
        }
    }
    int result = 0;
    {
        // The inner block destroys the application, and with it the connection to the display,
        // while `server` still exists; the server goes only when main returns.
        QApplication app(argc, argv);
        result = RUN_ALL_TESTS();
    }
    return result;
}
