// Finding the protocol of an unknown scale: every model of the library's catalogue is tried on
// one serial port or TCP connection, and each model whose frames parse is reported. Which
// models there are, their line settings, whether their scales send by themselves and whether
// their reading request may be sent to a scale that might be another model all come from
// ObtemDescricaoModelo, so a model added to the catalogue is tried without a change here.
//
// The order matters. First the line is listened to at each framing the catalogue's models use,
// with the decoder of each model whose scale sends by itself: a scale that sends by itself
// answers no request, and its frames would garble the answers of the probes. Only when nothing
// was heard that way is each model's reading request sent, one model at a time and only for
// models whose request merely asks for a reading (never a zero, a tare or a price), each
// followed by a quiet time in which late or repeated answers die away before the next request.
// Every probe has a fixed time budget, so a scan ends within a bound known before it starts.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "scale_reader/reading_backend.h"

namespace dalvex::reader {

struct DetectOptions {
    int32_t port = 0;     // n of COMn; 0 for a TCP scale
    std::string address;  // a TCP scale's IPv4 address, else empty
    int32_t tcpPort = 0;  // a TCP scale's port
    int32_t baud = 9600;  // the serial line's speed (the catalogue does not give one)
};

// How long each probe may take.
struct ProbeBudgets {
    int listenMs = 2000;   // listening with one continuous model's decoder
    int askMs = 2500;      // one request model: its requests and answers
    int quietMs = 1000;    // after a request, before the next probe
    int framesWanted = 2;  // a probe ends early once this many stable readings came
};

// A model whose frames parsed on the line.
struct Finding {
    DalvexModelInfo info{};
    int frames = 0;   // frames that parsed into a reading (stable, in motion, out of range)
    int stable = 0;   // of them, stable readings
    Reading reading;  // the last of them (the last stable one, when there was one)
};

struct DetectPlan {
    int streamModels = 0;   // models listened for
    int requestModels = 0;  // models whose request may be sent
    int framings = 0;       // framings used by the models listened for (serial line)
    int skippedModels = 0;  // request models whose request is not known to be harmless
    int boundSeconds = 0;   // the scan ends within this
};

// What the scan will do, from the catalogue and the budgets.
DetectPlan PlanDetection(const DetectOptions& options, const ProbeBudgets& budgets);

struct DetectResult {
    // The models whose frames parsed, in catalogue order, those that gave a stable reading
    // first. A scale at rest reads as stable in its own protocol; a decoder that reads another
    // protocol's frames by chance mostly sees motion or an overload in the bytes it takes for
    // the status, so a model that never read stable is a weak match.
    std::vector<Finding> found;
    bool heardStream = false;  // bytes arrived while listening
    bool asked = false;        // requests were sent (no scale sending by itself was found)
    std::string error;         // the port or connection could not be used at all
};

// Runs the scan; `progress` (may be empty) is told each model before it is tried.
DetectResult Detect(const DetectOptions& options, const ProbeBudgets& budgets,
                    const std::function<void(const DalvexModelInfo&)>& progress);

// "8N1", "7E2", ... for a model's line settings.
std::string FramingText(const DalvexModelInfo& info);

}  // namespace dalvex::reader
