// The four texts of a decoder reached through ReadScale (gross, tare, net, unit), each a
// guarded buffer of its real size, with what a previous reading left in them.
#pragma once

#include <string>
#include <vector>

#include "decoders/guarded_text.h"
#include "decoders/reading_texts.h"

namespace dalvex::testing {

struct WeightTexts {
    GuardedText gross{kWeightTextSize};
    GuardedText tare{kWeightTextSize};
    GuardedText net{kWeightTextSize};
    GuardedText unit{kUnitTextSize};

    // Gross, tare, net and unit as an earlier call left them.
    void SetPrevious(const std::vector<std::string>& texts = {"0009,999", "0000,111", "0009,888",
                                                              "lb"}) {
        gross.Set(texts[0]);
        tare.Set(texts[1]);
        net.Set(texts[2]);
        unit.Set(texts[3]);
    }
    // Gross, tare, net, unit.
    std::vector<std::string> All() const {
        return {gross.Text(), tare.Text(), net.Text(), unit.Text()};
    }
    void Fill(char c) {
        for (GuardedText* text : {&gross, &tare, &net, &unit}) text->Fill(c);
    }
    bool GuardsIntact() const {
        return gross.GuardsIntact() && tare.GuardsIntact() && net.GuardsIntact() &&
               unit.GuardsIntact();
    }
    // Each text terminated, nothing written outside one.
    bool Sound() const {
        for (const GuardedText* t : {&gross, &tare, &net, &unit}) {
            if (!t->GuardsIntact() || !t->Terminated()) return false;
        }
        return true;
    }
};

}  // namespace dalvex::testing
