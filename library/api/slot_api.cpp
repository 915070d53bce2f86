// The exported slot functions: the slot table `Balancas`, the model catalogue and the
// last-error text.
//
// Ownership: every reader ever started and not yet joined is in `g_readers`; `Balancas`
// refers to the one reader of each started slot. Both are guarded by `g_slotsMutex`, which is
// never held while opening a link, waiting for a reader or pumping events. A stopped reader
// leaves `Balancas` at once and `g_readers` once its thread has ended and been joined (at the
// next start or stop of any slot, or when the library is unloaded).
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "acquisition/reader.h"
#include "api/Dalvex.h"
#include "api/last_error.h"
#include "api/parameter_store.h"
#include "api/slot_number.h"
#include "decoders/model_catalog.h"
#include "api/ui_module.h"

extern "C" int __cxa_atexit(void (*function)(void*), void* argument, void* dso);
extern "C" void* __dso_handle;

namespace dalvex {
namespace {

constexpr int32_t kHwModel = 9;
constexpr double kMaxPricePerKg = 9999.99;
constexpr std::size_t kMsgErroCopyBytes = 100;

// Set when a handler run inside one of the library's waits stops the slot being waited on.
constexpr char kStoppedWhileWaiting[] =
    "A leitura desta balança foi finalizada durante a operação.";

std::mutex g_slotsMutex;
std::shared_ptr<TKestrom> Balancas[kSlotCount];
std::vector<std::shared_ptr<TKestrom>> g_readers;
bool g_shutdownRegistered = false;

std::shared_ptr<TKestrom> ReaderOf(int32_t slot) {
    std::lock_guard lock(g_slotsMutex);
    return Balancas[slot];
}

bool StillStarted(int32_t slot, const std::shared_ptr<TKestrom>& reader) {
    return ReaderOf(slot) == reader;
}

// Joins the readers that have ended and no slot refers to. Caller holds g_slotsMutex.
void ReapFinishedReaders() {
    std::erase_if(g_readers, [](const std::shared_ptr<TKestrom>& reader) {
        if (!reader->Finished()) return false;
        for (const auto& started : Balancas) {
            if (started == reader) return false;
        }
        reader->Join();
        return true;
    });
}

void StopReader(const std::shared_ptr<TKestrom>& reader) {
    reader->FechaConexao();
    reader->Terminate();
}

// Stops every reader and waits for their threads, so that none is left running in the
// library's code once it is unloaded or the process exits.
void StopAllReaders() {
    std::vector<std::shared_ptr<TKestrom>> readers;
    {
        std::lock_guard lock(g_slotsMutex);
        for (auto& slot : Balancas) slot.reset();
        readers.swap(g_readers);
    }
    for (const auto& reader : readers) StopReader(reader);
    for (const auto& reader : readers) reader->Join();
}

// Registered when the first reader starts, that is after every static object of the library
// has been built, so it runs before any of them is destroyed: at exit() and at dlclose().
void ShutdownAtExit(void*) { StopAllReaders(); }

}  // namespace
}  // namespace dalvex

using namespace dalvex;

DALVEX_API bool WINAPI InicializaLeitura(int32_t slot) {
    ClearMsgErro();
    if (!CheckSlotNumber(slot)) return false;
    auto reader = std::make_shared<TKestrom>(slot);
    {
        std::lock_guard lock(g_slotsMutex);
        if (Balancas[slot]) {
            SetMsgErro(
                "A leitura desta balança já esta inicializada. Use FinalizaLeitura(n) para "
                "parar a leitura.");
            return false;
        }
        ReapFinishedReaders();
        Balancas[slot] = reader;
        if (!g_shutdownRegistered) {
            // Tied to this library, so that it also runs when the library is unloaded.
            g_shutdownRegistered = __cxa_atexit(ShutdownAtExit, nullptr, &__dso_handle) == 0;
        }
    }
    if (!reader->AbreConexao()) {
        std::lock_guard lock(g_slotsMutex);
        if (Balancas[slot] == reader) Balancas[slot].reset();
        return false;
    }
    {
        std::lock_guard lock(g_slotsMutex);
        g_readers.push_back(reader);
    }
    reader->Start();
    return true;
}

