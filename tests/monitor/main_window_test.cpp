// The monitor's window on a real X server, driving the real library against fake scales on
// pseudo-terminals: idle and reading states, every status the scale can cause, the number
// forms under a point and a comma locale, stop, refused starts, the settings and export files,
// the price entry and the keyboard.
#include <unistd.h>

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QMenuBar>
#include <QSignalSpy>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QtTest>
#include <filesystem>
#include <memory>

#include "modal_answerer.h"
#include "scale_session.h"
#include "support/pty_scale.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;
using namespace kestrom;
using namespace kestrom::testing;
using dalvex::testing::PtyScale;
using dalvex::testing::TempWorkDir;

namespace {

// Generous: the library, the scales and the window share a busy machine under sanitizers.
constexpr int kTimeoutMs = 20000;

// Object names of the value panels. The caption of each is found by putting "lbl" in front, so a
// panel added here needs a caption named that way.
const char* const kPanels[] = {"PanelGross", "PanelTare", "PanelNet",   "PanelCod",  "PanelCont",
                               "Paneldfab",  "Panelpmed", "PanelVunit", "PanelVtot", "Paneldval"};

// The line for status 2. Tests wait for it as the sign that a good reading has arrived.
const QString kStable = QStringLiteral("Status: Peso estável.(2)");

// True when all the panels are empty. Its negation says just that at least one is filled, which is
// enough to see that readings have come back.
bool PanelsEmpty(const MainWindow& window) {
    for (const char* panel : kPanels) {
        if (!Text(window, panel).isEmpty()) return false;
    }
    return true;
}

// Records end in a line feed, so this counts finished records and leaves out one that is still
// being written.
int CountLines(const std::string& text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

}  // namespace

// A test stores the parameters of slot 0 and any files the window should find, calls Open, and
// then drives the window by clicks and actions. The QTRY macros keep the event loop running while
// the poll timer reads the library, which in turn reads the fake scale. The library's slots belong
// to the process and not to a window, so cleanup must stop slot 0 between tests.
class MainWindowTest : public QObject {
    Q_OBJECT

  private:
    // A fresh window in a fresh working directory, shown and exposed. `locale` is the user's
    // number forms for the window.
    MainWindow& Open(const QString& locale = QStringLiteral("C")) {
        // The default locale has to be set before the window is built, since the window takes its
        // number forms from it.
        QLocale::setDefault(QLocale(locale));
        window_ = std::make_unique<MainWindow>();
        window_->show();
        // QVERIFY returns without a value and so cannot be used in a method that returns a
        // reference; without an exposed window the rest would be meaningless, so the run ends
        // here.
        if (!QTest::qWaitForWindowExposed(window_.get())) qFatal("the window was not exposed");
        return *window_;
    }

    // The click is delivered directly and returns once the button's handler has run, including any
    // message box it opened. Tests can therefore check the outcome on the next line.
    void Click(const char* button) {
        QTest::mouseClick(Child<QPushButton>(*window_, button), Qt::LeftButton);
    }

    // Slot 0 stored for `scale`, which streams a stable reading: code 4 (two decimals), net
    // 123,40, tare 1,00.
    void StreamStableReading(PtyScale& scale) {
        // With two decimals "012340" is 123.40 and "000100" is 1.00. The frame is repeated every
        // 20 ms, so a reader that starts in mid-frame soon gets a whole one.
        scale.StartStreaming(QmtFrame('4', 0x30, "012340", "000100"), 20ms);
        QVERIFY(SalvaParametrosBalanca(0, 0, scale.Port(), 9600));
    }

    // Fires the action without opening its menu; a disabled action does nothing. If the command
    // opens a dialog, the call returns when that is closed, so a ModalAnswerer must exist
    // beforehand.
    void Trigger(const char* action) { Child<QAction>(*window_, action)->trigger(); }

    bool ConfigurarEnabled() const {
        return Child<QMenu>(*window_, "mnuConfigurar")->menuAction()->isEnabled();
    }

    // The full idle state, shared by the tests of a new window, a stop and a refused start. A
    // failed check leaves just this helper, but QtTest still marks the test as failed.
    void ExpectIdle() {
        QCOMPARE(Child<QPushButton>(*window_, "btnTestar")->text(), QStringLiteral("&Testar"));
        QVERIFY(!Child<QTimer>(*window_, "TimerRead")->isActive());
        QVERIFY(ConfigurarEnabled());
        QVERIFY(Child<QAction>(*window_, "mnuSair")->isEnabled());
        QVERIFY(PanelsEmpty(*window_));
        QVERIFY(!window_->IsReading());
    }

