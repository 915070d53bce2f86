// The exported slot functions: the slot table `g_slots`, the model catalogue and the
// last-error text with the calling thread's record of its last failure.
//
// Ownership: every reader started and not yet joined is in `g_readers`; `g_slots` refers to
// the one reader of each started slot, from the moment InicializaLeitura claims the slot
// (before its link is open) until FinalizaLeitura empties it. Both are guarded by
// `g_slotsMutex`, which is never held while opening a link, waiting for a reader or pumping
// events. A stopped reader leaves `g_slots` at once and `g_readers` once its thread has
// ended and been joined (at the next start or stop of any slot, or when the library ends);
// its link, socket thread included, goes when its thread ends.
//
// Start and stop of one slot: InicializaLeitura claims the slot, opens the link without the
// lock, then starts the reader only if the slot still holds it. A FinalizaLeitura meanwhile,
// from any thread (or from an event handler run inside the connection wait), empties the slot
// and closes whatever link the reader has opened or opens later; InicializaLeitura then
// returns false and no thread is started. IniciaLeitura makes the same checks, then claims the
// slot and starts the reader under the lock, which opens the link on its own thread; a stop
// ends that open as it ends the reading.
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/client_events.h"
#include "api/export_guard.h"
#include "api/last_error.h"
#include "api/library_lifetime.h"
#include "api/parameter_store.h"
#include "api/slot_number.h"
#include "api/slot_table.h"
#include "common/client_text.h"
#include "common/thread_annotations.h"
#include "common/thread_error.h"
#include "dalvex/Dalvex.h"
#include "decoders/model_catalog.h"
#include "slots/reader.h"

namespace dalvex {
namespace {

constexpr double kMaxPricePerKg = 9999.99;
constexpr std::size_t kErrorTextCopyBytes = 100;

// Set when a HW scale did not take the price sent to it.
constexpr char kPriceNotSent[] =
    "Falha enviando preço/kg. Verifique se a balança esta ligada e conectada.";

constexpr char kPriceBusy[] = "Já existe um envio de preço/kg em andamento para esta balança.";

// The texts of ZeraBalanca and TaraBalanca.
constexpr char kCommandNotSupported[] = "O modelo de balança não aceita este comando.";
constexpr char kCommandBusy[] = "Já existe um comando em andamento para esta balança.";
constexpr char kCommandRefused[] =
    "A balança recusou o comando. Verifique se o peso está estável e dentro da faixa.";
constexpr char kCommandNotAnswered[] =
    "A balança não respondeu ao comando. Verifique se a balança esta ligada e conectada.";

constexpr char kAlreadyStarted[] =
    "A leitura desta balança já esta inicializada. Use FinalizaLeitura(n) para parar a leitura.";
constexpr char kNotConfigured[] = "Os parâmetros da balança não foram configurados.";

// Set when the slot being worked on is stopped during the call (by another thread, or by a
// handler run inside one of the library's waits).
constexpr char kStoppedWhileWaiting[] =
    "A leitura desta balança foi finalizada durante a operação.";

Mutex g_slotsMutex;
std::shared_ptr<SlotReader> g_slots[kSlotCount] GUARDED_BY(g_slotsMutex);
std::vector<std::shared_ptr<SlotReader>> g_readers GUARDED_BY(g_slotsMutex);

std::shared_ptr<SlotReader> ReaderOf(int32_t slot) EXCLUDES(g_slotsMutex) {
    MutexLock lock(g_slotsMutex);
    return g_slots[slot];
}

bool StillStarted(int32_t slot, const std::shared_ptr<SlotReader>& reader) EXCLUDES(g_slotsMutex) {
    return ReaderOf(slot) == reader;
}

// Joins the readers that have ended and no slot refers to.
bool InSomeSlot(const std::shared_ptr<SlotReader>& reader) REQUIRES(g_slotsMutex) {
    for (const auto& started : g_slots) {
        if (started == reader) return true;
    }
    return false;
}

// Joins the readers that have ended and no slot refers to.
void ReapFinishedReaders() REQUIRES(g_slotsMutex) {
    for (auto it = g_readers.begin(); it != g_readers.end();) {
        if ((*it)->Finished() && !InSomeSlot(*it)) {
            (*it)->Join();
            it = g_readers.erase(it);
        } else {
            ++it;
        }
    }
}

// While a slot's link is gone and being reopened, or cannot be opened yet, its fields read as
// a read error; the last-error text says why, so that a client asking after a status 0 learns
// it.
void ReportLinkProblem(const SlotReader& reader) {
    const LinkState state = reader.CurrentLinkState();
    if (state != LinkState::kReconnecting && state != LinkState::kOpening) return;
    const SlotReader::Problem problem = reader.LinkProblem();
    if (!problem.text.empty()) SetError(problem.code, problem.text, problem.cause);
}

// A call that needed the slot's stored parameters and could not read them: `text` is the
// call's own text; the code is the reading's (no file, a corrupt or unreadable one), and the
// reading's text, unless the file is merely missing, is the cause.
void ReportParametersMissing(const char* text) {
    const int32_t code = ThreadErrorCode();
    const std::string cause =
        code == DALVEX_ERROR_NOT_CONFIGURED ? std::string() : ThreadErrorText();
    SetError(code != DALVEX_ERROR_NONE ? code : DALVEX_ERROR_NOT_CONFIGURED, text, cause);
}

void StopReader(const std::shared_ptr<SlotReader>& reader) {
    reader->Disconnect();
    reader->Terminate();
}

}  // namespace

std::shared_ptr<SlotReader> StartedReader(int32_t slot) { return ReaderOf(slot); }

void StopAllReaders() {
    std::vector<std::shared_ptr<SlotReader>> readers;
    {
        MutexLock lock(g_slotsMutex);
        for (auto& slot : g_slots) {
            // A slot still starting has its reader here only.
            if (slot) readers.push_back(std::move(slot));
            slot.reset();
        }
        for (auto& reader : g_readers) readers.push_back(std::move(reader));
        g_readers.clear();
    }
    for (const auto& reader : readers) StopReader(reader);
    for (const auto& reader : readers) reader->Join();
}

}  // namespace dalvex

