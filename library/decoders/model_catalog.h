// The catalogue of scale models: one row per model, its name and the descriptor of the frame
// format it speaks (frame_format.h says how to add either). Models that share a format are
// rows pointing at the same descriptor. The reader thread, ReadScale, the tests and the
// tools take their model facts from here.
#pragma once

#include <cstdint>

#include "acquisition/line_settings.h"
#include "dalvex/Dalvex.h"
#include "decoders/frame_format.h"
#include "decoders/reading_texts.h"

namespace dalvex {

struct ModelInfo {
    const char* name;
    // Never null: every model of the catalogue is read by its format's decoder.
    const FrameFormat* format;
    // The row's own line framing, for a model whose scale speaks its format over another
    // framing than the format's (two rows of one format, e.g. 8N1 and 7E1); null: the
    // format's.
    const SerialFraming* framing = nullptr;
};

// The number of rows of the catalogue: models are numbered 0 to kModelCount - 1.
extern const int32_t kModelCount;

// The row of `model`, or null for a number outside the catalogue.
const ModelInfo* FindModel(int32_t model);

// The name of the exported decoder that reads `format` over a client's port: "ReadScale" for
// the formats it reaches, else the format's own export.
const char* DecoderExportOf(const FrameFormat& format);

// The line framing of a row: its own, else its format's.
SerialFraming FramingOf(const ModelInfo& row);

// The line framing `model` is opened with (FramingOf its row); 8 data bits, no parity, one
// stop bit for an unknown number.
SerialFraming FramingOf(int32_t model);

// What port n of a slot of `model` names (LinkKind); a serial line for an unknown number.
LinkKind LinkOf(int32_t model);

// Reads one reading of `model` into the texts of its format, as the reader thread does for
// every model. Result 0, and no text touched, for an unknown number.
int ReadModelSlot(Channel& channel, int32_t model, ReadingTexts& texts);

// Calls the dispatch decoder of `model` and returns its result. Models with their own entry
// and unknown numbers give 0 and touch no buffer.
int ReadScaleSlot(Channel& channel, int32_t model, char* gross, char* tare, char* net, char* unit);

}  // namespace dalvex
