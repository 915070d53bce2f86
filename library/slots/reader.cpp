#include "slots/reader.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <thread>

#include "acquisition/byte_trace.h"
#include "acquisition/channel.h"
#include "acquisition/echo.h"
#include "acquisition/handle_table.h"
#include "acquisition/hid_link.h"
#include "acquisition/hooks.h"
#include "acquisition/line_settings.h"
#include "acquisition/port_diagnosis.h"
#include "acquisition/serial_port.h"
#include "acquisition/socket_link.h"
#include "acquisition/windows_errors.h"
#include "common/thread_error.h"
#include "decoders/decimal_separator.h"
#include "decoders/model_catalog.h"

namespace dalvex {
namespace {

constexpr auto kCycleYield = std::chrono::milliseconds(10);
// An Ethernet reader tests its scale's address by echo this often.
constexpr uint64_t kReachabilityIntervalMs = 20'000;
// A serial port whose device went away is tried again after the first back-off, then after
// twice the previous wait, up to the longest.
constexpr std::chrono::milliseconds kFirstReopenBackoff{100};
constexpr std::chrono::milliseconds kLongestReopenBackoff{1000};

// A failed connection as the socket reports it: its code, text and the words for its number.
SlotReader::Problem ConnectionProblem(int32_t error) {
    const char* words = WinsockErrorWords(error);
    return {DALVEX_ERROR_CONNECTION_FAILED, ConnectionErrorText(error),
            words != nullptr ? words : ""};
}

uint64_t SteadyMs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// Converts one text into `field`; false when the text is not empty and does not convert.
bool ConvertText(const char* text, char separator, double& field) {
    field = DALVEX_NO_VALUE;
    if (text[0] == '\0') return true;
    double value = 0;
    if (!ParseDecimal(text, separator, value)) return false;
    field = value;
    return true;
}

// Characters after the first `separator` of `text`, 0 when it has none.
int32_t DecimalsOf(const char* text, char separator) {
    const char* mark = std::strchr(text, separator);
    return mark == nullptr ? 0 : static_cast<int32_t>(std::strlen(mark + 1));
}

// The texts that convert into numbers, and the field of the record each one fills.
constexpr struct {
    TextRole role;
    int32_t field;
} kNumericTexts[] = {
    {TextRole::kGross, DALVEX_FIELD_GROSS},
    {TextRole::kTare, DALVEX_FIELD_TARE},
    {TextRole::kNet, DALVEX_FIELD_NET},
    {TextRole::kCount, DALVEX_FIELD_COUNT},
    {TextRole::kProductCode, DALVEX_FIELD_PRODUCT_CODE},
    {TextRole::kUnitPrice, DALVEX_FIELD_UNIT_PRICE},
    {TextRole::kTotalPrice, DALVEX_FIELD_TOTAL_PRICE},
    {TextRole::kAverageWeight, DALVEX_FIELD_AVERAGE_WEIGHT},
    {TextRole::kManufactureDate, DALVEX_FIELD_MANUFACTURE_DATE},
    {TextRole::kExpiryDate, DALVEX_FIELD_EXPIRY_DATE},
};

// Ends every text of the block within its buffer, whatever a decoder left in it.
void TerminateTexts(ReadingTexts& t) {
    for (int role = 0; role < kTextRoleCount; ++role) {
        const auto r = static_cast<TextRole>(role);
        TextOf(t, r)[TextSize(r) - 1] = '\0';
    }
}

// Points the link's trace at the slot's: whatever the slot's reader reads or writes shows in
// the slot's trace while it is switched on, and nowhere else.
void TraceForSlot(Link& link, int32_t slot) {
    if (TraceTap* tap = link.Trace()) tap->Feed(&SlotTrace(slot));
}

}  // namespace

Measurement ConvertReading(ReadingTexts& t, int32_t decoderResult, char separator,
                           int32_t previousDecimals) {
    // Numeric texts may carry '.' or ',' (weights, the average piece weight); make them all
    // use the user's separator. Each is terminated within its buffer before it is read as a
    // string, whatever a decoder left in it.
    const char foreign = separator == ',' ? '.' : ',';
    for (const auto& n : kNumericTexts) {
        char* text = TextOf(t, n.role);
        const auto size = static_cast<int>(TextSize(n.role));
        ReplaceChar(foreign, separator, text, size);
        text[size - 1] = '\0';
    }

    Measurement m;
    m.fields[DALVEX_FIELD_STATUS] = decoderResult;
    m.fields[DALVEX_FIELD_DECIMALS] =
        t.net[0] == '\0' ? previousDecimals : DecimalsOf(t.net, separator);
    for (const auto& n : kNumericTexts) {
        if (!ConvertText(TextOf(t, n.role), separator, m.fields[n.field])) {
            m.fields[DALVEX_FIELD_STATUS] = 0;
        }
    }
    return m;
}

SlotReader::SlotReader(int32_t slot) : slot_(slot) {
    for (int field = 0; field < kFieldCount; ++field) {
        record_[field].store(kEmptyFields[field], std::memory_order_relaxed);
    }
}

SlotReader::~SlotReader() {
    // Normally the thread has been joined; a reader that never started has nothing to stop.
    if (thread_.joinable()) {
        Terminate();
        thread_.join();
    }
    ReleaseLink();
}

SlotReader::Problem NeverOpens(const SlotParameters& stored) {
    if (stored.ethernet == 1) {
        if (!ConnectableAddress(stored.ipAddress, stored.tcpPort)) {
            return ConnectionProblem(kWsaAddressNotAvailable);
        }
        return {};
    }
    std::string cause = LinkOf(stored.model) == LinkKind::kHid
                            ? HidPortNumberCause(stored.serialPort)
                            : PortNumberCause(stored.serialPort);
    if (cause.empty()) return {};
    return {AttachErrorCode(DALVEX_ATTACH_INVALID_PORT),
            AttachErrorText(DALVEX_ATTACH_INVALID_PORT), std::move(cause)};
}

bool SlotReader::Connect(const SlotParameters& stored) {
    params_ = stored;
    Problem problem;
    if (OpenLink(problem)) return true;
    // The socket reports a failed connection itself.
    if (!IsEthernet() && !problem.text.empty()) {
        ReportError(problem.code, problem.text, problem.cause);
    }
    return false;
}

void SlotReader::PrepareOpening(const SlotParameters& stored) {
    params_ = stored;
    opensOnThread_ = true;
}

bool SlotReader::OpenLink(Problem& problem) {
    problem = {};
    if (IsEthernet()) {
        if (!socket_) {
            SocketLink::Options options;
            // Only a client thread waiting in Connect has window events to dispatch. The reader
            // thread has none, and must not reach into the GUI toolkit (which loads libraries)
            // while an unload that waits for it holds the loader's lock.
            if (!opensOnThread_) {
                options.pump = [client = std::this_thread::get_id()] {
                    if (std::this_thread::get_id() == client) PumpEvents();
                };
            }
            socket_ = std::make_unique<SocketLink>(params_.ipAddress, params_.tcpPort,
                                                   std::move(options));
            TraceForSlot(*socket_, slot_);
        }
        {
            // From here on a stop from another thread reaches the connection attempt.
            MutexLock lock(linkMutex_);
            if (linkClosed_) return false;
            stoppableSocket_ = socket_.get();
        }
        if (!socket_->Connect()) {
            if (!StopRequested()) problem = ConnectionProblem(socket_->LastSocketError());
            return false;
        }
        MutexLock lock(linkMutex_);
        if (linkClosed_) return false;
        linkState_.store(LinkState::kReading, std::memory_order_release);
        return true;
    }
    HANDLE opened = nullptr;
    int32_t result = 0;
    std::string cause;
    if (LinkOf(params_.model) == LinkKind::kHid) {
        result = AttachHidPort(&opened, params_.serialPort, cause);
    } else {
        const SerialFraming framing = FramingOf(params_.model);
        result = AttachScale(&opened, params_.serialPort, params_.baudRate, framing.dataBits,
                             framing.stopBits, framing.parity);
        cause = LastAttachFailureCause();
    }
    if (result < 0) {
        problem = {AttachErrorCode(result), AttachErrorText(result), std::move(cause)};
        return false;
    }
    // The port is reopened by the entry it was opened by, should its device go away.
    std::shared_ptr<Link> link = FindLink(opened);
    if (link != nullptr) {
        portEntry_ = link->Where();
        TraceForSlot(*link, slot_);
    }
    MutexLock lock(linkMutex_);
    if (linkClosed_) {
        // Stopped while the port was being opened: the port goes at once.
        CloseLink(opened);
        return false;
    }
    port_ = opened;
    portLink_ = std::move(link);
    openPort_ = opened;
    linkState_.store(LinkState::kReading, std::memory_order_release);
    return true;
}

bool SlotReader::OpenUntilStopped() {
    std::chrono::milliseconds backoff = kFirstReopenBackoff;
    bool failedBefore = false;
    while (!StopRequested()) {
        Problem problem;
        try {
            if (OpenLink(problem)) {
                SetProblem({});
                return true;
            }
        } catch (const std::exception& error) {
            // The system refused what the attempt needed (the socket's thread, memory); the
            // next attempt may get it.
            problem = {DALVEX_ERROR_OUT_OF_RESOURCES, kMsgOutOfResources, error.what()};
        }
        if (StopRequested()) break;
        SetProblem(std::move(problem));
        if (!failedBefore) {
            // A client polling the status learns that there is no reading, and why.
            failedBefore = true;
            Measurement failed;
            failed.fields[DALVEX_FIELD_DECIMALS] = 0;
            failed.fields[DALVEX_FIELD_STATUS] = DALVEX_STATUS_READ_ERROR;
            Publish(failed, ReadingTexts{});
        }
        MutexLock lock(wakeMutex_);
        wake_.WaitFor(lock, backoff, [this] { return StopRequested(); });
        backoff = std::min(backoff * 2, kLongestReopenBackoff);
    }
    return false;
}

void SlotReader::Start() {
    if (!thread_.joinable()) thread_ = LibraryThread([this] { Execute(); });
}

void SlotReader::Disconnect() {
    // Marks the reader stopped first, so that its link calls fail from here on even if one
    // is about to begin; then closes the link, which wakes a call already blocked in it.
    terminated_.store(true, std::memory_order_release);
    linkState_.store(LinkState::kStopped, std::memory_order_release);
    MutexLock lock(linkMutex_);
    linkClosed_ = true;
    CloseLink(openPort_);
    if (stoppableSocket_ != nullptr) stoppableSocket_->RequestStop();
}

bool SlotReader::LinkClosed() const {
    MutexLock lock(linkMutex_);
    return linkClosed_;
}

void SlotReader::Terminate() {
    {
        MutexLock lock(wakeMutex_);
        terminated_.store(true, std::memory_order_release);
    }
    wake_.NotifyAll();
}

void SlotReader::Join() {
    if (thread_.joinable()) thread_.join();
}

SlotReader::Problem SlotReader::LinkProblem() const {
    MutexLock lock(problemMutex_);
    return problem_;
}

void SlotReader::SetProblem(Problem problem) {
    MutexLock lock(problemMutex_);
    problem_ = std::move(problem);
}

double SlotReader::Information(int32_t field) const {
    if (field < 0 || field >= kFieldCount) return DALVEX_NO_VALUE;
    return record_[field].load(std::memory_order_acquire);
}

void SlotReader::RequestPrice(double price) {
    pricePerKg_.store(price, std::memory_order_relaxed);
    priceRequest_.store(-1, std::memory_order_release);
}

SlotReader::RequestKind SlotReader::TryBeginRequest(RequestKind kind) {
    RequestKind holder = RequestKind::kNone;
    if (requestHolder_.compare_exchange_strong(holder, kind, std::memory_order_acquire)) {
        return RequestKind::kNone;
    }
    return holder;
}

void SlotReader::RequestCommand(ScaleCommand command) {
    command_.store(command, std::memory_order_relaxed);
    commandState_.store(CommandState::kPending, std::memory_order_release);
}

void SlotReader::Execute() {
    record_[DALVEX_FIELD_STATUS].store(DALVEX_STATUS_NO_READING, std::memory_order_release);
    std::memset(&texts_, 0, sizeof texts_);
    if (!opensOnThread_ || OpenUntilStopped()) ReadUntilStopped();
    // A client still waiting for a price or a command gets its answer: the reader is gone.
    int32_t pending = -1;
    priceRequest_.compare_exchange_strong(pending, 0, std::memory_order_acq_rel);
    CommandState pendingCommand = CommandState::kPending;
    commandState_.compare_exchange_strong(pendingCommand, CommandState::kNotServed,
                                          std::memory_order_acq_rel);
    ReleaseLink();
    finished_.store(true, std::memory_order_release);
}

void SlotReader::ReadUntilStopped() {
    uint64_t lastCheckMs = SteadyMs();
    while (!StopRequested()) {
        {
            // The yield between cycles; a stop request cuts it short.
            MutexLock lock(wakeMutex_);
            wake_.WaitFor(lock, kCycleYield, [this] { return StopRequested(); });
        }
        if (StopRequested()) break;
        try {
            RunCycle(lastCheckMs);
        } catch (const std::exception& error) {
            // The cycle ends without a status; the loop goes on.
            std::fprintf(stderr, "Dalvex: leitura da balança %d: %s\n", slot_, error.what());
        }
    }
}

void SlotReader::RunCycle(uint64_t& lastCheckMs) {
    if (IsEthernet() && SteadyMs() - lastCheckMs > kReachabilityIntervalMs) {
        if (EchoCheckDropsConnection(socket_->Address().c_str(), &terminated_)) {
            socket_->DropConnection();
        }
        lastCheckMs = SteadyMs();
    }

    // A serial port whose device went away is reopened before anything else reaches it; a
    // price or command request meanwhile fails as it would on a dead line.
    if (!IsEthernet() && port_ == nullptr) {
        ReopenPort();
        if (port_ == nullptr) {
            ServeClientRequests();
            return;
        }
    }

    ServeClientRequests();

    Channel channel = ReaderChannel();
    const int32_t result = ReadModelSlot(channel, params_.model, texts_);
    // The texts as the decoder left them, before the conversion adjusts their decimal marks.
    const ReadingTexts decoded = texts_;
    if (IsEthernet()) {
        if (!StopRequested()) {
            linkState_.store(socket_->ConnectionState() == kConnected ? LinkState::kReading
                                                                      : LinkState::kReconnecting,
                             std::memory_order_release);
        }
    } else if (CheckDeviceGone()) {
        return;
    }
    Publish(ConvertReading(texts_, result, DecimalSeparator(), CurrentDecimals()), decoded);
}

std::string SlotReader::PortName() const {
    return (LinkOf(params_.model) == LinkKind::kHid ? "HID" : "COM") +
           std::to_string(params_.serialPort);
}

Channel SlotReader::ReaderChannel() {
    // A serial slot between a lost device and its return has no link: every call fails.
    Link* link = IsEthernet() ? static_cast<Link*>(socket_.get()) : portLink_.get();
    return Channel(link, terminated_);
}

bool SlotReader::CheckDeviceGone() {
    const std::shared_ptr<Link> link = portLink_;
    if (link == nullptr || !link->DeviceGone() || StopRequested()) return false;
    // Close the port at once: its lock and descriptor go, so that the device can be opened
    // again when it comes back, by this process as by any other.
    {
        MutexLock lock(linkMutex_);
        CloseLink(port_);
        port_ = nullptr;
        portLink_.reset();
        openPort_ = nullptr;
    }
    if (!link->Where().empty()) portEntry_ = link->Where();
    const std::string text = SlotPortGoneText(PortName());
    const std::string cause = DescribePortEntry(portEntry_);
    SetProblem({DALVEX_ERROR_PORT_GONE, text, cause});
    linkState_.store(LinkState::kReconnecting, std::memory_order_release);
    reopenBackoff_ = kFirstReopenBackoff;
    nextReopen_ = std::chrono::steady_clock::now() + reopenBackoff_;
    // What the scale last said no longer holds.
    Measurement gone;
    gone.fields[DALVEX_FIELD_DECIMALS] = CurrentDecimals();
    gone.fields[DALVEX_FIELD_STATUS] = 0;
    Publish(gone, ReadingTexts{});
    ReportError(DALVEX_ERROR_PORT_GONE, text, cause);
    return true;
}

void SlotReader::ReopenPort() {
    {
        MutexLock lock(wakeMutex_);
        wake_.WaitUntil(lock, nextReopen_, [this] { return StopRequested(); });
    }
    if (StopRequested()) return;
    HANDLE opened = nullptr;
    int32_t result = 0;
    std::string cause;
    if (LinkOf(params_.model) == LinkKind::kHid) {
        result = AttachHidPath(&opened, portEntry_, cause);
    } else {
        result = AttachSerialPath(&opened, portEntry_,
                                  LineSettings{params_.baudRate, FramingOf(params_.model)});
        cause = LastAttachFailureCause();
    }
    if (result < 0) {
        SetProblem({DALVEX_ERROR_PORT_GONE, SlotPortGoneText(PortName()),
                    cause.empty() ? DescribePortEntry(portEntry_) : cause});
        reopenBackoff_ = std::min(reopenBackoff_ * 2, kLongestReopenBackoff);
        nextReopen_ = std::chrono::steady_clock::now() + reopenBackoff_;
        return;
    }
    std::shared_ptr<Link> link = FindLink(opened);
    if (link != nullptr) TraceForSlot(*link, slot_);
    MutexLock lock(linkMutex_);
    if (linkClosed_) {
        // Stopped while the port was being reopened: it goes at once.
        CloseLink(opened);
        return;
    }
    port_ = opened;
    portLink_ = std::move(link);
    openPort_ = opened;
    SetProblem({});
    linkState_.store(LinkState::kReading, std::memory_order_release);
}

void SlotReader::ServePriceRequest() {
    const double price = pricePerKg_.load(std::memory_order_relaxed);
    const ModelInfo* info = FindModel(params_.model);
    const PriceSend send = info == nullptr ? nullptr : info->format->sendPrice;
    Channel channel = ReaderChannel();
    const int sent = send == nullptr ? 0 : send(channel, price, texts_);
    priceRequest_.store(sent == 1 ? 1 : 0, std::memory_order_release);
}

void SlotReader::ServeCommandRequest() {
    const ScaleCommand command = command_.load(std::memory_order_relaxed);
    const ModelInfo* info = FindModel(params_.model);
    const FrameFormat* format = info == nullptr ? nullptr : info->format;
    CommandOutcome outcome = CommandOutcome::kNoAnswer;
    if (format != nullptr && format->sendCommand != nullptr &&
        (format->commands & CommandBit(command)) != 0) {
        Channel channel = ReaderChannel();
        outcome = format->sendCommand(channel, command);
    }
    CommandState state = CommandState::kNoAnswer;
    if (outcome == CommandOutcome::kAcknowledged) state = CommandState::kAcknowledged;
    if (outcome == CommandOutcome::kRefused) state = CommandState::kRefused;
    commandState_.store(state, std::memory_order_release);
}

void SlotReader::ServeClientRequests() {
    if (priceRequest_.load(std::memory_order_acquire) == -1) ServePriceRequest();
    if (commandState_.load(std::memory_order_acquire) == CommandState::kPending) {
        ServeCommandRequest();
    }
}

ReadingSnapshot SlotReader::LatestReading() const {
    MutexLock lock(snapshotMutex_);
    return snapshot_;
}

void SlotReader::Publish(const Measurement& m, const ReadingTexts& decoded) {
    {
        MutexLock lock(snapshotMutex_);
        snapshot_.values = m;
        snapshot_.texts = decoded;
        TerminateTexts(snapshot_.texts);
        ++snapshot_.sequence;
        snapshot_.timeMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
    }
    // The status last: a client that sees it sees the values of its cycle.
    for (int field = 0; field < kFieldCount; ++field) {
        if (field != DALVEX_FIELD_STATUS) record_[field].store(m.fields[field]);
    }
    record_[DALVEX_FIELD_STATUS].store(m.fields[DALVEX_FIELD_STATUS], std::memory_order_release);
}

void SlotReader::ReleaseLink() {
    CloseLink(port_);
    portLink_.reset();
    {
        MutexLock lock(linkMutex_);
        CloseLink(openPort_);
        stoppableSocket_ = nullptr;
    }
    // The connection, its io thread and its descriptors go with the reader's own thread.
    socket_.reset();
}

}  // namespace dalvex
