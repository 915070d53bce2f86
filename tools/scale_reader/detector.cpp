// The protocol scan of dalvex-read --detect (see detector.h). On a serial port each model is
// read as a client that drives a decoder does (AttachScale in the model's line settings and the
// model's decoder export); over TCP, where the public interface has no client-side connection,
// each model is read through slot 0 of a private temporary working directory, so that no
// parameter file of the user's directory is touched.
#include "scale_reader/detector.h"

#include <dalvex/Dalvex.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>
#include <utility>

namespace dalvex::reader {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The slot used for a TCP scale, in the scan's own working directory.
constexpr int32_t kScanSlot = 0;
// How often a TCP probe looks at its slot's latest reading.
constexpr milliseconds kPollInterval{20};
// What a probe beyond its budget may take to end: a decoder's read fails at once when its port
// is closed, a slot stops at once; the allowance covers the scheduling of a loaded machine.
constexpr int kEndAllowanceMs = 200;

bool Valid(int32_t status) {
    return status == DALVEX_STATUS_STABLE || status == DALVEX_STATUS_IN_MOTION ||
           status == DALVEX_STATUS_OUT_OF_RANGE;
}

std::vector<DalvexModelInfo> Catalogue() {
    std::vector<DalvexModelInfo> models;
    for (int32_t model = 0; model < GetScaleRecordCount(); ++model) {
        DalvexModelInfo info{};
        info.size = sizeof info;
        if (ObtemDescricaoModelo(model, &info)) models.push_back(info);
    }
    return models;
}

// Adds a reading to a probe's finding: a parsed frame, and a stable one, or neither.
void Count(Reading reading, Finding& found) {
    if (!Valid(reading.status)) return;
    ++found.frames;
    const bool stable = reading.status == DALVEX_STATUS_STABLE;
    if (stable) ++found.stable;
    if (stable || found.stable == 0) found.reading = std::move(reading);
}

using Framing = std::tuple<uint8_t, uint8_t, uint8_t>;

Framing FramingOf(const DalvexModelInfo& info) {
    return {info.dataBits, info.parity, info.stopBits};
}

// A scan reads a serial line or a TCP port: models read through another kind of link (a USB
// HID scale) never speak on it, so they are neither listened for nor asked.
bool OnTheLine(const DalvexModelInfo& info) { return info.link == DALVEX_LINK_SERIAL; }
bool Listened(const DalvexModelInfo& info) {
    return OnTheLine(info) && info.exchange == DALVEX_EXCHANGE_STREAM;
}
bool Asked(const DalvexModelInfo& info) {
    return OnTheLine(info) && info.exchange == DALVEX_EXCHANGE_REQUEST && info.harmlessRequest != 0;
}

// Calls `expire` once when `budget` runs out, unless destroyed first.
class Watchdog {
  public:
    Watchdog(milliseconds budget, std::function<void()> expire)
        : deadline_(Clock::now() + budget),
          expire_(std::move(expire)),
          thread_([this] { Run(); }) {}

    ~Watchdog() {
        {
            const std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }

    bool Expired() const { return Clock::now() >= deadline_; }

  private:
    void Run() {
        std::unique_lock lock(mutex_);
        if (wake_.wait_until(lock, deadline_, [this] { return done_; })) return;
        lock.unlock();
        expire_();
    }

    const Clock::time_point deadline_;
    std::function<void()> expire_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread thread_;
};

// Whether a trace holds a record of bytes read from the scale.
bool AnyRead(const DalvexTraceRecord* records, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        if (records[i].direction == DALVEX_TRACE_READ) return true;
    }
    return false;
}

// One model tried on the line.
class Probe {
  public:
    virtual ~Probe() = default;
    // Opens the line for `info`'s model; false with `error` when the line cannot be used.
    virtual bool Open(const DalvexModelInfo& info, std::string& error) = 0;
    // Reads for up to `budget`, until `wanted` stable readings came, counting them in `found`
    // (the last reading in its `reading`, preferring a stable one).
    virtual void Run(milliseconds budget, int wanted, Finding& found) = 0;
    // Whether any byte arrived from the scale since Open.
    virtual bool Heard() = 0;
};

class SerialProbe final : public Probe {
  public:
    SerialProbe(const DetectOptions& options) : options_(options) {}

    bool Open(const DalvexModelInfo& info, std::string& error) override {
        ReaderOptions reader;
        reader.port = options_.port;
        reader.model = info.model;
        reader.baud = options_.baud;
        reader.trace = true;
        backend_ = MakeDecoderBackend(reader);
        return backend_->Open(error) == OpenFailure::kNone;
    }

