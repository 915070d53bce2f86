// The catalogue of scale models: one row per model with everything that varies between
// models (name, serial framing, decoder, texts it fills). A model that reuses a frame format
// is one more row pointing at the same decoder.
#pragma once

#include <cstdint>

#include "acquisition/line_settings.h"
#include "api/Dalvex.h"
#include "decoders/reading_texts.h"

namespace dalvex {

// A decoder reached through the model dispatch: it receives gross, tare, net and unit and
// passes its decoder the texts that decoder fills.
using DispatchRead = int (*)(HANDLE& channel, int32_t model, char* gross, char* tare, char* net,
                             char* unit, int32_t slot);

// How a reader thread calls a model: with the whole block of its texts.
using SlotRead = int (*)(HANDLE& channel, int32_t model, ReadingTexts& texts, int32_t slot);

struct ModelInfo {
    const char* name;
    SerialFraming framing;
    // Non-null for the models served through ReadScale.
    DispatchRead dispatch;
    // What the reader thread calls; null while the model's decoder is not available, which
    // reads as result 0.
    SlotRead slotRead;
    // The texts the model's decoder is given (TextMask bits).
    uint32_t texts;
};

inline constexpr int32_t kModelCount = 27;

// The row of `model`, or null for a number outside 0 to 26.
const ModelInfo* FindModel(int32_t model);

// Calls the dispatch decoder of `model` and returns its result. Models with their own entry
// and unknown numbers give 0 and touch no buffer.
int ReadScaleSlot(HANDLE& channel, int32_t model, char* gross, char* tare, char* net, char* unit,
                  int32_t slot);

}  // namespace dalvex
