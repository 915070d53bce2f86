// Answers the modal boxes and input dialogs a window opens while a test drives it: every few
// milliseconds it looks at the application's active modal widget, records what it shows and
// answers it (message boxes with OK, input dialogs with the next scripted entry or Cancel).
// It runs on the GUI thread through a timer, so it also answers boxes opened inside the
// library's waits and inside other modal loops.
#pragma once

#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace kestrom::testing {

struct SeenBox {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

struct SeenInput {
    QString title;
    QString label;
    QString shownText;  // what the dialog held when it opened
};

class ModalAnswerer {
  public:
    ModalAnswerer() {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Answer(); });
        timer_.start();
    }

    // Entries typed into the next input dialogs, in order; nothing left (or std::nullopt)
    // cancels the dialog.
    void Type(std::optional<QString> entry) { entries_.push_back(std::move(entry)); }

    // Handles any other modal dialog (e.g. the library's configuration dialog).
    void OnOtherDialog(std::function<void(QWidget*)> handler) { other_ = std::move(handler); }

    const std::vector<SeenBox>& Boxes() const { return boxes_; }
    const std::vector<SeenInput>& Inputs() const { return inputs_; }
    QStringList BoxTexts() const {
        QStringList texts;
        for (const SeenBox& box : boxes_) texts << box.text;
        return texts;
    }

  private:
    void Answer() {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || !modal->isVisible()) return;
        // A dialog closing takes a moment: each one is answered once.
        if (modal->property(kAnswered).toBool()) return;
        modal->setProperty(kAnswered, true);
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            boxes_.push_back({box->windowTitle(), box->text(), box->icon()});
            QAbstractButton* ok = box->button(QMessageBox::Ok);
            if (ok != nullptr) {
                ok->click();
            } else {
                box->reject();
            }
        } else if (auto* input = qobject_cast<QInputDialog*>(modal)) {
            inputs_.push_back({input->windowTitle(), input->labelText(), input->textValue()});
            std::optional<QString> entry;
            if (!entries_.empty()) {
                entry = entries_.front();
                entries_.pop_front();
            }
            if (entry) {
                input->setTextValue(*entry);
                input->accept();
            } else {
                input->reject();
            }
        } else if (other_) {
            other_(modal);
        }
    }

    QTimer timer_;
    static constexpr const char* kAnswered = "kestromTestAnswered";
    std::deque<std::optional<QString>> entries_;
    std::function<void(QWidget*)> other_;
    std::vector<SeenBox> boxes_;
    std::vector<SeenInput> inputs_;
};

}  // namespace kestrom::testing