using namespace dalvex;

namespace {

// Enters `reader` as the reader of `slot`; false, with the reader dropped and the text set,
// when the slot is started already.
bool ClaimSlot(int32_t slot, std::shared_ptr<SlotReader>& reader) REQUIRES(g_slotsMutex) {
    if (g_slots[slot]) {
        SetError(DALVEX_ERROR_ALREADY_STARTED, kAlreadyStarted);
        reader.reset();
        return false;
    }
    ReapFinishedReaders();
    g_slots[slot] = reader;
    return true;
}

// Starts the thread of a claimed reader and enters it among the running ones.
void RunReader(const std::shared_ptr<SlotReader>& reader) REQUIRES(g_slotsMutex) {
    g_readers.reserve(g_readers.size() + 1);  // nothing can fail once it runs
    reader->Start();                          // may fail: the system may refuse another thread
    g_readers.push_back(reader);
}

// InicializaLeitura's work; `reader` is the reader it creates, for the clean-up of a start that
// ends in an exception.
bool StartReading(int32_t slot, std::shared_ptr<SlotReader>& reader) {
    ClearErrorText();
    if (!CheckSlotNumber(slot)) return false;
    reader = std::make_shared<SlotReader>(slot);
    {
        MutexLock lock(g_slotsMutex);
        if (!ClaimSlot(slot, reader)) return false;
    }
    EnsureExitHandling();
    SlotParameters stored;
    const bool loaded = LoadSlotParameters(slot, stored);
    if (!loaded) ReportParametersMissing(kNotConfigured);
    // Opening an Ethernet link starts its socket thread, which may fail.
    const bool opened = loaded && reader->Connect(stored);
    {
        MutexLock lock(g_slotsMutex);
        if (g_slots[slot] == reader) {
            if (opened) {
                RunReader(reader);
                return true;
            }
            g_slots[slot].reset();
            return false;
        }
    }
    // FinalizaLeitura emptied the slot while the link was being opened; the reader never runs.
    if (opened || reader->LinkClosed())
        SetError(DALVEX_ERROR_STOPPED_DURING_CALL, kStoppedWhileWaiting);
    return false;
}

// IniciaLeitura's work; `reader` as for StartReading.
bool BeginReading(int32_t slot, std::shared_ptr<SlotReader>& reader) {
    ClearErrorText();
    if (!CheckSlotNumber(slot)) return false;
    if (ReaderOf(slot)) {
        SetError(DALVEX_ERROR_ALREADY_STARTED, kAlreadyStarted);
        return false;
    }
    SlotParameters stored;
    if (!LoadSlotParameters(slot, stored)) {
        ReportParametersMissing(kNotConfigured);
        return false;
    }
    // Parameters no attempt could ever open fail now, as InicializaLeitura's open would.
    if (const SlotReader::Problem never = NeverOpens(stored); !never.text.empty()) {
        SetError(never.code, never.text, never.cause);
        return false;
    }
    reader = std::make_shared<SlotReader>(slot);
    reader->PrepareOpening(stored);
    EnsureExitHandling();
    MutexLock lock(g_slotsMutex);
    // Another start may have claimed the slot since the first look.
    if (!ClaimSlot(slot, reader)) return false;
    RunReader(reader);
    return true;
}

// Undoes a start that ended in an exception: the slot is emptied (unless a FinalizaLeitura
// did so already, or another start took it since), and the link the reader opened is closed.
// The reader's thread never started; its socket thread, if any, ends with the reader.
void AbandonStart(int32_t slot, const std::shared_ptr<SlotReader>& reader) noexcept {
    if (!reader) return;
    {
        MutexLock lock(g_slotsMutex);
        if (g_slots[slot] == reader) g_slots[slot].reset();
        std::erase(g_readers, reader);
    }
    reader->Disconnect();
    reader->Terminate();
}

// Claims the reader's line for a client request of `kind`; false, with the text of what is in
// flight, when another price or command holds it.
bool ClaimRequest(SlotReader& reader, SlotReader::RequestKind kind) {
    switch (reader.TryBeginRequest(kind)) {
        case SlotReader::RequestKind::kNone:
            return true;
        case SlotReader::RequestKind::kPrice:
            SetError(DALVEX_ERROR_PRICE_BUSY, kPriceBusy);
            return false;
        case SlotReader::RequestKind::kCommand:
            SetError(DALVEX_ERROR_COMMAND_BUSY, kCommandBusy);
            return false;
    }
    return false;
}

// Waits, dispatching the caller's events, until `answered()` holds: true then. False when the
// reader will never answer: it was stopped, its start failed, or it ended before it saw the
// request.
template <typename Answered>
bool AwaitReader(int32_t slot, const std::shared_ptr<SlotReader>& reader, Answered answered) {
    while (!answered()) {
        PumpClientEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if ((!StillStarted(slot, reader) || reader->Finished()) && !answered()) return false;
    }
    return true;
}

// ZeraBalanca's and TaraBalanca's work: the command goes to the slot's reader, which sends it
// before its next read; the call waits for the scale's answer.
bool RunCommand(int32_t slot, ScaleCommand command) {
    ClearErrorText();
    if (!CheckSlotNumber(slot)) return false;
    const std::shared_ptr<SlotReader> reader = ReaderOf(slot);
    if (!reader) {
        SetError(DALVEX_ERROR_NOT_STARTED, "Balança não esta inicializada.");
        return false;
    }
    // The model the reader reads, whatever the parameter file says since.
    const ModelInfo* model = FindModel(reader->Model());
    if (model == nullptr || model->format->sendCommand == nullptr ||
        (model->format->commands & CommandBit(command)) == 0) {
        SetError(DALVEX_ERROR_COMMAND_NOT_SUPPORTED, kCommandNotSupported);
        return false;
    }
    // A reader still opening its link serves nothing until it opens: the scale cannot answer.
    if (reader->OpensOnItsThread() && reader->CurrentLinkState() == LinkState::kOpening) {
        const SlotReader::Problem problem = reader->LinkProblem();
        SetError(DALVEX_ERROR_COMMAND_NOT_ANSWERED, kCommandNotAnswered,
                 WithCause(problem.text, problem.cause));
        return false;
    }
    if (!ClaimRequest(*reader, SlotReader::RequestKind::kCommand)) return false;
    using State = SlotReader::CommandState;
    reader->RequestCommand(command);
    const bool answered =
        AwaitReader(slot, reader, [&] { return reader->CommandRequestState() != State::kPending; });
    const State state = reader->CommandRequestState();
    reader->EndRequest();
    if (!answered || state == State::kNotServed || !StillStarted(slot, reader)) {
        if (state == State::kAcknowledged) return true;  // done before the stop
        SetError(DALVEX_ERROR_STOPPED_DURING_CALL, kStoppedWhileWaiting);
        return false;
    }
    switch (state) {
        case State::kAcknowledged:
            return true;
        case State::kRefused:
            SetError(DALVEX_ERROR_COMMAND_REFUSED, kCommandRefused);
            return false;
        default:
            SetError(DALVEX_ERROR_COMMAND_NOT_ANSWERED, kCommandNotAnswered);
            return false;
    }
}

}  // namespace

