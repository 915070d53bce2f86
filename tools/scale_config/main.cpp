// dalvex-config: opens the library's configuration dialog for one slot, as a client without a
// GUI toolkit of its own would, and reports how it ended. The record is stored in the current
// working directory (Sclpars<slot>.sys), where the library's other clients read it.
//
//   dalvex-config [SLOT]      slot 0 to 7, default 0
//
// Exit status 0 when the dialog was shown and closed (saved or cancelled; the last-error text
// it left is printed), 1 when it could not be opened (the reason is printed), 2 for a bad
// command line.
#include <dalvex/Dalvex.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "common/command_line.h"

namespace {

void PrintUsage() {
    std::printf(
        "usage: dalvex-config [SLOT]\n"
        "\n"
        "Opens the Dalvex configuration dialog of slot SLOT (0 to 7) [0], in which the scale\n"
        "model and its serial port and baud rate or IP address and TCP port are stored in\n"
        "Sclpars<SLOT>.sys of the working directory. Needs a display.\n"
        "\n"
        "  --help      this text\n"
        "  --version   the version of the library in use\n"
        "\n"
        "Exit status: 0 when the dialog was shown (saved or cancelled), 1 when it could not\n"
        "be opened, 2 for a bad command line.\n");
}

}  // namespace

int main(int argc, char** argv) {
    constexpr const char* kProgram = "dalvex-config";
    int32_t slot = 0;
    const char* slotText = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (dalvex::tools::IsHelp(arg)) {
            PrintUsage();
            return 0;
        }
        if (dalvex::tools::IsVersion(arg)) {
            dalvex::tools::PrintVersion(kProgram, DALVEX_VERSION_STRING);
            return 0;
        }
        if (slotText != nullptr || (arg.starts_with("-") && arg.size() > 1)) {
            return dalvex::tools::Fail(
                kProgram, "unexpected argument '" + std::string(arg) + "' (see --help)");
        }
        slotText = argv[i];
    }
    if (slotText != nullptr && !dalvex::tools::ParseSlot(slotText, slot)) {
        return dalvex::tools::Fail(kProgram,
                                   "bad slot '" + std::string(slotText) + "': slots are 0 to 7");
    }
    const bool shown = ConfiguraBalanca(slot, nullptr);
    char text[101];
    ObtemMsgErro(text);
    if (!shown) {
        return dalvex::tools::Fail(kProgram, text, 1);
    }
    if (text[0] != '\0') std::printf("%s\n", text);  // what the dialog's last call left
    return 0;
}
