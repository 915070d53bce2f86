// The simulator's command line and the line commands that change the scale while it runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "scale_simulator/frames.h"

namespace dalvex::sim {

struct SimConfig {
    const SimModel* model = nullptr;
    std::string link;  // where the symlink to the pty's slave goes; empty with --tcp
    int tcpPort = -1;  // 0 to 65535 (0: any free port) with --tcp, else -1
    int32_t baud = 9600;
    // Hears requests only while the reader's line runs at `baud` (a pseudo-terminal tells the
    // speed the reader set; over TCP there is none and every request is heard).
    bool strictBaud = false;
    std::chrono::milliseconds interval{100};
    ScaleState state;
    // Replace an existing symlink at `link` (without it the simulator refuses the path).
    bool force = false;
    // A recorded byte trace to play back instead of a model (the text form dalvex-read --trace
    // prints), and whether to start it again after its last record.
    std::string replay;
    bool loop = false;
    bool help = false;
    bool version = false;
};

// Reads the arguments into `config`. False with a one-line reason in `error` for an unknown
// option, a missing or malformed value, a model the simulator does not play, a speed that is
// not a positive integer, or a scale state the model's frame cannot carry.
bool ParseOptions(int argc, const char* const* argv, SimConfig& config, std::string& error);

std::string Usage();

struct CommandResult {
    bool ok = true;
    bool quit = false;
    std::string text;  // what to print, one or more lines without the final newline
};

// Applies one line command (e.g. "w 12.5", "motion on") to `state`. A refused command
// leaves the state as it was.
CommandResult ApplyCommand(std::string_view line, const SimModel& model, ScaleState& state);

// A one-line summary of the state, in the terms of the commands.
std::string DescribeState(const SimModel& model, const ScaleState& state);

}  // namespace dalvex::sim
