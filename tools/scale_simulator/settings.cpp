/*
 * Turns the command line into a checked SimConfig, applies the commands typed while the simulator
 * runs, and renders the scale's state and the help as text. ParseOptions() and ApplyCommand()
 * share the small parsers, which check one value's syntax and general range, and then CheckFits(),
 * which judges the whole state against the model's frame. That second step has to wait until the
 * model and the other values are known, since whether a weight fits depends on the decimals.
 * Failures are reported as false or a refused result with a message, and a refused command leaves
 * the running state as it was.
 */
#include "scale_simulator/settings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <vector>

#include "common/command_line.h"

namespace dalvex::sim {
namespace {

using tools::ParseInteger;

// The limits here are repeated as literal numbers in the error messages and in Usage(), which have
// to be changed along with them.
constexpr int64_t kMaxPriceCents = 999999;  // six digits on the wire: 9999.99 per kg
constexpr int kMaxProductCode = 9999;
constexpr int64_t kMaxPieceCount = 999999;
constexpr int64_t kMaxIntervalMs = 60000;

// A decimal number with '.' or ',' as separator and an optional sign; nothing else (no
// exponent, no blanks, no inf or nan).
bool ParseDecimalText(std::string_view text, double& value) {
    // A copy, because the separator is rewritten and the view's characters are not ours to change.
    std::string copy(text);
    for (char& c : copy) {
        if (c == ',') c = '.';
    }
    const char* first = copy.data();
    const char* last = copy.data() + copy.size();
    // from_chars() takes a leading '-' but no '+', so the plus is stepped over by hand.
    if (first != last && *first == '+') ++first;
    const auto [end, ec] = std::from_chars(first, last, value, std::chars_format::fixed);
    // The end test rejects leftovers: "12kg" stops at the k, and "1,234.5" becomes "1.234.5" and
    // stops at the second point. from_chars() does accept "inf" and "nan", hence the isfinite()
    // test. After a failure `value` may already have been overwritten, so callers must not use it
    // then.
    return ec == std::errc() && end == last && std::isfinite(value);
}

// Text beyond 63 characters is cut off. A huge weight can reach that in an error message, since
// ParseWeight() takes any finite number.
std::string FormatFixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Indexed by the numeric value of LineFault, so the order must follow the enumeration.
// ParseFault() reads the table the other way round, from the index to the value.
constexpr const char* kFaultNames[kLineFaultCount] = {"none", "nak",    "check", "noise", "split",
                                                      "late", "silent", "cut",   "repeat"};

const char* FaultName(LineFault fault) { return kFaultNames[static_cast<int>(fault)]; }

bool ParseFault(std::string_view text, LineFault& fault, std::string& error) {
    for (int i = 0; i < kLineFaultCount; ++i) {
        if (text == kFaultNames[i]) {
            fault = static_cast<LineFault>(i);
            return true;
        }
    }
    // The names are written out here and not taken from kFaultNames, so a new fault has to be
    // added in both places.
    error = "unknown fault '" + std::string(text) +
            "': expected none, nak, check, noise, split, late, silent, cut or repeat";
    return false;
}

bool ParseForm(std::string_view text, int& form, std::string& error) {
    int64_t number = 0;
    // 99 is only a general ceiling. How many forms the chosen model has is checked later by
    // CheckFeatures(), because --form may come before --model.
    if (!ParseInteger(text, 1, 99, number)) {
        error = "bad form '" + std::string(text) + "': expected a number from 1";
        return false;
    }
    form = static_cast<int>(number);
    return true;
}

// Checks that the model's frame can carry what the state asks of it.
bool CheckFeatures(const SimModel& model, const ScaleState& state, std::string& error) {
    // Each test fires only when the state asks for something other than what a model without the
    // feature can stand for: a tare of 0 or a piece count of -1 passes on every model. The first
    // mismatch ends the chain, so one message is given even when several settings do not suit.
    const std::string name = "model " + std::to_string(model.model);
    const auto lacks = [&](uint32_t feature) { return (model.features & feature) == 0; };
    if (lacks(kTare) && state.tare != 0.0) {
        error = name + " sends no tare";
    } else if (lacks(kMotion) && state.motion) {
        error = name + " sends no motion state";
    } else if (lacks(kOverRange) && state.overRange) {
        error = name + " sends no out-of-range state";
    } else if (lacks(kNegative) && state.weight < 0.0) {
        error = name + " sends no negative weight";
    } else if (lacks(kPounds) && state.unit == Unit::kPound) {
        error = name + " sends kilograms only";
    } else if (lacks(kPieceCount) && state.pieceCount >= 0) {
        error = name + " sends no piece count";
    } else if (lacks(kCommands) && state.commandReply != CommandReply::kAck) {
        error = name + " takes no zero or tare command";
    } else if (lacks(kAnswerModes) && state.answer != AnswerMode::kNormal) {
        error = name + " has no answer mode";
    } else if (state.fault != LineFault::kNone &&
               (model.row->faults & (1u << static_cast<unsigned>(state.fault))) == 0) {
        // The row's mask has bit n set for the fault whose value is n, so the fault at index 2 of
        // kFaultNames needs the bit of value 4. No fault at all is accepted whatever the mask.
        error = name + " does not play the fault " + FaultName(state.fault);
    } else if (state.form < 1 || state.form > model.row->forms) {
        // Reads "sends form 1 only" for a model with a single form and "sends form 1 to 7 only"
        // for one with seven.
        error = name + " sends form 1" +
                (model.row->forms > 1 ? " to " + std::to_string(model.row->forms) : "") + " only";
    } else {
        // The one way to succeed: none of the tests above has fired.
        return true;
    }
    return false;
}

// Checks that the weight and the tare fit the model's frame at the state's decimals.
bool CheckFits(const SimModel& model, const ScaleState& state, std::string& error) {
    if (!CheckFeatures(model, state, error)) return false;
    // Checked before the decimals are used below, so that maxCounts() is asked only about 0 to
    // model.maxDecimals.
    if (state.decimals < 0 || state.decimals > model.maxDecimals) {
        error = "decimals must be 0 to " + std::to_string(model.maxDecimals) + " for model " +
                std::to_string(model.model);
        return false;
    }
    const int64_t max = model.maxCounts(state.decimals);
    // The limit as a number for the messages: 999999 counts at 2 decimals are 9999.99, at 3
    // decimals 999.999.
    const double largest = static_cast<double>(max) / std::pow(10.0, state.decimals);
    const auto fits = [&](double value) {
        // Compared as counts, the integers the frame encoders work with, and not as doubles, so
        // that the check and the frame use the same conversion. The limit is the same on both
        // sides of zero; whether a negative weight may be sent at all was settled in
        // CheckFeatures().
        const int64_t counts = ToCounts(value, state.decimals);
        return counts <= max && counts >= -max;
    };
    if (!fits(state.weight)) {
        // Names the decimals because they set the limit: a weight refused at 2 decimals may fit at
        // 1.
        error = "weight " + FormatFixed(state.weight, state.decimals) + " does not fit: at " +
                std::to_string(state.decimals) + " decimals model " + std::to_string(model.model) +
                " sends at most " + FormatFixed(largest, state.decimals);
        return false;
    }
    // Needs its own test, as fits() accepts values down to -max.
    if (state.tare < 0.0) {
        error = "the tare cannot be negative";
        return false;
    }
    if (!fits(state.tare)) {
        error = "tare " + FormatFixed(state.tare, state.decimals) + " does not fit: at most " +
                FormatFixed(largest, state.decimals);
        return false;
    }
    return true;
}

// Checks the syntax only. Sign and size are left to CheckFits(), which knows the model and the
// decimals; `what` is the word that opens the error message.
bool ParseWeight(std::string_view text, const char* what, double& value, std::string& error) {
    if (!ParseDecimalText(text, value)) {
        error = std::string(what) + " must be a decimal number such as 12.345, not '" +
                std::string(text) + "'";
        return false;
    }
    return true;
}

// The match is exact, so "KG" is refused.
bool ParseUnit(std::string_view text, Unit& unit, std::string& error) {
    if (text == "kg") {
        unit = Unit::kKilogram;
    } else if (text == "lb") {
        unit = Unit::kPound;
    } else {
        error = "unit must be kg or lb, not '" + std::string(text) + "'";
        return false;
    }
    return true;
}

bool ParsePrice(std::string_view text, int64_t& cents, std::string& error) {
    double price = 0.0;
    // The limit is applied after rounding to cents: 9999.994 becomes 999999 and is taken, 9999.996
    // becomes 1000000 and is refused.
    if (!ParseDecimalText(text, price) || price < 0.0 ||
        std::llround(price * 100.0) > kMaxPriceCents) {
        error = "price must be a number from 0 to 9999.99 per kg, not '" + std::string(text) + "'";
        return false;
    }
    // Kept as whole cents: 12.50 is stored as 1250, and 12.346 is rounded to 1235. `cents` is not
    // touched when the text is refused.
    cents = std::llround(price * 100.0);
    return true;
}

bool ParseProductCode(std::string_view text, int& code, std::string& error) {
    int64_t value = 0;
    if (text == "off") {
        // -1 means no code. It cannot be 0, which is a valid code: QmrFrame(), for one, sends a
        // code whenever the value is 0 or more.
        code = -1;
        return true;
    }
    if (!ParseInteger(text, 0, kMaxProductCode, value)) {
        error = "product code must be 0 to 9999 or off, not '" + std::string(text) + "'";
        return false;
    }
    code = static_cast<int>(value);
    return true;
}

bool ParsePieceCount(std::string_view text, int64_t& count, std::string& error) {
    if (text == "off") {
        // -1 means weighing, while 0 is a counting scale that shows no pieces. CheckFeatures() and
        // QmrFrame() tell the two apart by `pieceCount >= 0`.
        count = -1;
        return true;
    }
    if (!ParseInteger(text, 0, kMaxPieceCount, count)) {
        error = "piece count must be 0 to 999999 or off, not '" + std::string(text) + "'";
        return false;
    }
    return true;
}

// A label date: six digits, in the order the indicator sends them (e.g. DDMMYY).
bool ParseDate(std::string_view text, std::string& date, std::string& error) {
    // Only the form is checked, not the calendar: 999999 passes too. The order of day, month and
    // year is left to whoever types it.
    if (text.size() != 6 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        error = "a date is six digits such as 311226, not '" + std::string(text) + "'";
        return false;
    }
    date = text;
    return true;
}

bool ParseReply(std::string_view text, PriceReply& reply, std::string& error) {
    if (text == "ack") {
        reply = PriceReply::kAck;
    } else if (text == "nak") {
        reply = PriceReply::kNak;
    } else if (text == "none") {
        reply = PriceReply::kNone;
    } else {
        error = "price reply must be ack, nak or none, not '" + std::string(text) + "'";
        return false;
    }
    return true;
}

// The names of the values of an enumeration, in the order of its values.
constexpr const char* kCommandReplyNames[] = {"ack", "refuse", "none"};
// Both name tables are used in two directions: ParseNamed() turns an index into the value,
// DescribeState() turns the value into an index. A value inserted in the enumeration but not at
// the same place here would shift the names after it.
constexpr const char* kAnswerModeNames[] = {"normal", "busy", "error"};

// The value of the enumeration whose name is `text`; false with the names in `error` otherwise.
template <typename Enum, std::size_t N>
bool ParseNamed(std::string_view text, const char* const (&names)[N], const char* what, Enum& value,
                std::string& error) {
    // N comes from the array itself, so the search and the message below follow the table when a
    // name is added.
    for (std::size_t i = 0; i < N; ++i) {
        if (text == names[i]) {
            value = static_cast<Enum>(i);
            return true;
        }
    }
    error = std::string(what) + " must be";
    for (std::size_t i = 0; i < N; ++i) {
        // Joins the names as a sentence. For three names the separators are " ", ", " and " or ",
        // which gives "command reply must be ack, refuse or none, not 'x'".
        error += (i == 0 ? " " : i + 1 == N ? " or " : ", ") + std::string(names[i]);
    }
    error += ", not '" + std::string(text) + "'";
    return false;
}

bool ParseCommandReply(std::string_view text, CommandReply& reply, std::string& error) {
    return ParseNamed(text, kCommandReplyNames, "command reply", reply, error);
}

bool ParseAnswerMode(std::string_view text, AnswerMode& mode, std::string& error) {
    return ParseNamed(text, kAnswerModeNames, "answer", mode, error);
}

bool ParseOnOff(std::string_view text, bool& value, std::string& error) {
    if (text == "on") {
        value = true;
    } else if (text == "off") {
        value = false;
    } else {
        error = "expected on or off, not '" + std::string(text) + "'";
        return false;
    }
    return true;
}

// Built from the model table, so the messages that name the known models follow it.
std::string ModelList() {
    std::string list;
    for (const SimModel& row : SimModels()) {
        if (!list.empty()) list += ", ";
        list += std::to_string(row.model);
    }
    return list;
}

// Uses the words ParseReply() accepts, so what the status shows can be typed back. The "?" is for
// a value the switch does not name.
const char* ReplyName(PriceReply reply) {
    switch (reply) {
        case PriceReply::kAck:
            return "ack";
        case PriceReply::kNak:
            return "nak";
        case PriceReply::kNone:
            return "none";
    }
    return "?";
}

// Shown by the help command and at the end of Usage(). It is plain text, so a verb added to
// ApplyCommand() needs its line here. The last line has no newline; Usage() adds one.
constexpr const char* kCommandHelp =
    "commands (one per line):\n"
    "  w|weight W       net weight, e.g. w 12.5 (negative allowed)\n"
    "  t|tare T         tare\n"
    "  d|decimals N     decimal places sent\n"
    "  u|unit kg|lb     unit\n"
    "  motion on|off    weight in motion\n"
    "  over on|off      out of range\n"
    "  p|price P        price per kg of a price-computing scale, e.g. p 12.50\n"
    "  code N|off       product code in the answer (long answer), or the short answer\n"
    "  reply ack|nak|none  how price frames are answered\n"
    "  count N|off      pieces shown by a counting scale, or back to weighing\n"
    "  zt ack|refuse|none  how a balance answers zero and tare commands\n"
    "  answer normal|busy|error  how a balance answers its weight request\n"
    "  mfg DDMMYY       manufacture date of a ZQ indicator, six digits\n"
    "  exp DDMMYY       expiry date of a ZQ indicator, six digits\n"
    "  form N           which of its line forms the scale sends (header-comma 1-7, ECR 1-2)\n"
    "  fault F          go wrong on purpose: none, nak, check, noise, split, late, silent,\n"
    "                   cut or repeat, as far as the model's protocol can\n"
    "  s|status         show the scale's state\n"
    "  h|help           this list\n"
    "  q|quit           stop the simulator";

}  // namespace

// The loop only collects values; what depends on several options is checked after it, so the order
// of --model, --decimals and --weight does not matter. On false, `config` is partly filled and not
// to be used.
bool ParseOptions(int argc, const char* const* argv, SimConfig& config, std::string& error) {
    tools::Options options(argc, argv);
    // Tells decimals the user asked for from the default, which may be lowered to suit the model.
    bool decimalsGiven = false;
    while (options.Next()) {
        const std::string_view name = options.Name();
        // Options that are flags.
        if (tools::IsHelp(name)) {
            // Help and version end the parsing at once with success, before the final checks.
            // config.model may still be null then, so the caller has to look at these two flags
            // first.
            config.help = true;
            return true;
        }
        if (tools::IsVersion(name)) {
            config.version = true;
            return true;
        }
        // Assumed to be a flag until the last branch below finds no match.
        bool flag = true;
        if (name == "--force") {
            config.force = true;
        } else if (name == "--motion") {
            config.state.motion = true;
        } else if (name == "--over") {
            config.state.overRange = true;
        } else if (name == "--no-ack") {
            // The same field as --price-reply sets, so the later of the two options wins.
            config.state.priceReply = PriceReply::kNone;
        } else if (name == "--strict-baud") {
            config.strictBaud = true;
        } else if (name == "--loop") {
            config.loop = true;
        } else {
            flag = false;
        }
        if (flag) {
            if (!options.NoValue(error)) return false;
            continue;
        }
        // Options with a value.
        static constexpr std::string_view kValueOptions[] = {
            "--model",        "--link",        "--tcp",      "--baud",          "--interval",
            "--weight",       "--tare",        "--decimals", "--unit",          "--price",
            "--product-code", "--price-reply", "--count",    "--mfg",           "--exp",
            "--replay",       "--fault",       "--form",     "--command-reply", "--answer"};
        // Tested before the value is fetched, so that a mistyped option is reported as unknown and
        // not as lacking a value. The list and the branches below must agree: a name with a branch
        // but not listed is refused here, and a listed name without a branch would be accepted and
        // do nothing.
        if (std::find(std::begin(kValueOptions), std::end(kValueOptions), name) ==
            std::end(kValueOptions)) {
            error = tools::UnknownOption(name);
            return false;
        }
        std::string_view value;
        if (!options.Value(value, error)) return false;
        int64_t number = 0;
        if (name == "--model") {
            int32_t model = -1;
            // The table is searched only when the text parsed as a model. Both failures give the
            // same message, with the models that can be played.
            if (!tools::ParseModel(value, model) ||
                (config.model = FindSimModel(model)) == nullptr) {
                error = "unknown model '" + std::string(value) + "': the simulator plays models " +
                        ModelList();
                return false;
            }
        } else if (name == "--link") {
            // An empty path would look the same as no --link in the oneLink test below.
            if (value.empty()) {
                error = "--link needs a path, e.g. COM1";
                return false;
            }
            config.link = value;
        } else if (name == "--tcp") {
            // 0 is a valid choice and asks for any free port; "not given" is a negative port,
            // which this range keeps out.
            if (!ParseInteger(value, 0, 65535, number)) {
                error = "bad TCP port '" + std::string(value) + "': expected 0 to 65535";
                return false;
            }
            config.tcpPort = static_cast<int>(number);
        } else if (name == "--baud") {
            if (!tools::ParseSpeed(value, config.baud)) {
                error = "bad speed '" + std::string(value) + "': expected a positive integer";
                return false;
            }
        } else if (name == "--interval") {
            // 0 is refused, so a tick is at least 1 ms long.
            if (!ParseInteger(value, 1, kMaxIntervalMs, number)) {
                error = "bad interval '" + std::string(value) + "': expected 1 to 60000 ms";
                return false;
            }
            config.interval = std::chrono::milliseconds(number);
        } else if (name == "--weight") {
            // Whether the weight fits is not known yet, as the model and the decimals may still
            // follow.
            if (!ParseWeight(value, "weight", config.state.weight, error)) return false;
        } else if (name == "--tare") {
            if (!ParseWeight(value, "tare", config.state.tare, error)) return false;
        } else if (name == "--decimals") {
            // A general range only; the model's own limit is applied in CheckFits().
            if (!ParseInteger(value, 0, 9, number)) {
                error = "bad decimals '" + std::string(value) + "'";
                return false;
            }
            config.state.decimals = static_cast<int>(number);
            decimalsGiven = true;
        } else if (name == "--unit") {
            if (!ParseUnit(value, config.state.unit, error)) return false;
        } else if (name == "--price") {
            if (!ParsePrice(value, config.state.unitPriceCents, error)) return false;
        } else if (name == "--product-code") {
            if (!ParseProductCode(value, config.state.productCode, error)) return false;
        } else if (name == "--price-reply") {
            if (!ParseReply(value, config.state.priceReply, error)) return false;
        } else if (name == "--count") {
            if (!ParsePieceCount(value, config.state.pieceCount, error)) return false;
        } else if (name == "--command-reply") {
            if (!ParseCommandReply(value, config.state.commandReply, error)) return false;
        } else if (name == "--answer") {
            if (!ParseAnswerMode(value, config.state.answer, error)) return false;
        } else if (name == "--mfg") {
            if (!ParseDate(value, config.state.manufactureDate, error)) return false;
        } else if (name == "--exp") {
            if (!ParseDate(value, config.state.expiryDate, error)) return false;
        } else if (name == "--fault") {
            if (!ParseFault(value, config.state.fault, error)) return false;
        } else if (name == "--form") {
            if (!ParseForm(value, config.state.form, error)) return false;
        } else if (name == "--replay") {
            // An empty name would be taken below as no replay at all.
            if (value.empty()) {
                error = "--replay needs the file of a recorded trace";
                return false;
            }
            config.replay = value;
        }
    }
    // True when exactly one of the two is given. With COM1 and no port the sides are false and
    // true, so they differ; with both given they are false and false, with neither true and true.
    const bool oneLink = config.link.empty() != (config.tcpPort < 0);
    if (!config.replay.empty()) {
        if (config.model != nullptr) {
            error = "--replay plays the recorded scale: it takes no --model";
            return false;
        }
        // A replay has no model, so it leaves here, before the checks that need one. State options
        // such as --weight have been parsed by now but are not compared with any frame.
        if (!oneLink) error = "give exactly one of --link PATH (a pseudo-terminal) or --tcp PORT";
        return oneLink;
    }
    if (config.loop) {
        error = "--loop goes with --replay";
        return false;
    }
    // Has to come before the lines below, which dereference the model.
    if (config.model == nullptr) {
        error = "--model is required: the simulator plays models " + ModelList();
        return false;
    }
    // A frame with no room for the default decimals sends as many as it can.
    if (!decimalsGiven) {
        // With the default of 2, a model that sends no decimals gets 0. An explicit --decimals 2
        // for the same model is kept and then refused by CheckFits(), so a request is never
        // altered silently.
        config.state.decimals = std::min(config.state.decimals, config.model->maxDecimals);
    }
    if (!oneLink) {
        error = "give exactly one of --link PATH (a pseudo-terminal) or --tcp PORT";
        return false;
    }
    // The starting state passes the same check as each later command, so the simulator begins with
    // values its frame can carry.
    return CheckFits(*config.model, config.state, error);
}

std::string Usage() {
    // The model list and the commands are inserted from their own sources; the ranges and the
    // defaults in brackets are plain text and have to be kept in step with the parsers by hand.
    std::string text =
        "usage: dalvex-scale-sim --model M (--link PATH | --tcp PORT) [options]\n"
        "       dalvex-scale-sim --replay FILE [--loop] (--link PATH | --tcp PORT)\n"
        "\n"
        "Plays a weighing scale of model M for the Dalvex library. With --link it creates a\n"
        "pseudo-terminal in raw mode and a symlink PATH to it (e.g. COM1 in the working\n"
        "directory, where the library looks for port COM1, or HID1 for a model the library\n"
        "reads as a USB HID device); the link is removed on exit\n"
        "(quit, Ctrl-C, SIGTERM). With --tcp it listens on 127.0.0.1:PORT (0: any\n"
        "free port, printed at start) and serves one client at a time.\n"
        "Continuous models send their frame on every tick; request/answer models answer\n"
        "what they receive. Frames are sent only while a reader has the port open.\n"
        "\n"
        "models:\n";
    for (const SimModel& row : SimModels()) {
        text += "  " + std::to_string(row.model) + "  " + row.description + "\n";
    }
    text +=
        "\n"
        "options:\n"
        "  --model M            scale model (required)\n"
        "  --link PATH          symlink to the pseudo-terminal, e.g. COM1 or /tmp/x/COM1;\n"
        "                       an existing PATH is refused (it may be another\n"
        "                       simulator's port, or a real one)\n"
        "  --force              replace an existing symlink PATH all the same\n"
        "  --tcp PORT           listen on 127.0.0.1:PORT instead of a pseudo-terminal\n"
        "  --baud B             line speed, a positive integer (a pseudo-terminal ignores\n"
        "                       it) [9600]\n"
        "  --interval MS        tick of continuous models in ms [100]\n"
        "  --weight W           net weight, '.' or ',' as separator [0]\n"
        "  --tare T             tare [0]\n"
        "  --decimals N         decimal places sent, as many as the model's frame has room\n"
        "                       for (0-5; price-computing scales 0-3; SP4000 0) [2, or\n"
        "                       the model's most when fewer]\n"
        "  --unit kg|lb         unit [kg]\n"
        "  --motion             start with the weight in motion\n"
        "  --over               start out of range\n"
        "  --price P            price per kg of a price-computing scale [0]\n"
        "  --product-code N     answer ENQ with the long answer carrying code N (0-9999)\n"
        "  --price-reply MODE   answer price frames with ack (and take the price), nak or\n"
        "                       none [ack]\n"
        "  --no-ack             same as --price-reply none\n"
        "  --count N            a counting scale shows N pieces instead of the weight\n"
        "  --command-reply MODE answer a balance's zero and tare commands with ack (and\n"
        "                       do them), refuse (not executable now) or none [ack]\n"
        "  --answer MODE        answer a balance's weight request with the weight, busy,\n"
        "                       or with a syntax error (normal, busy, error) [normal]\n"
        "  --mfg DDMMYY         manufacture date of a ZQ indicator [010126]\n"
        "  --exp DDMMYY         expiry date of a ZQ indicator [010726]\n"
        "  --form N             the line form of a scale that has several: header-comma\n"
        "                       indicators 1-7 (ST,GS,+0001.234kg; ST,GS, 123.45,kg;\n"
        "                       ST,GS,     0.0,kg; ST,+0001.234 kg; ST,OK,+0001.234 kg;\n"
        "                       with device number and lamp byte; with address 01), ECR\n"
        "                       scales 1-2 (unit in lower case, in capitals) [1]\n"
        "  --fault F            go wrong on purpose, as the model's protocol can: nak (NAK\n"
        "                       to every ENQ), check (a wrong check byte), noise (bytes\n"
        "                       before each frame), split (frames in two pieces), late (the\n"
        "                       block 0.7 s late), silent (no answer, nothing sent), cut\n"
        "                       (the block cut short), repeat (the block twice) [none]\n"
        "  --strict-baud        hear requests only while the reader's line runs at --baud\n"
        "                       (a pseudo-terminal shows the speed the reader set), as a\n"
        "                       scale set to one speed does\n"
        "  --replay FILE        play back a recorded byte trace instead of a model: the\n"
        "                       \"trace +MS ms read|write HEX\" lines dalvex-read --trace\n"
        "                       prints (other lines are skipped). Each reader that comes\n"
        "                       gets the recorded reads at their recorded times; where the\n"
        "                       capture has a write, the scale waits (up to 3 s) until the\n"
        "                       reader has written as many bytes before it goes on\n"
        "  --loop               start the replay again after its last record\n"
        "  --help               this text\n"
        "  --version            the version of the simulator and its library\n"
        "\n"
        "Exit status: 0 after quit or a stop signal, 1 when the scale cannot be set up\n"
        "(link, pseudo-terminal or TCP port), 2 for a bad command line.\n"
        "\n"
        "While running, the scale reads line commands on standard input:\n";
    text += kCommandHelp;
    text += "\n";
    return text;
}

CommandResult ApplyCommand(std::string_view line, const SimModel& model, ScaleState& state) {
    // Split at blanks into at most three words. The third is read only to notice that there are
    // too many: "w 12.5 kg" is refused instead of dropping the unit.
    std::istringstream in{std::string(line)};
    std::string verb;
    std::string arg;
    std::string extra;
    in >> verb >> arg >> extra;
    CommandResult result;
    // A blank line is not an error: it gives an empty text and leaves the state alone.
    if (verb.empty()) {
        result.text = "";
        return result;
    }
    // Fills the shared `result` and returns a copy, so that a refusal is a single return
    // statement.
    const auto refuse = [&](std::string why) {
        result.ok = false;
        result.text = "error: " + why;
        return result;
    };
    if (!extra.empty()) return refuse("too many words in '" + std::string(line) + "'");
    if (verb == "q" || verb == "quit") {
        // Only sets a flag; stopping is up to the caller.
        result.quit = true;
        result.text = "quitting";
        return result;
    }
    if (verb == "h" || verb == "help") {
        result.text = kCommandHelp;
        return result;
    }
    if (verb == "s" || verb == "status") {
        result.text = DescribeState(model, state);
        return result;
    }
    // Placed after the verbs that take no value. An unknown word on its own also ends here and not
    // in the "unknown command" branch, which needs a second word to be reached.
    if (arg.empty()) return refuse("'" + verb + "' needs a value (try help)");

    // The command works on a copy, because a value can be well formed and still not suit the rest
    // of the state. Until the copy has passed CheckFits(), `state` stays as it was.
    ScaleState next = state;
    std::string error;
    bool parsed = false;
    if (verb == "w" || verb == "weight") {
        parsed = ParseWeight(arg, "weight", next.weight, error);
    } else if (verb == "t" || verb == "tare") {
        parsed = ParseWeight(arg, "tare", next.tare, error);
    } else if (verb == "d" || verb == "decimals") {
        int64_t number = 0;
        parsed = ParseInteger(arg, 0, 9, number);
        if (parsed) {
            next.decimals = static_cast<int>(number);
        } else {
            // ParseInteger() takes no error string, so the message is made here; the other parsers
            // write their own.
            error = "bad decimals '" + arg + "'";
        }
    } else if (verb == "u" || verb == "unit") {
        parsed = ParseUnit(arg, next.unit, error);
    } else if (verb == "motion") {
        parsed = ParseOnOff(arg, next.motion, error);
    } else if (verb == "over") {
        parsed = ParseOnOff(arg, next.overRange, error);
    } else if (verb == "p" || verb == "price") {
        parsed = ParsePrice(arg, next.unitPriceCents, error);
    } else if (verb == "code") {
        parsed = ParseProductCode(arg, next.productCode, error);
    } else if (verb == "reply") {
        parsed = ParseReply(arg, next.priceReply, error);
    } else if (verb == "count") {
        parsed = ParsePieceCount(arg, next.pieceCount, error);
    } else if (verb == "zt") {
        parsed = ParseCommandReply(arg, next.commandReply, error);
    } else if (verb == "answer") {
        parsed = ParseAnswerMode(arg, next.answer, error);
    } else if (verb == "mfg") {
        parsed = ParseDate(arg, next.manufactureDate, error);
    } else if (verb == "exp") {
        parsed = ParseDate(arg, next.expiryDate, error);
    } else if (verb == "fault") {
        parsed = ParseFault(arg, next.fault, error);
    } else if (verb == "form") {
        parsed = ParseForm(arg, next.form, error);
    } else {
        // Returns directly, as `error` is still empty here and the check below would refuse
        // without a reason.
        return refuse("unknown command '" + verb + "' (try help)");
    }
    // After a failed parse CheckFits() is not run, so the parser's message stays. Each command is
    // judged with the whole state: with a limit of 999999 counts, a weight of 5000 fits at 2
    // decimals (9999.99), but "d 3" lowers the limit to 999.999 and is refused. The weight has to
    // be lowered first.
    if (!parsed || !CheckFits(model, next, error)) return refuse(error);
    state = next;
    // Describes the state after the change, so the answer shows what is now in force.
    result.text = "ok: " + DescribeState(model, state);
    return result;
}

std::string DescribeState(const SimModel& model, const ScaleState& state) {
    // Fields the model does not use are left out below, so the line differs from model to model.
    // The weight is written with the decimals being sent, as the frame shows it, not with the
    // digits that were typed.
    std::string text = "model=" + std::to_string(model.model) +
                       " weight=" + FormatFixed(state.weight, state.decimals);
    if (model.continuous) {
        // Tare and unit are listed for continuous models only; for the others a change to them
        // does not show in this line.
        text += " tare=" + FormatFixed(state.tare, state.decimals);
        text += std::string(" unit=") + (state.unit == Unit::kKilogram ? "kg" : "lb");
    }
    if (model.features & kPieceCount) {
        text += " count=" +
                (state.pieceCount < 0 ? std::string("off") : std::to_string(state.pieceCount));
    }
    text += " decimals=" + std::to_string(state.decimals);
    text += std::string(" motion=") + (state.motion ? "on" : "off");
    text += std::string(" over=") + (state.overRange ? "on" : "off");
    if (model.features & kPrice) {
        // Cents back to a price: 1250 is shown as 12.50.
        text += " price=" + FormatFixed(static_cast<double>(state.unitPriceCents) / 100.0, 2);
    }
    // Shown for price-computing models and for those with dates, so either feature bit is enough.
    if (model.features & (kPrice | kDates)) {
        text += " code=" +
                (state.productCode < 0 ? std::string("off") : std::to_string(state.productCode));
    }
    if (model.features & kPrice) text += std::string(" reply=") + ReplyName(state.priceReply);
    if (model.features & kDates) {
        text += " mfg=" + state.manufactureDate + " exp=" + state.expiryDate;
    }
    // Left out when there is no choice; the line below does the same for a model that plays no
    // faults.
    if (model.row->forms > 1) text += " form=" + std::to_string(state.form);
    if (model.row->faults != 0) text += std::string(" fault=") + FaultName(state.fault);
    if (model.features & kCommands) {
        // The names come from the table the parser reads, so the word shown is one the zt command
        // accepts.
        text += std::string(" zt=") + kCommandReplyNames[static_cast<int>(state.commandReply)];
    }
    if (model.features & kAnswerModes) {
        text += std::string(" answer=") + kAnswerModeNames[static_cast<int>(state.answer)];
    }
    return text;
}

}  // namespace dalvex::sim
