// The last-error text as clients copy it out: cut to 100 bytes, never inside a UTF-8
// sequence, always terminated.
#include "api/last_error.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dalvex/Dalvex.h"

namespace dalvex {
namespace {

TEST(CopyUtf8Cut, CutsLongTextsBeforeASplitCharacter) {
    const std::string ascii150(150, 'a');
    // 99 ASCII bytes then 'ç' (two bytes): the 100-byte cut would split it.
    const std::string split = std::string(99, 'a') + "ção";
    const struct {
        std::string text;
        std::string copied;
    } cases[] = {
        {"", ""},
        {"Balança não foi inicializada.", "Balança não foi inicializada."},
        {ascii150, std::string(100, 'a')},
        {split, std::string(99, 'a')},
        {std::string(98, 'a') + "ção", std::string(98, 'a') + "ç"},
    };
    for (const auto& c : cases) {
        char buffer[101];
        std::memset(buffer, 'x', sizeof buffer);
        CopyUtf8Cut(c.text, buffer, 100);
        EXPECT_EQ(std::string(buffer), c.copied);
    }
}

TEST(MsgErro, KeepsTheFirstTextWhenAskedToFillItOnlyIfEmpty) {
    ClearErrorText();
    EXPECT_EQ(SetErrorTextIfEmpty("Operação realizada com sucesso."),
              "Operação realizada com sucesso.");
    SetError(DALVEX_ERROR_NOT_CONFIGURED, "Balança não configurada.");
    EXPECT_EQ(SetErrorTextIfEmpty("Operação realizada com sucesso."), "Balança não configurada.");
    ClearErrorText();
    EXPECT_EQ(GetErrorText(), "");
}

}  // namespace
}  // namespace dalvex