DALVEX_API bool WINAPI InicializaLeitura(int32_t slot) {
    std::shared_ptr<SlotReader> reader;
    try {
        return StartReading(slot, reader);
    } catch (...) {
        AbandonStart(slot, reader);
        ReportExportFailure();
        return false;
    }
}

DALVEX_API bool WINAPI IniciaLeitura(int32_t slot) {
    std::shared_ptr<SlotReader> reader;
    try {
        return BeginReading(slot, reader);
    } catch (...) {
        AbandonStart(slot, reader);
        ReportExportFailure();
        return false;
    }
}

DALVEX_API bool WINAPI FinalizaLeitura(int32_t slot) {
    return GuardExport(false, [&] {
        ClearErrorText();
        if (!CheckSlotNumber(slot)) return false;
        std::shared_ptr<SlotReader> reader;
        {
            MutexLock lock(g_slotsMutex);
            reader = std::move(g_slots[slot]);
            g_slots[slot].reset();
            ReapFinishedReaders();
        }
        if (reader) StopReader(reader);
        return true;
    });
}

DALVEX_API double WINAPI ObtemInformacao(int32_t slot, int32_t field) {
    return GuardExport(DALVEX_NO_VALUE, [&]() -> double {
        ClearErrorText();
        if (!CheckSlotNumber(slot)) return DALVEX_NO_VALUE;
        const std::shared_ptr<SlotReader> reader = ReaderOf(slot);
        if (!reader) {
            SetError(DALVEX_ERROR_NOT_STARTED, "Balança não foi inicializada.");
            return DALVEX_NO_VALUE;
        }
        if (field == DALVEX_FIELD_STATUS) {
            while (reader->CurrentStatus() == DALVEX_STATUS_NO_READING) {
                PumpClientEvents();
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                if (!StillStarted(slot, reader)) {
                    SetError(DALVEX_ERROR_STOPPED_DURING_CALL, kStoppedWhileWaiting);
                    return DALVEX_NO_VALUE;
                }
            }
            const double status = reader->CurrentStatus();
            ReportLinkProblem(*reader);
            return status;
        }
        if (field < 0 || field >= DALVEX_FIELD_COUNT_OF_FIELDS) {
            SetError(DALVEX_ERROR_FIELD_OUT_OF_RANGE,
                     "O campo informação deve estar entre 0 e 11.");
            return DALVEX_NO_VALUE;
        }
        const double value = reader->Information(field);
        ReportLinkProblem(*reader);
        return value;
    });
}

