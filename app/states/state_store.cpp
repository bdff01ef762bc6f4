/*
 * Keeps each saved state as a group of sibling files that share a key and differ in suffix. The
 * .a2state file decides whether a state exists; the picture, facts and names beside it may be
 * missing without making it unreadable. Saving appends a length and CRC to the state bytes, and
 * loading tests and strips them again. The time written into the facts file is what mayResume
 * later sets against the modification times of disk images, so both must stay in milliseconds
 * since 1970.
 */
#include "app/states/state_store.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>

#include "app/platform/file_helpers.h"
#include "core/disk/woz_disk_image.h"

namespace k7m::native {

namespace fs = std::filesystem;

namespace {

// clear, copy and removeStaleTemporaries walk this list, so a new kind of sibling file has to be
// added here, and to largestOf if it can exceed LARGEST_FACTS.
constexpr const char* SUFFIXES[] = {".a2state", ".meta", ".thumb", ".names"};
// A facts file is a few short lines; anything longer than this is not ours.
constexpr uint64_t LARGEST_FACTS = 4096;
// The names of a build: a line to each symbol of a program that fills memory
// with them is well under this.
constexpr uint64_t LARGEST_NAMES = 16ull * 1024 * 1024;

// The read limit copy uses for each sibling. A suffix without a case of its own falls through to
// LARGEST_FACTS, as .meta does.
uint64_t largestOf(const char* suffix) {
  if (std::strcmp(suffix, ".a2state") == 0) return LARGEST_STATE_BYTES;
  if (std::strcmp(suffix, ".names") == 0) return LARGEST_NAMES;
  return std::strcmp(suffix, ".thumb") == 0 ? THUMBNAIL_BYTES : LARGEST_FACTS;
}

// A path that cannot be examined counts as absent, and nothing is thrown.
bool exists(const std::string& path) {
  std::error_code error;
  return fs::exists(path, error) && !error;
}

bool writeBytes(const std::string& path, const std::vector<uint8_t>& bytes, int* error = nullptr) {
  return writeFile(path, bytes.data(), bytes.size(), error);
}

}  // namespace

// The 12 bytes added are tag, length and CRC, 4 each. A state of 100 bytes becomes 112, with 100
// in the length field; the CRC covers neither itself nor the tag and length.
std::vector<uint8_t> withStateCheck(const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> checked;
  checked.reserve(bytes.size() + STATE_CHECK_BYTES);
  checked.insert(checked.end(), bytes.begin(), bytes.end());
  StateWriter out(checked);
  out.bytes(STATE_CHECK_TAG, sizeof STATE_CHECK_TAG);
  out.u32(static_cast<uint32_t>(bytes.size()));
  out.u32(wozCrc32(bytes.data(), bytes.size()));
  return checked;
}

// Shortens the vector only when the answer is Whole. Unchecked and Damaged leave it as it was, so
// a damaged state still carries its 12 bytes at the end.
StateCheck takeStateCheck(std::vector<uint8_t>& bytes) {
  if (bytes.size() < STATE_CHECK_BYTES) return StateCheck::Unchecked;
  const size_t covered = bytes.size() - STATE_CHECK_BYTES;
  const uint8_t* check = bytes.data() + covered;
  if (std::memcmp(check, STATE_CHECK_TAG, sizeof STATE_CHECK_TAG) != 0) return StateCheck::Unchecked;
  if (loadLE32(check + 4) != covered || loadLE32(check + 8) != wozCrc32(bytes.data(), covered))
    return StateCheck::Damaged;
  bytes.resize(covered);
  return StateCheck::Whole;
}

// Splits the source into 140 by 96 boxes and averages each. A frame 280 wide gives boxes 2 pixels
// wide; one 70 wide gives each source column to two output columns. Without a usable frame the
// result is a full-sized buffer of zeros, alpha included.
std::vector<uint8_t> makeThumbnail(const uint8_t* pixels, int width, int height) {
  std::vector<uint8_t> out(THUMBNAIL_BYTES, 0);
  if (pixels == nullptr || width <= 0 || height <= 0) return out;
  const int64_t w = width, h = height;
  for (int i = 0; i < THUMBNAIL_HEIGHT; ++i) {
    const int64_t y0 = i * h / THUMBNAIL_HEIGHT;
    // A source lower than the thumbnail would give empty boxes: with h = 48 and i = 0 both ends
    // come to 0. Taking at least one row keeps the count below from being zero, and y0 + 1 never
    // passes h because i stays under 96.
    const int64_t y1 = std::max((i + 1) * h / THUMBNAIL_HEIGHT, y0 + 1);
    for (int j = 0; j < THUMBNAIL_WIDTH; ++j) {
      const int64_t x0 = j * w / THUMBNAIL_WIDTH;
      const int64_t x1 = std::max((j + 1) * w / THUMBNAIL_WIDTH, x0 + 1);
      uint64_t sum[3] = {0, 0, 0};
      for (int64_t y = y0; y < y1; ++y) {
        const uint8_t* row = pixels + static_cast<size_t>(y * w * 4);
        for (int64_t x = x0; x < x1; ++x)
          for (int c = 0; c < 3; ++c) sum[c] += row[x * 4 + c];
      }
      const uint64_t count = static_cast<uint64_t>((y1 - y0) * (x1 - x0));
      uint8_t* o = out.data() + static_cast<size_t>(i) * THUMBNAIL_WIDTH * 4 + static_cast<size_t>(j) * 4;
      for (int c = 0; c < 3; ++c) o[c] = static_cast<uint8_t>(sum[c] / count);
      o[3] = 255;
    }
  }
  return out;
}

StateStore::StateStore(std::string d) : dir(std::move(d)) {
  std::error_code ignored;
  fs::create_directories(dir, ignored);
}

std::string StateStore::path(const std::string& key, const char* suffix) const {
  return (fs::path(dir) / (key + suffix)).string();
}

// The state goes first, so if it cannot be written the old siblings stay untouched. Failures of
// the picture and the names are not reported. The facts go last and their result is returned, so
// false may also mean that the state was replaced but its facts were not.
bool StateStore::save(const std::string& key, const std::string& machine, const std::vector<uint8_t>& bytes,
                      const std::vector<uint8_t>& thumbnail, int* error, const std::string& symbols,
                      const std::string& names) const {
  // The folder, made when the store was, may have been removed since or
  // never have been made: made now, or why not is the failure.
  std::error_code unmade;
  fs::create_directories(dir, unmade);
  if (unmade) {
    if (error != nullptr) *error = unmade.value();
    return false;
  }
  if (!writeBytes(path(key, ".a2state"), withStateCheck(bytes), error)) return false;
  writeBytes(path(key, ".thumb"), thumbnail);
  // A state saved over one that kept names keeps none of them unless it has its own.
  if (names.empty() || symbols.empty()) {
    std::error_code ignored;
    fs::remove(path(key, ".names"), ignored);
  } else {
    writeBytes(path(key, ".names"), std::vector<uint8_t>(names.begin(), names.end()));
  }
  const int64_t now =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count() /
      1000;
  std::string facts = "machine=" + machine + "\nsavedAt=" + std::to_string(now) + "\n";
  if (!symbols.empty()) facts += "symbols=" + symbols + "\n";
  return writeFile(path(key, ".meta"), reinterpret_cast<const uint8_t*>(facts.data()), facts.size(), error);
}

// Only a missing state gives nullopt. Without readable facts the record keeps its defaults: an
// empty machine and savedAt 0.
std::optional<StateRecord> StateStore::info(const std::string& key) const {
  if (!exists(path(key, ".a2state"))) return std::nullopt;
  StateRecord record;
  record.key = key;
  if (auto meta = readFile(path(key, ".meta"), LARGEST_FACTS)) {
    const std::string text(meta->begin(), meta->end());
    size_t start = 0;
    // Using <= also takes in a last line with no newline: end becomes text.size(), and start = end
    // + 1 then stops the loop.
    while (start <= text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(start, end - start);
      if (line.rfind("machine=", 0) == 0) {
        record.machine = line.substr(8);
      } else if (line.rfind("savedAt=", 0) == 0) {
        const std::string rest = line.substr(8);
        char* stop = nullptr;
        errno = 0;
        const long long value = std::strtoll(rest.c_str(), &stop, 10);
        // Without any digits stop stays at the beginning, and a number out of range sets ERANGE;
        // both leave savedAt at 0.
        if (stop != rest.c_str() && errno != ERANGE) record.savedAt = value;
      } else if (line.rfind("symbols=", 0) == 0) {
        record.symbols = line.substr(8);
      }
      start = end + 1;
    }
  }
  // A picture of any other size is dropped, so record.thumbnail is either empty or exactly
  // THUMBNAIL_BYTES long.
  if (auto thumb = readFile(path(key, ".thumb"), THUMBNAIL_BYTES); thumb && thumb->size() == THUMBNAIL_BYTES)
    record.thumbnail = std::move(*thumb);
  return record;
}

std::string StateStore::names(const std::string& key) const {
  const auto bytes = readFile(path(key, ".names"), LARGEST_NAMES);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// An unreadable file also reports Unchecked, so the caller has to look at the returned optional
// before the check.
std::optional<std::vector<uint8_t>> StateStore::load(const std::string& key, StateCheck* check) const {
  std::optional<std::vector<uint8_t>> bytes = readFile(path(key, ".a2state"), LARGEST_STATE_BYTES);
  const StateCheck found = bytes ? takeStateCheck(*bytes) : StateCheck::Unchecked;
  if (check != nullptr) *check = found;
  return bytes;
}

void StateStore::clear(const std::string& key) const {
  std::error_code ignored;
  for (const char* suffix : SUFFIXES) fs::remove(path(key, suffix), ignored);
}

bool StateStore::copy(const std::string& from, const std::string& to) const {
  if (!exists(path(from, ".a2state"))) return false;
  // Each file is written beside its target and renamed over it, so the target
  // keeps its previous copy until the new one is whole.
  bool ok = true;
  for (const char* suffix : SUFFIXES) {
    const std::string target = path(to, suffix);
    // A sibling the source lacks is removed from the target too; otherwise the copied state would
    // sit beside the names or picture of the one it replaced.
    if (!exists(path(from, suffix))) {
      std::error_code ignored;
      fs::remove(target, ignored);
      continue;
    }
    const auto bytes = readFile(path(from, suffix), largestOf(suffix));
    if (!bytes || !writeBytes(target, *bytes)) ok = false;
  }
  return ok;
}

void StateStore::removeStaleTemporaries() const {
  std::error_code error;
  for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    const std::string owner = temporaryOwner(it->path().filename().string());
    for (const std::string suffix : SUFFIXES) {
      // The owner must have at least one character before the suffix, so a bare ".meta" is not
      // matched.
      if (owner.size() > suffix.size() && owner.compare(owner.size() - suffix.size(), suffix.size(), suffix) == 0) {
        removeStaleTemporary((fs::path(dir) / owner).string());
        break;
      }
    }
  }
}

bool mayResume(const StateRecord& record, const std::string& machine, const std::vector<std::string>& paths) {
  if (record.machine != machine) return false;
  for (const std::string& p : paths) {
    struct stat info {};
    // An image that cannot be examined, such as one since deleted, does not stand in the way of
    // resuming.
    if (::stat(p.c_str(), &info) != 0) continue;
    const int64_t modified = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
    // Equal times pass: with savedAt 5250, an image modified at 5 s and 250,000,000 ns (5250) is
    // accepted and one at 5251 refuses the resume.
    if (record.savedAt < modified) return false;
  }
  return true;
}

}  // namespace k7m::native
