// ObtemLeitura: a slot's latest reading as one record, numbers and texts of the same cycle.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>

#include "api/last_error.h"
#include "api/slot_number.h"
#include "api/slot_table.h"
#include "common/client_text.h"
#include "common/thread_error.h"
#include "dalvex/Dalvex.h"
#include "slots/reader.h"

namespace dalvex {
namespace {

static_assert(sizeof(DalvexReading) == DALVEX_READING_SIZE_V1,
              "DALVEX_READING_SIZE_V1 is the size of the first version of the record");
static_assert(offsetof(DalvexReading, size) == 0);

template <std::size_t N>
void CopyText(char (&to)[N], const char* from, std::size_t fromSize) {
    const std::size_t length = std::min(strnlen(from, fromSize), N - 1);
    std::memcpy(to, from, length);
    to[length] = '\0';
}

void Fill(DalvexReading& out, const ReadingSnapshot& in, int32_t linkState) {
    out.linkState = linkState;
    out.status = in.values.Status();
    out.decimals = in.values.Decimals();
    out.sequence = in.sequence;
    out.timeMs = in.timeMs;
    std::copy(in.values.fields.begin(), in.values.fields.end(), out.values);
    const ReadingTexts& t = in.texts;
    CopyText(out.gross, t.gross, sizeof t.gross);
    CopyText(out.tare, t.tare, sizeof t.tare);
    CopyText(out.net, t.net, sizeof t.net);
    CopyText(out.unit, t.unit, sizeof t.unit);
    CopyText(out.count, t.count, sizeof t.count);
    CopyText(out.productCode, t.productCode, sizeof t.productCode);
    CopyText(out.unitPrice, t.unitPrice, sizeof t.unitPrice);
    CopyText(out.totalPrice, t.totalPrice, sizeof t.totalPrice);
    CopyText(out.averageWeight, t.averageWeight, sizeof t.averageWeight);
    CopyText(out.manufactureDate, t.manufactureDate, sizeof t.manufactureDate);
    CopyText(out.expiryDate, t.expiryDate, sizeof t.expiryDate);
}

}  // namespace
}  // namespace dalvex

using namespace dalvex;

// Unlike the other slot functions it leaves the library-wide text alone unless it fails (it
// empties only the calling thread's record): a program that polls it from one thread still
// finds in ObtemMsgErro the text its other threads' calls leave.
DALVEX_API bool WINAPI ObtemLeitura(int32_t slot, DalvexReading* reading) {
    ClearThreadError();
    if (!CheckSlotNumber(slot)) return false;
    if (reading == nullptr) {
        SetError(DALVEX_ERROR_INVALID_ARGUMENT, "Os parâmetros de saída não podem ser nulos.");
        return false;
    }
    const uint32_t room = reading->size;
    if (room < DALVEX_READING_SIZE_V1) {
        SetError(DALVEX_ERROR_INVALID_ARGUMENT, "O tamanho do registro de leitura é inválido.");
        return false;
    }
    DalvexReading record{};
    record.size = static_cast<uint32_t>(sizeof record);
    if (const std::shared_ptr<SlotReader> reader = StartedReader(slot)) {
        const bool reconnecting = reader->CurrentLinkState() == LinkState::kReconnecting;
        Fill(record, reader->LatestReading(),
             reconnecting ? DALVEX_LINK_RECONNECTING : DALVEX_LINK_READING);
        if (reconnecting) {
            const SlotReader::Problem problem = reader->LinkProblem();
            CopyUtf8Cut(WithCause(problem.text, problem.cause), record.linkProblem,
                        sizeof record.linkProblem - 1);
            ToClientText(record.linkProblem);
        }
    } else {
        Fill(record, ReadingSnapshot{}, DALVEX_LINK_STOPPED);
    }
    // A caller built against a smaller record gets its part; a larger one keeps its tail.
    const std::size_t filled = std::min<std::size_t>(room, sizeof record);
    record.size = static_cast<uint32_t>(filled);
    std::memcpy(reading, &record, filled);
    return true;
}
