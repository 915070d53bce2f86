// The catalogue number of the first model whose row points at a frame format: tests find a
// model by its format, never by a number of their own, since rows may be inserted before it.
#pragma once

#include <cstdint>

#include "decoders/frame_format.h"
#include "decoders/model_catalog.h"

namespace dalvex::testing {

// -1 when no row points at `format`.
inline int32_t ModelOfFormat(const FrameFormat* format) {
    for (int32_t model = 0; model < kModelCount; ++model) {
        if (FindModel(model)->format == format) return model;
    }
    return -1;
}

}  // namespace dalvex::testing
