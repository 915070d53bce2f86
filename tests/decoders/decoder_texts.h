// What the decoder tests share: the four reading texts of a dispatch decoder in guarded
// buffers, and a line scripted read by read.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "decoders/guarded_text.h"
#include "decoders/line_script.h"
#include "decoders/reading_texts.h"
#include "support/fake_link.h"

namespace dalvex::testing {

struct FourTexts {
    GuardedText gross{kWeightTextSize};
    GuardedText tare{kWeightTextSize};
    GuardedText net{kWeightTextSize};
    GuardedText unit{kUnitTextSize};

    void Fill(char c) {
        for (GuardedText* text : {&gross, &tare, &net, &unit}) text->Fill(c);
    }
    bool GuardsIntact() const {
        return gross.GuardsIntact() && tare.GuardsIntact() && net.GuardsIntact() &&
               unit.GuardsIntact();
    }
};

// What the line delivers: one entry per read, nullopt for a failing read (line_script.h).
using Script = LineScript;

}  // namespace dalvex::testing