    void Run(milliseconds budget, int wanted, Finding& found) override {
        // A decoder may wait longer than the budget for a frame that never comes: the port is
        // closed under it, which fails its read at once.
        const Watchdog watchdog(budget, [this] {
            NoteHeard();
            backend_->Interrupt();
        });
        while (found.stable < wanted && !watchdog.Expired()) {
            Reading reading = backend_->Next();
            if (watchdog.Expired()) break;
            NoteHeard();
            Count(std::move(reading), found);
        }
    }

    bool Heard() override {
        NoteHeard();
        return heard_.load();
    }

  private:
    void NoteHeard() {
        if (heard_.load()) return;
        DalvexTraceRecord records[64];
        uint64_t after = 0;
        for (;;) {
            const int32_t n = backend_->Trace(after, records, 64);
            if (n <= 0) return;
            if (AnyRead(records, n)) {
                heard_.store(true);
                return;
            }
            after = records[n - 1].sequence;
        }
    }

    const DetectOptions& options_;
    std::unique_ptr<ReadingBackend> backend_;
    std::atomic<bool> heard_{false};
};

// The texts of a slot's reading that the model fills, in the reader's number form.
Reading ReadingOf(const DalvexReading& r, const DalvexModelInfo& info) {
    Reading reading;
    reading.status = r.status;
    const struct {
        const char* name;
        int32_t field;
        const char* text;
    } texts[] = {
        {"gross", DALVEX_FIELD_GROSS, r.gross},
        {"tare", DALVEX_FIELD_TARE, r.tare},
        {"net", DALVEX_FIELD_NET, r.net},
        {"count", DALVEX_FIELD_COUNT, r.count},
        {"product_code", DALVEX_FIELD_PRODUCT_CODE, r.productCode},
        {"unit_price", DALVEX_FIELD_UNIT_PRICE, r.unitPrice},
        {"total_price", DALVEX_FIELD_TOTAL_PRICE, r.totalPrice},
        {"average_weight", DALVEX_FIELD_AVERAGE_WEIGHT, r.averageWeight},
        {"manufacture_date", DALVEX_FIELD_MANUFACTURE_DATE, r.manufactureDate},
        {"expiry_date", DALVEX_FIELD_EXPIRY_DATE, r.expiryDate},
    };
    for (const auto& t : texts) {
        if (info.fields & DALVEX_FIELD_BIT(t.field)) {
            reading.fields.push_back({t.name, NumberForm(t.text)});
        }
    }
    if (r.unit[0] != '\0') reading.fields.push_back({"unit", std::string(r.unit), true});
    return reading;
}

class SlotProbe final : public Probe {
  public:
    explicit SlotProbe(const DetectOptions& options) : options_(options) {}

    ~SlotProbe() override {
        if (started_) FinalizaLeitura(kScanSlot);
    }

    bool Open(const DalvexModelInfo& info, std::string& error) override {
        info_ = info;
        std::string stored;
        StoredAddress(options_.address, stored);
        if (!SalvaParametrosBalancaEthernet(kScanSlot, info.model, 0, options_.baud, 1,
                                            stored.c_str(), options_.tcpPort) ||
            !AtivaRastreio(kScanSlot, true)) {
            error = "cannot prepare the scan's slot: " + LastErrorText();
            return false;
        }
        if (!InicializaLeitura(kScanSlot)) {
            error = "cannot connect to " + options_.address + ":" +
                    std::to_string(options_.tcpPort) + ": " + LastErrorText();
            return false;
        }
        started_ = true;
        return true;
    }

    void Run(milliseconds budget, int wanted, Finding& found) override {
        const Clock::time_point deadline = Clock::now() + budget;
        uint64_t seen = 0;
        DalvexReading r{};
        while (found.stable < wanted && Clock::now() < deadline) {
            std::this_thread::sleep_for(kPollInterval);
            r.size = sizeof r;
            if (!ObtemLeitura(kScanSlot, &r) || r.sequence == seen) continue;
            seen = r.sequence;
            Count(ReadingOf(r, info_), found);
        }
    }

    bool Heard() override {
        DalvexTraceRecord records[64];
        uint64_t after = 0;
        for (;;) {
            const int32_t n = ObtemRastreio(kScanSlot, after, records, 64);
            if (n <= 0) return false;
            if (AnyRead(records, n)) return true;
            after = records[n - 1].sequence;
        }
    }

  private:
    const DetectOptions& options_;
    DalvexModelInfo info_{};
    bool started_ = false;
};

// The scan's own working directory for a TCP scale, removed with what the slot left in it.
class ScanDirectory {
  public:
    bool Enter(std::string& error) {
        char* cwd = getcwd(nullptr, 0);
        if (cwd == nullptr) {
            error = "cannot tell the working directory";
            return false;
        }
        previous_ = cwd;
        free(cwd);
        const char* tmp = getenv("TMPDIR");
        std::string pattern =
            std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/dalvex-detect-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr || chdir(pattern.c_str()) != 0) {
            error = "cannot make a working directory for the scan in " + pattern;
            return false;
        }
        path_ = pattern;
        return true;
    }

