// SHA-256 (FIPS 180-4), for the audit trail's chain of records: small, no dependency.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace dalvexd {

class Sha256 {
  public:
    Sha256();
    void Update(std::string_view bytes);
    // The digest; the object is spent afterwards.
    std::array<uint8_t, 32> Finish();

  private:
    void Block(const uint8_t* block);

    std::array<uint32_t, 8> state_;
    std::array<uint8_t, 64> buffer_{};
    std::size_t buffered_ = 0;
    uint64_t length_ = 0;  // bytes so far
};

// The digest of `bytes` as 64 lowercase hex digits.
std::string Sha256Hex(std::string_view bytes);

}  // namespace dalvexd