    // Declared before the window, so that on destruction the window goes first, while its working
    // directory still exists.
    std::unique_ptr<TempWorkDir> dir_;
    std::unique_ptr<MainWindow> window_;

  private slots:
    // QtTest calls init and cleanup around each data row as well, so rows share neither files nor
    // a window.
    void init() { dir_ = std::make_unique<TempWorkDir>(); }

    // The order matters: the window goes first so that nothing polls any more, then the library's
    // slot is stopped even if the test broke off while reading, and then the directory is removed.
    // Last, the default locale changed by Open is put back.
    void cleanup() {
        window_.reset();
        FinalizaLeitura(0);
        dir_.reset();
        QLocale::setDefault(QLocale::c());
    }

    void idleWindowShowsItsComponents() {
        MainWindow& window = Open();
        QCOMPARE(window.windowTitle(), QStringLiteral("Interface Gráfica Dalvex"));
        QCOMPARE(window.objectName(), QStringLiteral("frmMain"));
        QCOMPARE(window.minimumSize(), window.maximumSize());  // not resizable
        QVERIFY(!(window.windowFlags() & Qt::WindowMaximizeButtonHint));
        QCOMPARE(Child<QGroupBox>(window, "GroupBox2")->title(), QStringLiteral("Configurações:"));
        QCOMPARE(Child<QGroupBox>(window, "GroupBox1")->title(), QStringLiteral("Dados:"));
        for (const char* value : {"lblModelo", "lblPorta", "lblBaudRate"}) {
            QCOMPARE(Text(window, value), QStringLiteral("----"));
        }
        QCOMPARE(Text(window, "Label12"), QStringLiteral("Porta serial :"));
        // A new window has no blank after the colon; the line set by a stop has one.
        QCOMPARE(StatusText(window), QStringLiteral("Status:"));
        // One millisecond: polls follow each other almost without pause, which lets the export
        // tests collect many records quickly.
        QCOMPARE(Child<QTimer>(window, "TimerRead")->interval(), 1);
        ExpectIdle();

        // Menus and their texts, the mnemonic marks aside.
        const struct {
            const char* action;
            const char* text;
            bool checkable;
        } items[] = {
            {"Teste1", "Balança", false},
            {"mnuCfgIniciar", "Iniciar lendo a balança", true},
            {"mnuCfgArquivo", "Gerar arquivo texto (kestr.txt)", true},
            {"EnviarRkgaHW1", "Enviar Preço/kg para Tavro / Selvo", false},
            {"Sobre1", "Sobre", false},
            {"mnuSair", "Sair", false},
            {"Restaurar1", "Restaurar", false},
            {"Fechar1", "Fechar", false},
        };
        for (const auto& item : items) {
            QAction* action = Child<QAction>(window, item.action);
            // The mnemonic marks are taken out of the copy being compared;
            // everyCommandFromTheKeyboard is what tests the keys.
            QCOMPARE(action->text().remove(QLatin1Char('&')), QString::fromUtf8(item.text));
            QCOMPARE(action->isCheckable(), item.checkable);
            // The fresh directory holds no LocalPars, so both options start unchecked.
            QVERIFY(!action->isChecked());
        }
        QCOMPARE(Child<QMenu>(window, "mnuConfigurar")->title().remove('&'),
                 QStringLiteral("Configurar"));
        QCOMPARE(Child<QMenu>(window, "Extras1")->title().remove('&'), QStringLiteral("Extras"));
        QCOMPARE(Child<QSystemTrayIcon>(window, "TIcon")->toolTip(), QStringLiteral("Dalvex"));

        // Assistive tools: each value is labelled by its caption and read as its own text.
        for (const char* name : kPanels) {
            QLabel* panel = Child<QLabel>(window, name);
            QLabel* caption = Child<QLabel>(window, (std::string("lbl") + name).c_str());
            QCOMPARE(caption->buddy(), panel);
            // An explicit accessible name would take the place of the label's text, and a screen
            // reader would then not read the value.
            QVERIFY(panel->accessibleName().isEmpty());
            QAccessibleInterface* face = QAccessible::queryAccessibleInterface(panel);
            bool labelled = false;
            // The buddy set on the caption must also show up as a label relation in the
            // accessibility interface, since that is what assistive tools query.
            for (const auto& relation : face->relations(QAccessible::Label)) {
                labelled = labelled || relation.first->object() == caption;
            }
            QVERIFY2(labelled, name);
        }
        for (const char* caption : {"Label11", "Label12", "Label13"}) {
            QVERIFY(Child<QLabel>(window, caption)->buddy() != nullptr);
        }
        QCOMPARE(AccessibleName(Child<QPushButton>(window, "btnTestar")), QStringLiteral("Testar"));
        QCOMPARE(AccessibleName(Child<QLabel>(window, "stbStatusPanel")),
                 QStringLiteral("Status:"));
    }

