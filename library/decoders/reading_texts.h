// The reading texts that decoders fill, and the helpers every decoder shares.
//
// Weight texts (gross, tare, net, average piece weight) are 8 characters: the sign at
// position 0 ('-' for a negative value, '0' otherwise), then digits with at most one ','
// as decimal separator and '0' padding, e.g. "000012,5" or "-0003,25". An empty text
// (first byte NUL) means the reading does not supply that value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "dalvex/Dalvex.h"

namespace dalvex {

// Buffer sizes in bytes, terminating NUL included.
inline constexpr std::size_t kWeightTextSize = 9;
inline constexpr std::size_t kUnitTextSize = 3;
inline constexpr std::size_t kCountTextSize = 6;
inline constexpr std::size_t kCodeTextSize = 7;
inline constexpr std::size_t kPriceTextSize = 7;
inline constexpr std::size_t kDateTextSize = 7;

// Control bytes the scale protocols frame their messages with.
inline constexpr char kStx = 0x02;
inline constexpr char kEtx = 0x03;
inline constexpr char kEnq = 0x05;
inline constexpr char kAck = 0x06;
inline constexpr char kCr = 0x0D;

// Decoder result codes: the status values of the public header.
inline constexpr int kReadOutOfRange = DALVEX_STATUS_OUT_OF_RANGE;
inline constexpr int kReadStable = DALVEX_STATUS_STABLE;
inline constexpr int kReadInMotion = DALVEX_STATUS_IN_MOTION;
inline constexpr int kReadNothing = DALVEX_STATUS_READ_ERROR;
inline constexpr int kReadRejected = DALVEX_STATUS_REJECTED;

// One buffer of each kind; the reader thread keeps one block per slot.
struct ReadingTexts {
    char gross[kWeightTextSize];
    char tare[kWeightTextSize];
    char net[kWeightTextSize];
    char unit[kUnitTextSize];
    char count[kCountTextSize];
    char productCode[kCodeTextSize];
    char unitPrice[kPriceTextSize];
    char totalPrice[kPriceTextSize];
    char averageWeight[kWeightTextSize];
    char manufactureDate[kDateTextSize];
    char expiryDate[kDateTextSize];
};

// The kinds of reading text, in the order of ReadingTexts. A frame format lists the roles
// its decoder fills, in the order of the decoder's parameters.
enum class TextRole : uint8_t {
    kGross,
    kTare,
    kNet,
    kUnit,
    kCount,
    kProductCode,
    kUnitPrice,
    kTotalPrice,
    kAverageWeight,
    kManufactureDate,
    kExpiryDate,
};
inline constexpr int kTextRoleCount = 11;

// The buffer size of a text of `role`, terminating NUL included.
constexpr std::size_t TextSize(TextRole role) {
    switch (role) {
        case TextRole::kGross:
        case TextRole::kTare:
        case TextRole::kNet:
        case TextRole::kAverageWeight:
            return kWeightTextSize;
        case TextRole::kUnit:
            return kUnitTextSize;
        case TextRole::kCount:
            return kCountTextSize;
        case TextRole::kProductCode:
            return kCodeTextSize;
        case TextRole::kUnitPrice:
        case TextRole::kTotalPrice:
            return kPriceTextSize;
        case TextRole::kManufactureDate:
        case TextRole::kExpiryDate:
            return kDateTextSize;
    }
    return 0;
}

// The text of `role` in a block.
constexpr char* TextOf(ReadingTexts& t, TextRole role) {
    switch (role) {
        case TextRole::kGross:
            return t.gross;
        case TextRole::kTare:
            return t.tare;
        case TextRole::kNet:
            return t.net;
        case TextRole::kUnit:
            return t.unit;
        case TextRole::kCount:
            return t.count;
        case TextRole::kProductCode:
            return t.productCode;
        case TextRole::kUnitPrice:
            return t.unitPrice;
        case TextRole::kTotalPrice:
            return t.totalPrice;
        case TextRole::kAverageWeight:
            return t.averageWeight;
        case TextRole::kManufactureDate:
            return t.manufactureDate;
        case TextRole::kExpiryDate:
            return t.expiryDate;
    }
    return nullptr;
}

// The information field (DalvexField) a text of `role` is published as, -1 for the unit,
// which is published only as a text.
constexpr int32_t FieldOf(TextRole role) {
    switch (role) {
        case TextRole::kGross:
            return DALVEX_FIELD_GROSS;
        case TextRole::kTare:
            return DALVEX_FIELD_TARE;
        case TextRole::kNet:
            return DALVEX_FIELD_NET;
        case TextRole::kUnit:
            return -1;
        case TextRole::kCount:
            return DALVEX_FIELD_COUNT;
        case TextRole::kProductCode:
            return DALVEX_FIELD_PRODUCT_CODE;
        case TextRole::kUnitPrice:
            return DALVEX_FIELD_UNIT_PRICE;
        case TextRole::kTotalPrice:
            return DALVEX_FIELD_TOTAL_PRICE;
        case TextRole::kAverageWeight:
            return DALVEX_FIELD_AVERAGE_WEIGHT;
        case TextRole::kManufactureDate:
            return DALVEX_FIELD_MANUFACTURE_DATE;
        case TextRole::kExpiryDate:
            return DALVEX_FIELD_EXPIRY_DATE;
    }
    return -1;
}

// A short name of the role ("gross", "unit price", ...), for tools and test messages.
const char* TextRoleName(TextRole role);

// A set of roles as a bit set (bit n for role n).
constexpr uint32_t TextBit(TextRole role) { return 1u << static_cast<unsigned>(role); }

// One text a decoder call was given: the caller's buffer (may be null) and its role.
struct CallerText {
    TextRole role;
    char* text;
};

// The texts of one decoder call, for the clearing and the snapshot / restore every decoder
// does: Clear() fills each given buffer with NUL over its whole size; Restore() puts back
// what the buffers held when the set was made, so that a reading in motion leaves the
// previous values in place. Null buffers are skipped by both. Holds at most
// kTextRoleCount texts.
class CallerTexts {
  public:
    CallerTexts(std::initializer_list<CallerText> texts);

