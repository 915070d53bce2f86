// What the decoder tests share: the four reading texts of a dispatch decoder in guarded
// buffers (WeightTexts), and a line scripted read by read (LineScript).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "decoders/guarded_text.h"
#include "decoders/line_script.h"
#include "decoders/reading_texts.h"
#include "decoders/weight_texts.h"
#include "support/fake_link.h"