    // Captions change with the kind of connection: the same two label pairs show port and speed,
    // or address and port.
    void showsTheStoredParameters_data() {
        QTest::addColumn<bool>("ethernet");
        QTest::addColumn<QString>("portCaption");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("speedCaption");
        QTest::addColumn<QString>("speed");
        QTest::newRow("serial") << false << "Porta serial :"
                                << "COM3"
                                << "BaudRate:"
                                << "9600";
        QTest::newRow("ethernet") << true << "IP:"
                                  << "192.168.001.010"
                                  << "Porta:"
                                  << "1001";
    }
    void showsTheStoredParameters() {
        QFETCH(bool, ethernet);
        QFETCH(QString, portCaption);
        QFETCH(QString, port);
        QFETCH(QString, speedCaption);
        QFETCH(QString, speed);
        // Both rows store the full set of serial and network values and differ in the flag alone,
        // so the window must choose by the flag. Storing comes before Open, because the window
        // shows the parameters as it starts.
        QVERIFY(SalvaParametrosBalancaEthernet(0, 9, 3, 9600, ethernet ? 1 : 0, "192.168.001.010",
                                               1001));
        MainWindow& window = Open();
        QCOMPARE(Text(window, "lblModelo"), QStringLiteral("Zantor - TAVRO C ou SELVO"));
        QCOMPARE(Text(window, "Label12"), portCaption);
        QCOMPARE(Text(window, "lblPorta"), port);
        QCOMPARE(Text(window, "Label13"), speedCaption);
        QCOMPARE(Text(window, "lblBaudRate"), speed);
    }

    // "Balança" opens the library's dialog for slot 0; what the user saves is shown at once.
    void configuresSlotZeroInTheLibrarysDialog() {
        ModalAnswerer answerer;
        int dialogs = 0;
        // Runs for each dialog opened, so the counter tells the rounds apart: the first clears the
        // model and presses BitBtn2, the second picks model 9 and presses BitBtn1.
        answerer.OnOtherDialog([&dialogs](QWidget* dialog) {
            if (dialog->objectName() != QStringLiteral("frmConfBal")) return;
            ++dialogs;
            dialog->findChild<QComboBox*>(QStringLiteral("cmbModelo"))
                ->setCurrentIndex(dialogs == 1 ? -1 : 9);
            // Indexes count from zero, so 2 is the third port, the COM3 expected below.
            dialog->findChild<QComboBox*>(QStringLiteral("cmbPorta"))->setCurrentIndex(2);
            QAbstractButton* button = dialog->findChild<QAbstractButton*>(
                dialogs == 1 ? QStringLiteral("BitBtn2") : QStringLiteral("BitBtn1"));
            button->click();
        });
        MainWindow& window = Open();
        Trigger("Teste1");  // cancelled: nothing stored, nothing changes
        QCOMPARE(dialogs, 1);
        QCOMPARE(Text(window, "lblModelo"), QStringLiteral("----"));
        Trigger("Teste1");  // saved
        QCOMPARE(dialogs, 2);
        QCOMPARE(Text(window, "lblModelo"), QStringLiteral("Zantor - TAVRO C ou SELVO"));
        QCOMPARE(Text(window, "lblPorta"), QStringLiteral("COM3"));
        // The speed is not touched in the handler, so 9600 is what the dialog offers by itself.
        QCOMPARE(Text(window, "lblBaudRate"), QStringLiteral("9600"));
        QVERIFY(answerer.Boxes().empty());
    }

    void unreadableParametersLeaveTheLabels() {
        // This is the parameter file of slot 0. Text that cannot be parsed must leave the
        // placeholders in place and not stop the window from opening.
        WriteFile("Sclpars0.sys", "garbage\r\n");
        MainWindow& window = Open();
        QCOMPARE(Text(window, "lblModelo"), QStringLiteral("----"));
        QCOMPARE(Text(window, "lblPorta"), QStringLiteral("----"));
    }

