// The form-creation helper of the UI module: a form whose creation fails is reported to the
// user in the error box, and the caller is told so; a form that can be created is handed over.
#include "ui/form_creation.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QTimer>
#include <cstdlib>
#include <memory>
#include <new>
#include <stdexcept>

namespace {

struct SeenBox {
    QString title;
    QString text;
    bool critical = false;
    int boxes = 0;
};

// Answers every box the library shows with OK, noting the last one.
SeenBox AnswerBoxes(const std::function<void()>& action) {
    SeenBox seen;
    QTimer answerer;
    QObject::connect(&answerer, &QTimer::timeout, [&] {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(window);
            if (box == nullptr || !box->isVisible()) continue;
            seen = {box->windowTitle(), box->text(), box->icon() == QMessageBox::Critical,
                    seen.boxes + 1};
            box->button(QMessageBox::Ok)->click();
        }
    });
    answerer.start(10);
    action();
    return seen;
}

TEST(FormCreation, AFailingCreationShowsTheErrorBoxAndReturnsFalse) {
    for (const std::function<std::unique_ptr<QDialog>()>& failing :
         std::initializer_list<std::function<std::unique_ptr<QDialog>()>>{
             []() -> std::unique_ptr<QDialog> { throw std::bad_alloc(); },
             []() -> std::unique_ptr<QDialog> { throw std::runtime_error("widget"); },
             []() -> std::unique_ptr<QDialog> { throw 42; },
         }) {
        auto form = std::make_unique<QDialog>();  // replaced by the outcome
        bool created = true;
        const SeenBox seen = AnswerBoxes([&] { created = dalvex::CreateForm(form, failing); });
        EXPECT_FALSE(created);
        EXPECT_EQ(form, nullptr);
        EXPECT_EQ(seen.boxes, 1);
        EXPECT_EQ(seen.title.toStdString(), "Erro");
        EXPECT_EQ(seen.text.toStdString(),
                  "Erro criando formulário. \nFeche este formulário e tente abri-lo novamente\n"
                  "Se o erro persistir o aplicativo deverá ser encerrado");
        EXPECT_TRUE(seen.critical);
    }
}

TEST(FormCreation, ACreatedFormIsHandedOverWithoutABox) {
    std::unique_ptr<QDialog> form;
    QDialog* made = nullptr;
    bool created = false;
    const SeenBox seen = AnswerBoxes([&] {
        created = dalvex::CreateForm(form, [&] {
            auto dialog = std::make_unique<QDialog>();
            made = dialog.get();
            return dialog;
        });
    });
    EXPECT_TRUE(created);
    EXPECT_EQ(form.get(), made);
    EXPECT_EQ(seen.boxes, 0);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
