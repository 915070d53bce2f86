// dalvex-config: opens the library's configuration dialog for one slot, as a client without a
// GUI toolkit of its own would, and reports how it ended. The record is stored in the current
// working directory (Sclpars<slot>.sys), where the library's other tools read it.
//
//   dalvex-config [slot]      slot 0 to 7, default 0
//
// Exit status 0 when the dialog was shown and closed (saved or cancelled; the last-error text
// it left is printed), 1 when it could not be opened (the reason is printed), 2 for a bad
// command line.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "api/Dalvex.h"

int main(int argc, char** argv) {
    int32_t slot = 0;
    if (argc > 2 || (argc == 2 && (std::strcmp(argv[1], "-h") == 0 ||
                                   std::strcmp(argv[1], "--help") == 0))) {
        std::fprintf(stderr, "uso: %s [balança 0 a 7]\n", argv[0]);
        return 2;
    }
    if (argc == 2) {
        const std::string_view text = argv[1];
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), slot);
        if (error != std::errc() || end != text.data() + text.size()) {
            std::fprintf(stderr, "%s: número de balança inválido: %s\n", argv[0], argv[1]);
            return 2;
        }
    }
    const bool shown = ConfiguraBalanca(slot, nullptr);
    char text[101];
    ObtemMsgErro(text);
    if (!shown) {
        std::fprintf(stderr, "%s: %s\n", argv[0], text);
        return 1;
    }
    if (text[0] != '\0') std::printf("%s\n", text);  // what the dialog's last call left
    return 0;
}