DALVEX_API bool WINAPI EnviaPrecoHW(int32_t slot, double price) {
    return GuardExport(false, [&] {
        ClearErrorText();
        if (!CheckSlotNumber(slot)) return false;
        const std::shared_ptr<SlotReader> reader = ReaderOf(slot);
        if (!reader) {
            SetError(DALVEX_ERROR_NOT_STARTED, "Balança não esta inicializada.");
            return false;
        }
        SlotParameters stored;
        if (!LoadSlotParameters(slot, stored)) {
            ReportParametersMissing("Erro obtendo dados da balança.");
            return false;
        }
        const ModelInfo* model = FindModel(stored.model);
        if (model == nullptr || model->format->sendPrice == nullptr) {
            SetError(DALVEX_ERROR_NOT_HW_MODEL,
                     "Esta operação só é válida para o modelo de balanca HW.");
            return false;
        }
        if (!(price >= 0.0 && price <= kMaxPricePerKg)) {  // NaN fails both comparisons
            SetError(DALVEX_ERROR_PRICE_OUT_OF_RANGE,
                     "O valor de preço/kg deve estar entre 0 e 9999,99.");
            return false;
        }
        // A reader still opening its link on its own thread serves no request until it opens
        // (a connection attempt may last 21 s): the price fails as on a dead line.
        if (reader->OpensOnItsThread() && reader->CurrentLinkState() == LinkState::kOpening) {
            const SlotReader::Problem problem = reader->LinkProblem();
            SetError(DALVEX_ERROR_PRICE_NOT_ACKNOWLEDGED, kPriceNotSent,
                     WithCause(problem.text, problem.cause));
            return false;
        }
        if (!ClaimRequest(*reader, SlotReader::RequestKind::kPrice)) return false;
        reader->RequestPrice(price);
        const bool answered =
            AwaitReader(slot, reader, [&] { return reader->PriceRequestState() != -1; });
        const bool sent = answered && reader->PriceRequestState() == 1;
        reader->EndRequest();
        if (sent) return true;
        if (answered && StillStarted(slot, reader)) {
            SetError(DALVEX_ERROR_PRICE_NOT_ACKNOWLEDGED, kPriceNotSent);
        } else {
            SetError(DALVEX_ERROR_STOPPED_DURING_CALL, kStoppedWhileWaiting);
        }
        return false;
    });
}

DALVEX_API bool WINAPI ZeraBalanca(int32_t slot) {
    return GuardExport(false, [&] { return RunCommand(slot, ScaleCommand::kZero); });
}

DALVEX_API bool WINAPI TaraBalanca(int32_t slot) {
    return GuardExport(false, [&] { return RunCommand(slot, ScaleCommand::kTare); });
}

DALVEX_API void WINAPI ObtemMsgErro(char* buffer) {
    GuardExport([&] {
        if (buffer == nullptr) return;
        CopyUtf8Cut(GetErrorText(), buffer, kErrorTextCopyBytes);
        ToClientText(buffer);
    });
}

DALVEX_API int32_t WINAPI ObtemUltimoErro(char* text, int32_t size) {
    return GuardExport(
        ThreadErrorCode(),
        [&] {
            if (text != nullptr && size > 0) {
                CopyUtf8Cut(ThreadErrorTextWithCause(), text, static_cast<std::size_t>(size) - 1);
            }
            return ThreadErrorCode();
        },
        /*setsLastError=*/false);
}