    // One run passes through all the statuses by changing what the scale sends, without restarting
    // the reading. Before each check that the panels are empty, they are seen filled, so that the
    // emptiness must come from the new status.
    void readsEveryStatusAndStopClears() {
        PtyScale scale(1);
        StreamStableReading(scale);
        MainWindow& window = Open();
        Click("btnTestar");
        // Until a first whole frame has arrived a poll may report a read error, so the line is
        // waited for and not compared at once.
        QTRY_COMPARE_WITH_TIMEOUT(StatusText(window), kStable, kTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(Text(window, "PanelNet"), QStringLiteral("123.40"), kTimeoutMs);
        // Gross is net plus tare, 123.40 + 1.00. It is compared without waiting, because the
        // panels are filled together in one poll.
        QCOMPARE(Text(window, "PanelGross"), QStringLiteral("124.40"));
        QCOMPARE(Text(window, "PanelTare"), QStringLiteral("1.00"));
        // The frame carries just weights, so these values stay at -99999 and appear in the general
        // form, without the decimals of the weight pattern.
        for (const char* general :
             {"PanelCod", "PanelCont", "Panelpmed", "PanelVunit", "PanelVtot"}) {
            QCOMPARE(Text(window, general), QStringLiteral("-99999"));
        }
        // The same -99999 passed through the date form.
        QCOMPARE(Text(window, "Paneldfab"), QStringLiteral("-0/99/99"));
        QCOMPARE(Text(window, "Paneldval"), QStringLiteral("-0/99/99"));
        // Reading: the button stops, configuring and leaving wait until then.
        QCOMPARE(Child<QPushButton>(window, "btnTestar")->text(), QStringLiteral("&Parar"));
        QVERIFY(Child<QTimer>(window, "TimerRead")->isActive());
        QVERIFY(!ConfigurarEnabled());
        QVERIFY(!Child<QAction>(window, "mnuSair")->isEnabled());
        // Extras stays available, since the library accepts a price just while the slot is being
        // read.
        QVERIFY(Child<QMenu>(window, "Extras1")->menuAction()->isEnabled());
        QCOMPARE(AccessibleName(Child<QLabel>(window, "PanelNet")), QStringLiteral("123.40"));

        // The net changes from 123.40 to 123.50 too, which shows that an oscillating weight is
        // still displayed and not merely left over.
        scale.StartStreaming(QmtFrame('4', 0x38, "012350", "000100"), 20ms);  // in motion
        QTRY_COMPARE_WITH_TIMEOUT(StatusText(window), QStringLiteral("Status: Peso oscilando. (1)"),
                                  kTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(Text(window, "PanelNet"), QStringLiteral("123.50"), kTimeoutMs);

        scale.StartStreaming(QmtFrame('4', 0x3C, "012340", "000100"), 20ms);  // out of range
        QTRY_COMPARE_WITH_TIMEOUT(
            StatusText(window),
            QStringLiteral("Status: Balança fora de range (sobrecarga/alívio de plataforma) (3)"),
            kTimeoutMs);
        // The frame holds a weight here as well, but out of range it must not be shown.
        QTRY_VERIFY_WITH_TIMEOUT(PanelsEmpty(window), kTimeoutMs);

        // Fills the panels again, so that the silence below has something to clear.
        scale.StartStreaming(QmtFrame('4', 0x30, "012340", "000100"), 20ms);
        QTRY_VERIFY_WITH_TIMEOUT(!PanelsEmpty(window), kTimeoutMs);
        scale.StopStreaming();  // a silent line reads as a read error
        QTRY_COMPARE_WITH_TIMEOUT(StatusText(window),
                                  QStringLiteral("Status: Erro de leitura da balança.(0)"),
                                  kTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(PanelsEmpty(window), kTimeoutMs);

        scale.StartStreaming(QmtFrame('4', 0x30, "012340", "000100"), 20ms);
        QTRY_VERIFY_WITH_TIMEOUT(!PanelsEmpty(window), kTimeoutMs);
        Click("btnTestar");
        QCOMPARE(StatusText(window), QStringLiteral("Status: "));
        ExpectIdle();
        // -99999 alone could also be a value the scale did not send; the error text read next
        // settles that the slot is stopped.
        QCOMPARE(ObtemInformacao(0, 1), -99999.0);  // the library's slot is stopped too
        QCOMPARE(LastError(), std::string("Balança não foi inicializada."));
    }

    // The weight pattern is built at the first good reading of the run and kept, under the
    // user's decimal separator.
    void weightPatternOutlivesRestarts_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("afterRestart");
        QTest::addColumn<QString>("unitPrice");
        QTest::newRow("point") << "C"
                               << "123.40"
                               << "500.00"
                               << "1250";
        QTest::newRow("comma") << "pt_BR"
                               << "123,40"
                               << "500,00"
                               << "1250";
    }
    // Both runs use the same window. The first reading fixes two decimals, and neither stop nor
    // new parameters may reset them.
    void weightPatternOutlivesRestarts() {
        QFETCH(QString, locale);
        QFETCH(QString, first);
        QFETCH(QString, afterRestart);
        PtyScale scale(1);
        StreamStableReading(scale);  // two decimals
        MainWindow& window = Open(locale);
        Click("btnTestar");
        QTRY_COMPARE_WITH_TIMEOUT(Text(window, "PanelNet"), first, kTimeoutMs);
        Click("btnTestar");
        // No decimals now, and another model even: the pattern of the first reading stays.
        scale.StartStreaming(QmtFrame('2', 0x30, "000500", "000000"), 20ms);
        // Stored between the two runs, so the next start picks up the other model.
        QVERIFY(SalvaParametrosBalanca(0, 2, 1, 9600));
        Click("btnTestar");
        // "000500" without decimals is 500, but the kept pattern fills it up to 500.00. A pattern
        // rebuilt at the restart would show no decimals.
        QTRY_COMPARE_WITH_TIMEOUT(Text(window, "PanelNet"), afterRestart, kTimeoutMs);
    }

    void generalNumbersUnderTheUsersSeparator_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("net");
        QTest::newRow("point") << "C"
                               << "1.234";
        QTest::newRow("comma") << "pt_BR"
                               << "1,234";
    }
    void generalNumbersUnderTheUsersSeparator() {
        QFETCH(QString, locale);
        QFETCH(QString, net);
        PtyScale scale(2);
        std::string prices;
        // This scale speaks when asked: the handler gets the bytes received so far and returns the
        // answer, and prices collects what the window sends.
        scale.StartAnswering([&](std::string& pending) { return HwAnswer(pending, prices); });
        QVERIFY(SalvaParametrosBalanca(0, 9, 2, 9600));
        MainWindow& window = Open(locale);
        Click("btnTestar");
        QTRY_COMPARE_WITH_TIMEOUT(Text(window, "PanelNet"), net, kTimeoutMs);
        // Price and total look the same in both locales, since the general form adds no thousands
        // separator.
        QCOMPARE(Text(window, "PanelVunit"), QStringLiteral("1250"));
        QCOMPARE(Text(window, "PanelVtot"), QStringLiteral("1542"));
        QCOMPARE(Text(window, "PanelCod"), QStringLiteral("0"));  // the short answer: "0000"
    }

    void aRefusedStartShowsTheLibrarysText() {
        ModalAnswerer answerer;
        MainWindow& window = Open();
        Click("btnTestar");  // slot 0 has no parameters
        // No wait is needed: the refused start shows its box inside the click, and the answerer
        // has closed it by the time Click returns.
        QCOMPARE(answerer.Boxes().size(), std::size_t{1});
        QCOMPARE(answerer.Boxes()[0].title, QStringLiteral("Erro"));
        QCOMPARE(answerer.Boxes()[0].text,
                 QStringLiteral("Os parâmetros da balança não foram configurados."));
        QCOMPARE(answerer.Boxes()[0].icon, QMessageBox::Critical);
        // A refused start must not leave the button, the menus or the timer in the reading state.
        ExpectIdle();
        Q_UNUSED(window);
    }

    // Starts from 0/1 and switches three times, giving 1/1, 1/0 and 0/0. After each switch both
    // lines are written, so the option not touched must keep its value in the file.
    void optionsAreLoadedAndSavedWhole() {
        WriteFile("LocalPars", "0\r\n1\r\n");
        MainWindow& window = Open();
        QVERIFY(!Child<QAction>(window, "mnuCfgIniciar")->isChecked());
        QVERIFY(Child<QAction>(window, "mnuCfgArquivo")->isChecked());
        Trigger("mnuCfgIniciar");
        QCOMPARE(ReadFile("LocalPars"), std::string("1\r\n1\r\n"));
        Trigger("mnuCfgArquivo");
        QCOMPARE(ReadFile("LocalPars"), std::string("1\r\n0\r\n"));
        Trigger("mnuCfgIniciar");
        QCOMPARE(ReadFile("LocalPars"), std::string("0\r\n0\r\n"));
    }

    // A scale that sends only its gross fills no net, so the number of decimals says nothing
    // about its weight: the panel and the export keep every digit it sent.
    void grossOnlyScalesKeepTheirDecimals_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<int>("model");
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QString>("gross");
        QTest::newRow("Saturno, point") << "C" << 17 << QByteArray("\r 12.25  kg\n") << "12.25";
        // The zero in front of "012.25" is dropped, while the decimals arrive as sent, under the
        // user's comma.
        QTest::newRow("Digitron, comma") << "pt_BR" << 26 << QByteArray("\r$012.25") << "12,25";
    }
    void grossOnlyScalesKeepTheirDecimals() {
        QFETCH(QString, locale);
        QFETCH(int, model);
        QFETCH(QByteArray, frame);
        QFETCH(QString, gross);
        WriteFile("LocalPars", "0\r\n1\r\n");  // export on
        PtyScale scale(1);
        scale.StartStreaming(frame.toStdString(), 20ms);
        QVERIFY(SalvaParametrosBalanca(0, model, scale.Port(), 9600));
        MainWindow& window = Open(locale);
        Click("btnTestar");
        QTRY_COMPARE_WITH_TIMEOUT(Text(window, "PanelGross"), gross, kTimeoutMs);
        QCOMPARE(Text(window, "PanelNet"), QStringLiteral("-99999"));
        Click("btnTestar");
        // The fields after the status are gross, tare and net, followed by one general number. The
        // values this scale does not send are exported as -99999.
        const std::string record = "2;" + gross.toStdString() + ";-99999;-99999;-99999\r\n";
        // Searched for and not compared whole, since polls before the first frame may have added
        // read errors ahead of it.
        QVERIFY(ReadFile("kestr.txt").find(record) != std::string::npos);
    }

