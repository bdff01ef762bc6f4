#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/state_stream.h"

namespace k7m::native {

constexpr int THUMBNAIL_WIDTH = 140;
constexpr int THUMBNAIL_HEIGHT = 96;
constexpr size_t THUMBNAIL_BYTES = size_t{THUMBNAIL_WIDTH} * THUMBNAIL_HEIGHT * 4;
// Above the largest state: a IIgs with 8 MB of fast memory and SmartPort
// units of 32 MB each, built in and in a slot, with every disk drive full.
constexpr uint64_t LARGEST_STATE_BYTES = 256ull * 1024 * 1024;

struct StateRecord {
  std::string key;
  std::string machine;
  int64_t savedAt = 0;
  std::vector<uint8_t> thumbnail;
  // What identified the program's imported names when it was saved; empty
  // when there were none, and in a state saved before it was kept.
  std::string symbols;
};

// The header every state starts with; nothing more is checked here.
using k7m::readStateHeader;
using k7m::StateHeader;

// A state file ends with a check of what comes before it: a tag, the
// length it covers and the CRC-32 of those bytes. The machines stop reading
// before it, so a state with the check loads in a version without it.
constexpr char STATE_CHECK_TAG[4] = {'K', 'M', '7', 'C'};
constexpr size_t STATE_CHECK_BYTES = 12;

enum class StateCheck {
  Whole,
  // Saved before states carried the check: taken as it is.
  Unchecked,
  Damaged,
};

// The state with its check after it.
std::vector<uint8_t> withStateCheck(const std::vector<uint8_t>& bytes);
// Whether the bytes are whole; the check, when there is one, is taken off.
StateCheck takeStateCheck(std::vector<uint8_t>& bytes);

// The 140 by 96 picture of a frame of 4-byte pixels, each output pixel the
// truncated mean of its box of source pixels, alpha 255.
std::vector<uint8_t> makeThumbnail(const uint8_t* pixels, int width, int height);

// Saved states in one folder, each as K.a2state, K.thumb and K.meta, and
// K.names where the machine ran a program whose names were imported.
class StateStore {
 public:
  explicit StateStore(std::string dir);

  std::string path(const std::string& key, const char* suffix) const;
  // `error`, when given, receives the system's reason for a failed write.
  bool save(const std::string& key, const std::string& machine, const std::vector<uint8_t>& bytes,
            const std::vector<uint8_t>& thumbnail, int* error = nullptr, const std::string& symbols = {},
            const std::string& names = {}) const;
  std::optional<StateRecord> info(const std::string& key) const;
  // The names of the build the state ran, kept beside it with its symbols'
  // mark; empty where none were kept (a state saved before they were).
  std::string names(const std::string& key) const;
  // The state as it was saved, its check taken off; `check`, when given,
  // receives whether it is whole. A damaged one comes back as its file
  // holds it.
  std::optional<std::vector<uint8_t>> load(const std::string& key, StateCheck* check = nullptr) const;
  void clear(const std::string& key) const;
  bool copy(const std::string& from, const std::string& to) const;
  // Removes what interrupted saves left in the folder: the temporary
  // siblings of state, picture and facts files.
  void removeStaleTemporaries() const;

  std::string dir;
};

// Whether the state saved at quit may be put back: the same profile, and no
// inserted image changed after it was saved.
bool mayResume(const StateRecord& record, const std::string& machine, const std::vector<std::string>& paths);

}  // namespace k7m::native