    void Clear() const;
    void Restore() const;

  private:
    struct Saved {
        CallerText text;
        char copy[kWeightTextSize];
    };
    Saved saved_[kTextRoleCount]{};
    int count_ = 0;
};

// Fills `size` bytes of `text` with NUL; a null text is skipped.
void ClearText(char* text, std::size_t size);

// The digit check over positions 0 to n-1, in place: digits, ',' and '-' stay, a space
// becomes '0', a '.' becomes ','. Any other character (NUL included) ends the check at once
// with false, leaving the earlier positions converted and the later ones untouched.
// n = 0 gives true.
bool CheckDigits(char* text, int n);

// If `text` contains '-', its first '-' becomes a space and position 0 becomes '-'.
void MoveSignToFront(char* text);

// Replaces every `from` by `to` within the first n characters of `buffer`, last to first.
void ReplaceChar(char from, char to, char* buffer, int n);

// Converts a decimal text written with `separator` as decimal mark: optional blanks
// around it, an optional sign, digits with at most one separator, an optional exponent.
// Anything else (an empty text, a second separator, stray characters) is refused.
bool ParseDecimal(const char* text, char separator, double& value);

// 1 when the whole text converts under the library's decimal separator, else 0.
int IsNumber(const char* text);

// Writes `scaled`, a value in units of its last of `decimals` decimals, as printf's "%8.Nf"
// prints it, with the terminator, into `text` (9 bytes): right-aligned in 8 characters with
// blanks in front, '-' for a negative value, '.' before the decimals. False, with nothing
// written, when it needs more than 8 characters.
bool PrintWeight(long long scaled, int decimals, char* text);

// Writes into `gross` (9 bytes) the computed weight net + tare in the weight text format,
// with as many decimals as the net has. Each input may use ',' or '.' as separator. When a
// value cannot be read, or the sum does not fit in 8 characters, `gross` is left empty.
void FormatComputedWeight(const char* net, const char* tare, char* gross);

}  // namespace dalvex