    // The old line stays in front, and each line after it must be one of two known records. This
    // would reveal a record that is cut, doubled up or mixed from two readings.
    void appendsOneRecordPerPoll() {
        WriteFile("kestr.txt", "earlier\r\n");
        PtyScale scale(1);
        StreamStableReading(scale);
        MainWindow& window = Open(QStringLiteral("pt_BR"));
        Trigger("mnuCfgArquivo");
        Click("btnTestar");
        // One of the twenty lines is the earlier one, so at least nineteen polls have written by
        // then.
        QTRY_VERIFY_WITH_TIMEOUT(CountLines(ReadFile("kestr.txt")) >= 20, kTimeoutMs);
        Click("btnTestar");
        const std::string text = ReadFile("kestr.txt");
        QVERIFY(text.rfind("earlier\r\n", 0) == 0);
        // Every poll wrote one record; each is a read error (before the first frame was
        // complete) or the stable reading as the panels showed it.
        int stable = 0;
        // The length of "earlier\r\n": seven letters and the line end.
        std::size_t from = 9;
        for (std::size_t end; (end = text.find("\r\n", from)) != std::string::npos;
             from = end + 2) {
            const std::string record = text.substr(from, end - from);
            if (record == "2;124,40;1,00;123,40;-99999") {
                ++stable;
            } else {
                QCOMPARE(record, std::string("0;;;;"));
            }
        }
        // The last record found must end exactly at the end of the file, so no unfinished text
        // follows it.
        QCOMPARE(from, text.size());
        // At least ten stable records are required, so a run of nothing but read errors cannot
        // pass.
        QVERIFY(stable >= 10);
        // Stopped: nothing more is appended.
        QTest::qWait(100);
        QCOMPARE(ReadFile("kestr.txt"), text);
        Q_UNUSED(window);
    }

