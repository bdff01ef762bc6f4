#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tessan::test {

// 64-bit multiply-xor over whole words; a run's hashes need to tell runs
// apart, not resist an adversary.
class RunHash {
 public:
  void add(const void* data, size_t length) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
      uint64_t word;
      std::memcpy(&word, bytes + i, 8);
      mix(word);
    }
    for (; i < length; ++i) mix(bytes[i]);
  }
  void add(uint64_t value) { mix(value); }
  uint64_t value() const { return state_; }

 private:
  void mix(uint64_t word) {
    state_ ^= word;
    state_ *= 0x9E3779B97F4A7C15ull;
    state_ ^= state_ >> 29;
  }
  uint64_t state_ = 0xCBF29CE484222325ull;
};

}  // namespace tessan::test
