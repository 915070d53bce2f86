// The model numbers of the catalogue rows that speak a format: tests find a model by its
// format (or name) instead of writing its number, which moves when rows are added.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "decoders/model_catalog.h"

namespace dalvex::testing {

// Every model whose row points at `format`, in catalogue order.
inline std::vector<int32_t> ModelsOfFormat(const FrameFormat& format) {
    std::vector<int32_t> models;
    for (int32_t model = 0; model < kModelCount; ++model) {
        if (FindModel(model)->format == &format) models.push_back(model);
    }
    return models;
}

// The model whose catalogue name is `name`; -1 when there is none.
inline int32_t ModelNamed(const char* name) {
    for (int32_t model = 0; model < kModelCount; ++model) {
        if (std::strcmp(FindModel(model)->name, name) == 0) return model;
    }
    return -1;
}

}  // namespace dalvex::testing