    void anExportFailureStopsThePollOnce() {
        // A directory of that name makes opening fail for root as well, which file permissions
        // would not.
        std::filesystem::create_directory("kestr.txt");  // cannot be opened as a file
        WriteFile("LocalPars", "0\r\n1\r\n");
        PtyScale scale(1);
        StreamStableReading(scale);
        ModalAnswerer answerer;
        MainWindow& window = Open();
        Click("btnTestar");
        QTRY_COMPARE_WITH_TIMEOUT(answerer.Boxes().size(), std::size_t{1}, kTimeoutMs);
        QCOMPARE(answerer.Boxes()[0].title, QStringLiteral("Erro"));
        QCOMPARE(answerer.Boxes()[0].text, QStringLiteral("Erro gerando arquivo KESTR.TXT"));
        QCOMPARE(answerer.Boxes()[0].icon, QMessageBox::Critical);
        // After the failure the timer is off, but the button still offers the stop: the window
        // counts as reading until the user ends it.
        QVERIFY(!Child<QTimer>(window, "TimerRead")->isActive());
        QCOMPARE(Child<QPushButton>(window, "btnTestar")->text(), QStringLiteral("&Parar"));
        // At an interval of 1 ms, a timer left running would have opened many more boxes in this
        // time.
        QTest::qWait(200);
        QCOMPARE(answerer.Boxes().size(), std::size_t{1});

        // Stop, clear the way, start again: the poll and its records resume.
        Click("btnTestar");
        // Removed between stop and start, so that the new run can create the export file itself.
        std::filesystem::remove("kestr.txt");
        Click("btnTestar");
        QTRY_VERIFY_WITH_TIMEOUT(CountLines(ReadFile("kestr.txt")) >= 3, kTimeoutMs);
        QCOMPARE(answerer.Boxes().size(), std::size_t{1});
    }

