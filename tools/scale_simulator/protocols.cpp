// The two conversations of the simulated scales: streaming a frame, and answering a request.
#include <algorithm>

#include "scale_simulator/frames.h"

namespace dalvex::sim {
namespace {

// Sends its frame on every tick; what arrives is ignored (the scale is never asked).
class Streaming final : public Protocol {
  public:
    explicit Streaming(Encoder frame) : frame_(frame) {}
    std::string Tick(const ScaleState& state) override { return frame_(state); }
    Reply Receive(std::string_view, ScaleState&) override { return {}; }

  private:
    Encoder frame_;
};

// Answers every occurrence of its request among the bytes received; bytes around requests
// are noise. A request split over several arrivals is kept until complete.
class Answering final : public Protocol {
  public:
    Answering(std::string_view request, Encoder answer) : request_(request), answer_(answer) {}

    std::string Tick(const ScaleState&) override { return {}; }

    Reply Receive(std::string_view bytes, ScaleState& state) override {
        pending_.append(bytes);
        Reply reply;
        for (std::size_t at; (at = pending_.find(request_)) != std::string::npos;) {
            pending_.erase(0, at + request_.size());
            reply.bytes += answer_(state);
        }
        // Keep only what may be the start of the next request.
        const std::size_t keep = std::min(pending_.size(), request_.size() - 1);
        pending_.erase(0, pending_.size() - keep);
        while (!pending_.empty() && request_.compare(0, pending_.size(), pending_) != 0) {
            pending_.erase(0, 1);
        }
        return reply;
    }

  private:
    std::string request_;
    Encoder answer_;
    std::string pending_;
};

}  // namespace

std::unique_ptr<Protocol> MakeProtocol(const SimFormat& row) {
    if (row.ownProtocol != nullptr) return row.ownProtocol();
    if (row.request.empty()) return std::make_unique<Streaming>(row.encode);
    return std::make_unique<Answering>(row.request, row.encode);
}

}  // namespace dalvex::sim