    ~ScanDirectory() {
        if (path_.empty()) return;
        const std::string file = path_ + "/Sclpars" + std::to_string(kScanSlot) + ".sys";
        unlink(file.c_str());
        if (chdir(previous_.c_str()) != 0) {
            // The scan is over; the program only prints and ends.
        }
        rmdir(path_.c_str());
    }

  private:
    std::string previous_;
    std::string path_;
};

std::unique_ptr<Probe> MakeProbe(const DetectOptions& options) {
    if (options.address.empty()) return std::make_unique<SerialProbe>(options);
    return std::make_unique<SlotProbe>(options);
}

}  // namespace

std::string FramingText(const DalvexModelInfo& info) {
    static constexpr char kParity[] = "NOEMS";
    std::string text = std::to_string(info.dataBits);
    text += info.parity < sizeof kParity - 1 ? kParity[info.parity] : '?';
    text += info.stopBits == 2 ? '2' : '1';
    return text;
}

DetectPlan PlanDetection(const DetectOptions& options, const ProbeBudgets& budgets) {
    DetectPlan plan;
    std::set<Framing> framings;
    for (const DalvexModelInfo& info : Catalogue()) {
        if (Listened(info)) {
            ++plan.streamModels;
            framings.insert(FramingOf(info));
        } else if (Asked(info)) {
            ++plan.requestModels;
        } else {
            ++plan.skippedModels;
        }
    }
    // Over TCP the line settings are the converter's: every model is listened for on the one
    // connection.
    plan.framings = options.address.empty() ? static_cast<int>(framings.size()) : 1;
    const long perListen = budgets.listenMs + kEndAllowanceMs;
    const long perAsk = budgets.askMs + budgets.quietMs + kEndAllowanceMs;
    const long totalMs = plan.streamModels * perListen + plan.requestModels * perAsk;
    plan.boundSeconds = static_cast<int>((totalMs + 999) / 1000);
    return plan;
}

DetectResult Detect(const DetectOptions& options, const ProbeBudgets& budgets,
                    const std::function<void(const DalvexModelInfo&)>& progress) {
    DetectResult result;
    ScanDirectory directory;
    if (!options.address.empty() && !directory.Enter(result.error)) return result;
    const std::vector<DalvexModelInfo> models = Catalogue();

    // Tries one model, leaving the line open for `quiet` after it; false when the line cannot
    // be used at all.
    const auto tryModel = [&](const DalvexModelInfo& info, milliseconds budget, milliseconds quiet,
                              bool& heard) {
        if (progress) progress(info);
        const std::unique_ptr<Probe> probe = MakeProbe(options);
        if (!probe->Open(info, result.error)) return false;
        Finding finding;
        finding.info = info;
        probe->Run(budget, budgets.framesWanted, finding);
        heard = probe->Heard();
        if (finding.frames > 0) result.found.push_back(std::move(finding));
        std::this_thread::sleep_for(quiet);
        return true;
    };

    // Listening, one framing after another; a framing at which the first model heard nothing
    // has no scale sending by itself, and its other models are not tried.
    std::set<Framing> silent;
    std::set<Framing> tried;
    for (const DalvexModelInfo& info : models) {
        if (!Listened(info)) continue;
        const Framing framing = options.address.empty() ? FramingOf(info) : Framing{};
        if (silent.count(framing) != 0) continue;
        bool heard = false;
        if (!tryModel(info, milliseconds(budgets.listenMs), milliseconds(0), heard)) {
            return result;
        }
        if (tried.insert(framing).second && !heard) silent.insert(framing);
        result.heardStream = result.heardStream || heard;
    }
    // A scale that sends by itself was found: it answers no request.
    if (!result.found.empty()) {
        std::stable_partition(result.found.begin(), result.found.end(),
                              [](const Finding& f) { return f.stable > 0; });
        return result;
    }
    result.asked = true;
    for (const DalvexModelInfo& info : models) {
        if (!Asked(info)) continue;
        bool heard = false;
        // Late answers, and a second answer to a request the scale took as two, die away
        // before the next model's request.
        if (!tryModel(info, milliseconds(budgets.askMs), milliseconds(budgets.quietMs), heard)) {
            return result;
        }
    }
    std::stable_partition(result.found.begin(), result.found.end(),
                          [](const Finding& f) { return f.stable > 0; });
    return result;
}

}  // namespace dalvex::reader