    // Stopped while the library waits for the first reading (inside the poll): the window
    // goes idle and the abandoned poll neither shows nor writes anything.
    void stopWhileTheFirstReadingIsAwaited() {
        PtyScale scale(1);  // silent: the first reading takes seconds
        QVERIFY(SalvaParametrosBalanca(0, 0, 1, 9600));
        WriteFile("LocalPars", "0\r\n1\r\n");
        MainWindow& window = Open();
        Click("btnTestar");
        // The click arrives while the first poll is still on the stack, so the stop is handled
        // inside that poll. When the library's wait returns, the poll has to notice that it was
        // stopped and drop its result.
        QTimer::singleShot(20, &window, [this] { Click("btnTestar"); });
        QTRY_VERIFY_WITH_TIMEOUT(!window.IsReading(), kTimeoutMs);
        QTest::qWait(700);  // the library's wait has ended
        ExpectIdle();
        QCOMPARE(StatusText(window), QStringLiteral("Status: "));
        // Export is on, so even one read error recorded by the abandoned poll would have created
        // the file.
        QVERIFY(!std::filesystem::exists("kestr.txt"));
        // And it starts again normally.
        scale.StartStreaming(QmtFrame('4', 0x30, "012340", "000100"), 20ms);
        Click("btnTestar");
        QTRY_COMPARE_WITH_TIMEOUT(StatusText(window), kStable, kTimeoutMs);
    }

    void priceEntry_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("price");
        QTest::addColumn<std::string>("sent");
        // The price goes out in hundredths, padded to six digits and closed by a semicolon: 12.5
        // becomes 1250 and then "001250;".
        QTest::newRow("point") << "C"
                               << "12.5" << std::string("001250;");
        // 9999,99 is the highest price accepted and uses all six digits.
        QTest::newRow("comma bound") << "pt_BR"
                                     << "9999,99" << std::string("999999;");
    }
    void priceEntry() {
        QFETCH(QString, locale);
        QFETCH(QString, price);
        QFETCH(std::string, sent);
        PtyScale scale(2);
        std::string prices;
        scale.StartAnswering([&](std::string& pending) { return HwAnswer(pending, prices); });
        QVERIFY(SalvaParametrosBalanca(0, 9, 2, 9600));
        ModalAnswerer answerer;
        MainWindow& window = Open(locale);

        // Idle: the library refuses and says why.
        answerer.Type(price);
        Trigger("EnviarRkgaHW1");
        QCOMPARE(answerer.BoxTexts(), QStringList{"Balança não esta inicializada."});
        QCOMPARE(answerer.Boxes().back().title, QStringLiteral("Erro"));

        Click("btnTestar");
        QTRY_COMPARE_WITH_TIMEOUT(StatusText(window), kStable, kTimeoutMs);
        // One command asks again until an entry is accepted. These are turned down as no number,
        // as too high and, without a message, as blank; the valid price queued after them ends the
        // loop.
        for (const char* entry : {"abc", "10000", "   "}) answerer.Type(QString::fromUtf8(entry));
        answerer.Type(price);
        Trigger("EnviarRkgaHW1");
        QCOMPARE(answerer.BoxTexts(),
                 (QStringList{"Balança não esta inicializada.", "Digite um valor númerico.",
                              "O valor deve ser igual ou menor a 9999,99",
                              "Preço/kg enviado com sucesso."}));
        // Exactly one price has reached the scale. Neither the attempt while idle nor the refused
        // entries sent anything.
        QCOMPARE(prices, sent);
        // The entry is kept between rounds; the blank one comes back without a message.
        const auto& inputs = answerer.Inputs();
        QCOMPARE(inputs.size(), std::size_t{5});
        // The text each input box opened with. The idle attempt and the second command both start
        // blank, so entries do not carry over between commands; after that, each box shows the
        // entry just refused.
        const QStringList shown = {"", "", "abc", "10000", "   "};
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            QCOMPARE(inputs[i].title, QStringLiteral("Preço/kg"));
            QCOMPARE(inputs[i].label, QStringLiteral("Digite o preço/kg a ser enviado: (9999,99)"));
            QCOMPARE(inputs[i].shownText, shown[static_cast<qsizetype>(i)]);
        }