DALVEX_API bool WINAPI FinalizaLeitura(int32_t slot) {
    ClearMsgErro();
    if (!CheckSlotNumber(slot)) return false;
    std::shared_ptr<TKestrom> reader;
    {
        std::lock_guard lock(g_slotsMutex);
        reader = std::move(Balancas[slot]);
        Balancas[slot].reset();
        ReapFinishedReaders();
    }
    if (reader) StopReader(reader);
    return true;
}

DALVEX_API double WINAPI ObtemInformacao(int32_t slot, int32_t field) {
    ClearMsgErro();
    if (!CheckSlotNumber(slot)) return kNoValue;
    const std::shared_ptr<TKestrom> reader = ReaderOf(slot);
    if (!reader) {
        SetMsgErro("Balança não foi inicializada.");
        return kNoValue;
    }
    if (field == kFieldStatus) {
        while (reader->CurrentStatus() == kStatusNoReading) {
            PumpCallerEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            if (!StillStarted(slot, reader)) {
                SetMsgErro(kStoppedWhileWaiting);
                return kNoValue;
            }
        }
        return reader->CurrentStatus();
    }
    if (field < 0 || field >= kInformationFieldCount) {
        SetMsgErro("O campo informação deve estar entre 0 e 11.");
        return kNoValue;
    }
    return reader->Information(field);
}

DALVEX_API bool WINAPI EnviaPrecoHW(int32_t slot, double price) {
    ClearMsgErro();
    if (!CheckSlotNumber(slot)) return false;
    const std::shared_ptr<TKestrom> reader = ReaderOf(slot);
    if (!reader) {
        SetMsgErro("Balança não esta inicializada.");
        return false;
    }
    ParametrosBalanca stored;
    if (!LoadParametros(slot, stored)) {
        SetMsgErro("Erro obtendo dados da balança.");
        return false;
    }
    if (stored.Modelo != kHwModel) {
        SetMsgErro("Esta operação só é válida para o modelo de balanca HW.");
        return false;
    }
    if (!(price >= 0.0 && price <= kMaxPricePerKg)) {  // NaN fails both comparisons
        SetMsgErro("O valor de preço/kg deve estar entre 0 e 9999,99.");
        return false;
    }
    if (!reader->TryBeginPriceRequest()) {
        SetMsgErro("Já existe um envio de preço/kg em andamento para esta balança.");
        return false;
    }
    reader->RequestPrice(price);
    int32_t state = -1;
    while ((state = reader->PriceRequestState()) == -1) {
        PumpCallerEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // A reader that ended before it saw the request will never answer it.
        if (reader->Finished() && reader->PriceRequestState() == -1) {
            state = 0;
            break;
        }
    }
    reader->EndPriceRequest();
    if (state == 1) return true;
    SetMsgErro(StillStarted(slot, reader)
                   ? "Falha enviando preço/kg. Verifique se a balança esta ligada e conectada."
                   : kStoppedWhileWaiting);
    return false;
}

DALVEX_API void WINAPI ObtemMsgErro(char* buffer) {
    if (buffer == nullptr) return;
    CopyUtf8Cut(GetMsgErro(), buffer, kMsgErroCopyBytes);
}

DALVEX_API void WINAPI ObtemNomeBalanca(int32_t model, char* buffer) {
    if (buffer == nullptr) return;
    buffer[0] = '\0';
    if (const ModelInfo* info = FindModel(model)) std::strcpy(buffer, info->name);
}

DALVEX_API int32_t WINAPI GetScaleRecordCount() { return kModelCount; }

// The library is being unloaded (dlclose) or the process is ending: no reader may outlive it.
__attribute__((destructor)) static void UnloadLibrary() { StopAllReaders(); }
