// Start-by-itself into the notification area of a real tray host (trayer on the test's own X
// server): the window starts reading at its first activation and hides behind its icon; a
// double click on the icon brings it back without starting anew; the icon's menu opens on a
// right click and "&Fechar" ends the program, stopping the reading.
#include <QApplication>
#include <QMenu>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QtTest>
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

constexpr int kTimeoutMs = 20000;

// The widget the tray host embeds for the icon.
QWidget* TrayIconWidget() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (qstrcmp(widget->metaObject()->className(), "QSystemTrayIconSys") == 0 &&
            widget->isVisible()) {
            return widget;
        }
    }
    return nullptr;
}

}  // namespace

class TrayTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() {
        // The tray host starts beside the tests.
        QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), kTimeoutMs);
    }

    void startsByItselfIntoTheTrayAndComesBack() {
        TempWorkDir dir;
        PtyScale scale(1);
        scale.StartStreaming(QmtFrame('4', 0x30, "012340", "000100"), 20ms);
        QVERIFY(SalvaParametrosBalanca(0, 0, 1, 9600));
        WriteFile("LocalPars", "1\r\n0\r\n");
        ModalAnswerer answerer;
        MainWindow window;
        QSystemTrayIcon* icon = Child<QSystemTrayIcon>(window, "TIcon");
        window.show();

        QTRY_VERIFY_WITH_TIMEOUT(window.IsInTray(), kTimeoutMs);
        QVERIFY(window.IsReading());
        QVERIFY(!window.isVisible());
        QVERIFY(icon->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(TrayIconWidget() != nullptr, kTimeoutMs);
        // The poll goes on behind the icon.
        QTRY_COMPARE_WITH_TIMEOUT(StatusText(window), QStringLiteral("Status: Peso estável.(2)"),
                                  kTimeoutMs);

        // Double click: the window is back, still on its first reading.
        QTest::mouseDClick(TrayIconWidget(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(window.isVisible() && !window.IsInTray(), kTimeoutMs);
        QVERIFY(!window.isMinimized());
        QTRY_VERIFY_WITH_TIMEOUT(!icon->isVisible(), kTimeoutMs);
        window.activateWindow();
        QTest::qWait(200);  // a later activation must change nothing
        QVERIFY(window.IsReading());
        QVERIFY(answerer.Boxes().empty());  // no second start was tried

        // Minimised by the user: into the tray again.
        window.showMinimized();
        QTRY_VERIFY_WITH_TIMEOUT(window.IsInTray() && !window.isVisible(), kTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(TrayIconWidget() != nullptr, kTimeoutMs);

        // Right click opens the icon's menu; "&Fechar" closes the program.
        QMenu* menu = Child<QMenu>(window, "pmTrayIcon");
        QTest::mouseClick(TrayIconWidget(), Qt::RightButton);
        QTRY_VERIFY_WITH_TIMEOUT(menu->isVisible(), kTimeoutMs);
        QCOMPARE(menu->defaultAction(), Child<QAction>(window, "Restaurar1"));
        QSignalSpy closed(&window, &MainWindow::closed);
        QTest::keyClick(menu, Qt::Key_F);
        QTRY_COMPARE_WITH_TIMEOUT(closed.count(), 1, kTimeoutMs);
        QVERIFY(!window.IsReading());
        QVERIFY(!icon->isVisible());
        QCOMPARE(ObtemInformacao(0, 1), -99999.0);
    }

    void aRefusedStartStaysInTheWindow() {
        TempWorkDir dir;  // no parameters for slot 0
        WriteFile("LocalPars", "1\r\n0\r\n");
        ModalAnswerer answerer;
        MainWindow window;
        window.show();
        QTRY_COMPARE_WITH_TIMEOUT(answerer.Boxes().size(), std::size_t{1}, kTimeoutMs);
        QCOMPARE(answerer.Boxes()[0].text,
                 QStringLiteral("Os parâmetros da balança não foram configurados."));
        QVERIFY(window.isVisible());
        QVERIFY(!window.IsInTray());
        QVERIFY(!window.IsReading());
    }
};

QTEST_MAIN(TrayTest)
#include "tray_test.moc"
