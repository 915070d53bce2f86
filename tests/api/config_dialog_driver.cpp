// A test plugin that drives the library's configuration dialog from inside the library's own
// GUI thread, for a client program that has no Qt of its own. Loaded with dlopen before the
// client calls ConfiguraBalanca: Qt runs StartDriving when the library constructs its
// application, and a timer started there finds each dialog the library shows. Controls are
// found by the names a screen reader gets (QAccessible), then used with Qt Test.
//
// DALVEX_DIALOG_SCRIPT says what to do with each dialog in turn (comma-separated; the last
// action repeats):
//   save-ethernet  model 9, Ethernet, address 10.1.2.3, "Default 2", "Salvar"
//   cancel         Esc
// Each dialog gets one line on standard output: "dialog <title> <accessibility on|off>". With
// QT_LINUX_ACCESSIBILITY_ALWAYS_ON set, a dialog is driven only once the accessibility bridge
// is active (it connects to the AT-SPI bus in the background), or after 20 s.
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

QAccessibleInterface* FindByName(QAccessibleInterface* node, const QString& name,
                                 QAccessible::Role role) {
    if (node == nullptr) return nullptr;
    if (node->role() == role && node->text(QAccessible::Name) == name) return node;
    for (int i = 0; i < node->childCount(); ++i) {
        if (QAccessibleInterface* found = FindByName(node->child(i), name, role)) return found;
    }
    return nullptr;
}

QWidget* Control(QDialog* dialog, const char* name, QAccessible::Role role) {
    QAccessibleInterface* found =
        FindByName(QAccessible::queryAccessibleInterface(dialog), QString::fromUtf8(name), role);
    if (found == nullptr) {
        std::printf("missing\t%s\n", name);
        std::fflush(stdout);
        return nullptr;
    }
    return qobject_cast<QWidget*>(found->object());
}

void Press(QDialog* dialog, const char* name, QAccessible::Role role) {
    QAccessibleInterface* found =
        FindByName(QAccessible::queryAccessibleInterface(dialog), QString::fromUtf8(name), role);
    if (found != nullptr && found->actionInterface() != nullptr) {
        found->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    } else {
        std::printf("missing\t%s\n", name);
        std::fflush(stdout);
    }
}

void Type(QWidget* box, const char* text) {
    if (box == nullptr) return;
    box->setFocus();
    if (auto* edit = qobject_cast<QLineEdit*>(box)) edit->selectAll();
    QTest::keyClicks(box, QString::fromLatin1(text));
}

// The action for the `index`th dialog.
std::string Action(int index) {
    const char* script = std::getenv("DALVEX_DIALOG_SCRIPT");
    const QStringList actions =
        QString::fromLatin1(script != nullptr ? script : "cancel").split(QLatin1Char(','));
    return actions.value(std::min<int>(index, static_cast<int>(actions.size()) - 1)).toStdString();
}

void Drive(QDialog* dialog, int index) {
    std::printf("dialog\t%s\t%s\n", dialog->windowTitle().toUtf8().constData(),
                QAccessible::isActive() ? "on" : "off");
    std::fflush(stdout);
    if (Action(index) == "save-ethernet") {
        if (auto* models = dialog->findChild<QComboBox*>(QStringLiteral("cmbModelo"))) {
            models->setFocus();
            for (int step = 0; step < 9; ++step) QTest::keyClick(models, Qt::Key_Down);
        }
        Press(dialog, "Ethernet", QAccessible::RadioButton);
        Type(Control(dialog, "Endereço IP:", QAccessible::EditableText), "10");
        Type(dialog->findChild<QLineEdit*>(QStringLiteral("Edit4")), "1");
        Type(dialog->findChild<QLineEdit*>(QStringLiteral("Edit6")), "2");
        Type(dialog->findChild<QLineEdit*>(QStringLiteral("Edit8")), "3");
        Press(dialog, "Default 2", QAccessible::Button);
        Press(dialog, "Salvar", QAccessible::Button);
    } else {
        QTest::keyClick(dialog, Qt::Key_Escape);
    }
}

void StartDriving() {
    auto* timer = new QTimer(QCoreApplication::instance());
    auto* waited = new QElapsedTimer;
    waited->start();
    QObject::connect(timer, &QTimer::destroyed, [waited] { delete waited; });
    QObject::connect(timer, &QTimer::timeout, timer, [waited] {
        static int driven = 0;
        if (std::getenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON") != nullptr &&
            !QAccessible::isActive() && waited->elapsed() < 20000) {
            return;
        }
        for (QWidget* window : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QDialog*>(window);
            if (dialog == nullptr || dialog->objectName() != QLatin1String("frmConfBal") ||
                !dialog->isVisible() || dialog->property("driven").toBool()) {
                continue;
            }
            dialog->setProperty("driven", true);
            Drive(dialog, driven++);
        }
    });
    timer->start(20);
}

struct Registration {
    Registration() { qAddPreRoutine(StartDriving); }
} g_registration;

}  // namespace