        // Cancel ends the entry without a word.
        Trigger("EnviarRkgaHW1");
        QCOMPARE(answerer.Boxes().size(), std::size_t{4});
    }

    void everyCommandFromTheKeyboard() {
        ModalAnswerer answerer;
        MainWindow& window = Open();
        // Mnemonics reach only the active window. After a box closes, the window becomes
        // active again only a little later (on a loaded machine, well after the box is gone),
        // so each command waits for it, as a user's next key press would.
        const auto activate = [&window] {
            window.activateWindow();
            return QTest::qWaitForWindowActive(&window);
        };
        QVERIFY(activate());

        // The key is sent to the window and not to the action, so the mnemonic itself is what gets
        // tested.
        QTest::keyClick(&window, Qt::Key_O, Qt::AltModifier);  // Sobre
        QTRY_COMPARE_WITH_TIMEOUT(answerer.Boxes().size(), std::size_t{1}, kTimeoutMs);
        QCOMPARE(answerer.Boxes()[0].title, QStringLiteral("Sobre"));
        QCOMPARE(answerer.Boxes()[0].text,
                 QStringLiteral("Interface Gráfica Dalvex\n\nVersão: 1.00 de 31/08/2015"));
        QCOMPARE(answerer.Boxes()[0].icon, QMessageBox::Information);

        QVERIFY(activate());
        QTest::keyClick(&window, Qt::Key_T, Qt::AltModifier);  // Testar: refused, no parameters
        QTRY_COMPARE_WITH_TIMEOUT(answerer.Boxes().size(), std::size_t{2}, kTimeoutMs);
        QCOMPARE(answerer.Boxes()[1].title, QStringLiteral("Erro"));

        // Configurar > Iniciar lendo a balança, by mnemonics.
        QVERIFY(activate());
        QTest::keyClick(&window, Qt::Key_C, Qt::AltModifier);
        QMenu* configurar = Child<QMenu>(window, "mnuConfigurar");
        // The letter must go to the menu, which takes it without Alt, and that works once the menu
        // is open.
        QTRY_VERIFY_WITH_TIMEOUT(configurar->isVisible(), kTimeoutMs);
        QTest::keyClick(configurar, Qt::Key_I);
        // The saved file proves that the key reached the right entry: reading at start is on and
        // export is still off.
        QTRY_COMPARE_WITH_TIMEOUT(ReadFile("LocalPars"), std::string("1\r\n0\r\n"), kTimeoutMs);

        // Extras > Enviar Preço/kg: the input dialog opens (and is cancelled).
        QVERIFY(activate());
        QTest::keyClick(&window, Qt::Key_E, Qt::AltModifier);
        QMenu* extras = Child<QMenu>(window, "Extras1");
        QTRY_VERIFY_WITH_TIMEOUT(extras->isVisible(), kTimeoutMs);
        QTest::keyClick(extras, Qt::Key_E);
        QTRY_COMPARE_WITH_TIMEOUT(answerer.Inputs().size(), std::size_t{1}, kTimeoutMs);

        // Sair closes the window.
        QSignalSpy closed(&window, &MainWindow::closed);
        QVERIFY(activate());
        QTest::keyClick(&window, Qt::Key_S, Qt::AltModifier);
        QTRY_COMPARE_WITH_TIMEOUT(closed.count(), 1, kTimeoutMs);
        QVERIFY(!window.isVisible());
    }

    // Sair is disabled while reading, but the window can still be closed by its frame. That path
    // has to stop both the timer and the library's slot.
    void closingStopsReading() {
        PtyScale scale(1);
        StreamStableReading(scale);
        MainWindow& window = Open();
        Click("btnTestar");
        QTRY_COMPARE_WITH_TIMEOUT(StatusText(window), kStable, kTimeoutMs);
        QSignalSpy closed(&window, &MainWindow::closed);
        QVERIFY(window.close());
        QCOMPARE(closed.count(), 1);
        QVERIFY(!Child<QTimer>(window, "TimerRead")->isActive());
        // As after a stop, the library itself must report the slot as no longer started.
        QCOMPARE(ObtemInformacao(0, 1), -99999.0);
        QCOMPARE(LastError(), std::string("Balança não foi inicializada."));
    }

    // Without a notification area the window minimises as any window does and stays there.
    void withoutATrayHostMinimisingKeepsTheWindow() {
        // A precondition of the test: on a desktop with a notification area the window would have
        // somewhere else to go.
        QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
        MainWindow& window = Open();
        window.showMinimized();
        QTest::qWait(200);
        QVERIFY(window.isMinimized());
        // Qt counts a minimised window as visible. Hiding it in the tray would make this false, so
        // the check tells the two apart.
        QVERIFY(window.isVisible());
        QVERIFY(!window.IsInTray());
        QVERIFY(!Child<QSystemTrayIcon>(window, "TIcon")->isVisible());
    }
};

// Widgets need an application object, so this runner creates one, unlike the plain runner that
// suffices for tests without a window.
QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
