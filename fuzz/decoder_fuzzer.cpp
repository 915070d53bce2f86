// Fuzzes every decoder of the model catalogue, and the HW price write, through a link whose
// every answer the input decides (fuzz_link.h): bytes split into reads of any size, time-outs
// and link failures. New catalogue rows are picked up by themselves.
//
// Input: byte 0 picks the model (modulo the number of catalogue models that have a decoder),
// byte 1 how the decoder is called:
//   bit 0     0: each text in a buffer of its own, of exactly its size, the way clients call
//             the exported decoders (ReadScale for dispatch formats); 1: the slot's block of
//             texts, the way the reader thread calls every format;
//   bit 1     first send a price with WriteHWSlot (as the reader does before its read), its
//             text taken from the input after this byte: one length byte (0 to 7, modulo 8)
//             and that many bytes, in a buffer of exactly that size plus the terminating zero;
//   bits 2-3  how many reading cycles (1 to 4) run over the same texts, as the reader does.
// The rest is the link's script.
//
// Each text buffer is a heap block of its exact size, so AddressSanitizer's redzones guard
// both of its ends. After every call: the result is a decoder result code; every text the
// decoder was given is terminated within its buffer; every text it was not given is untouched.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "decoders/frame_format.h"
#include "decoders/hw.h"
#include "decoders/model_catalog.h"
#include "decoders/reading_texts.h"
#include "fuzz_link.h"
#include "support/fake_clock.h"

namespace dalvex::fuzz {
namespace {

// Bytes of texts the decoder was not given: a pattern with no terminating zero.
constexpr char kUntouched = 0x5A;

[[noreturn]] void Fault(const char* what, int32_t model) {
    std::fprintf(stderr, "decoder of model %d: %s\n", model, what);
    std::abort();
}

void CheckResult(int result, int32_t model) {
    if (result < kReadRejected || result > kReadOutOfRange) Fault("result out of range", model);
}

bool Terminated(const char* text, std::size_t size) {
    return std::memchr(text, 0, size) != nullptr;
}

bool Untouched(const char* text, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        if (text[i] != kUntouched) return false;
    }
    return true;
}

// One heap block of exactly `size` bytes per text.
struct SeparateTexts {
    std::unique_ptr<char[]> text[kTextRoleCount];

    SeparateTexts() {
        for (int i = 0; i < kTextRoleCount; ++i) {
            const std::size_t size = TextSize(static_cast<TextRole>(i));
            text[i].reset(new char[size]);
            std::memset(text[i].get(), 0, size);
        }
    }
    char* operator[](TextRole role) { return text[static_cast<int>(role)].get(); }
};

// The reading texts in one block, as the reader thread keeps them; texts of roles the format
// does not fill hold the untouched pattern.
void CheckBlock(const ReadingTexts& before, const ReadingTexts& after, uint32_t roles,
                int32_t model) {
    for (int i = 0; i < kTextRoleCount; ++i) {
        const auto role = static_cast<TextRole>(i);
        const char* was = TextOf(const_cast<ReadingTexts&>(before), role);
        const char* now = TextOf(const_cast<ReadingTexts&>(after), role);
        const std::size_t size = TextSize(role);
        if ((roles & TextBit(role)) != 0) {
            if (!Terminated(now, size)) Fault("a text is not terminated within its buffer", model);
        } else if (std::memcmp(was, now, size) != 0) {
            Fault("a text it was not given changed", model);
        }
    }
}

void RunBlock(Channel& channel, int32_t model, const FrameFormat& format, int cycles) {
    // The block itself sits in a heap block of its exact size.
    auto texts = std::make_unique<ReadingTexts>();
    std::memset(texts.get(), kUntouched, sizeof(ReadingTexts));
    const uint32_t roles = TextsOf(format);
    for (TextRole role : format.decoder.roles) {
        std::memset(TextOf(*texts, role), 0, TextSize(role));
    }
    for (int cycle = 0; cycle < cycles; ++cycle) {
        const ReadingTexts before = *texts;
        const int result = ReadModelSlot(channel, model, *texts);
        CheckResult(result, model);
        CheckBlock(before, *texts, roles, model);
    }
}

void RunSeparate(Channel& channel, int32_t model, const FrameFormat& format, int cycles) {
    SeparateTexts texts;
    const uint32_t roles = TextsOf(format);
    if (format.decoder.dispatch != nullptr) {
        // ReadScale's four texts; those the format does not fill must stay as they are.
        constexpr TextRole kFour[] = {TextRole::kGross, TextRole::kTare, TextRole::kNet,
                                      TextRole::kUnit};
        for (TextRole role : kFour) {
            if ((roles & TextBit(role)) == 0) std::memset(texts[role], kUntouched, TextSize(role));
        }
        for (int cycle = 0; cycle < cycles; ++cycle) {
            const int result =
                ReadScaleSlot(channel, model, texts[TextRole::kGross], texts[TextRole::kTare],
                              texts[TextRole::kNet], texts[TextRole::kUnit]);
            CheckResult(result, model);
            for (TextRole role : kFour) {
                const bool given = (roles & TextBit(role)) != 0;
                if (given && !Terminated(texts[role], TextSize(role))) {
                    Fault("a text is not terminated within its buffer", model);
                }
                if (!given && !Untouched(texts[role], TextSize(role))) {
                    Fault("a text it was not given changed", model);
                }
            }
        }
        return;
    }
    // An own entry: its texts in the order of its parameters, each in a block of its own.
    char* given[kTextRoleCount] = {};
    std::size_t count = 0;
    for (TextRole role : format.decoder.roles) given[count++] = texts[role];
    for (int cycle = 0; cycle < cycles; ++cycle) {
        const int result = format.decoder.readTexts(channel, model, given);
        CheckResult(result, model);
        for (TextRole role : format.decoder.roles) {
            if (!Terminated(texts[role], TextSize(role))) {
                Fault("a text is not terminated within its buffer", model);
            }
        }
    }
}

// The price text of the input: a length byte (0 to 7, modulo 8) and that many bytes, in a
// buffer of exactly that size plus the terminating zero. Advances over the bytes used.
std::unique_ptr<char[]> TakePriceText(const uint8_t*& data, std::size_t& size) {
    std::size_t length = 0;
    if (size > 0) {
        length = std::min<std::size_t>(data[0] % 8, size - 1);
        ++data;
        --size;
    }
    std::unique_ptr<char[]> price(new char[length + 1]);
    std::memcpy(price.get(), data, length);
    price[length] = '\0';
    data += length;
    size -= length;
    return price;
}

}  // namespace
}  // namespace dalvex::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace dalvex;
    using namespace dalvex::fuzz;
    static const std::vector<int32_t> models = CatalogueModels();
    static testing::FakeClock clock;  // installed as the decoders' clock for the whole run
    if (size < 2 || models.empty()) return 0;
    const int32_t model = models[data[0] % models.size()];
    const uint8_t mode = data[1];
    data += 2;
    size -= 2;

    std::unique_ptr<char[]> price;
    if ((mode & 0x02) != 0) price = TakePriceText(data, size);
    FuzzChannel link(data, size, clock);
    if (price != nullptr) {
        const int result = WriteHWSlot(link.line, price.get());
        if (result != 0 && result != 1) Fault("the price write gave neither 1 nor 0", model);
    }
    const FrameFormat& format = *FindModel(model)->format;
    const int cycles = 1 + ((mode >> 2) & 0x03);
    if ((mode & 0x01) != 0) {
        RunBlock(link.line, model, format, cycles);
    } else {
        RunSeparate(link.line, model, format, cycles);
    }
    return 0;
}
