/*
 * Keeps what is in each drive, and what was in it lately, as small files in one folder per drive
 * kind, and separately reads the entries of a library listing. An inserted image is either a path
 * to the user's file or a copy of the bytes, and the name file marks that there is one at all.
 * saveInserted wipes the lock, stamp and write error of the disk before, so those are saved after
 * it. The recent list is one text file: recent() reads and sorts it, addRecent changes the result
 * and writeIndex rewrites it whole.
 */
#include "app/media/media_store.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <filesystem>
#include <set>

#include "app/platform/file_helpers.h"

namespace k7m::native {

namespace fs = std::filesystem;

namespace {

// Wall-clock time, whole milliseconds by integer division: 1999 microseconds give 1. It orders the
// recent list, so a clock set back can place a new entry behind older ones at the next read.
int64_t nowMillis() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
             .count() /
         1000;
}

// The error_code form keeps a failed removal from throwing. A file that is not there is no error,
// so callers need not check first.
void removeQuietly(const std::string& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

// The name and path files hold one short line; the list at most ten.
constexpr uint64_t LARGEST_TEXT_FILE = 64 * 1024;
constexpr uint64_t LARGEST_LIST = 1024 * 1024;

// A file that cannot be read gives the same empty string as an empty one; callers take both as
// nothing kept.
std::string textOf(const std::string& path, uint64_t largest) {
  const auto bytes = readFile(path, largest);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

std::string firstLine(const std::string& path) {
  std::string text = textOf(path, LARGEST_TEXT_FILE);
  const size_t end = text.find('\n');
  if (end != std::string::npos) text.resize(end);
  return text;
}

// Drops the result of the write. Where a failure has to stop the work, as with image bytes, the
// callers use writeFile directly.
void writeText(const std::string& path, const std::string& text) {
  writeFile(path, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// The list file has one entry per line and TAB between fields: a name
// carries neither, so control characters become blanks.
std::string lineSafeName(const std::string& name) {
  // Only tab, line feed and carriage return are replaced, one blank for each: "A\tB" becomes "A
  // B". The length stays the same.
  std::string safe = name;
  for (char& c : safe)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return safe;
}

// "device inode size modified", as saveStamp writes it.
std::optional<FileStamp> parseStamp(const std::string& line) {
  FileStamp stamp;
  unsigned long long device = 0, inode = 0, size = 0;
  long long modified = 0;
  char rest = 0;
  // The trailing %c catches leftovers: "1 2 3 4" converts four fields and passes, "1 2 3 4x"
  // converts five and "1 2 3" three, and both are refused. The locals have exactly the types the
  // format needs, whatever the widths in FileStamp.
  if (std::sscanf(line.c_str(), "%llu %llu %llu %lld%c", &device, &inode, &size, &modified, &rest) != 4)
    return std::nullopt;
  stamp.device = device;
  stamp.inode = inode;
  stamp.size = size;
  stamp.modifiedNs = modified;
  return stamp;
}

// For paths and file names, which cannot be mended like a shown name: with a character changed
// they would name another file.
bool holdsLineBreak(const std::string& text) { return text.find_first_of("\n\r") != std::string::npos; }

// Reads the leading number and ignores what follows, so "12x" gives 12, while "x" or an empty
// field fails. `value` is left alone on failure. loadInserted uses it for the write error too.
bool parseTime(const std::string& field, int64_t& value) {
  const char* start = field.c_str();
  char* end = nullptr;
  // strtoll does not reset errno on success, so an old ERANGE would otherwise make a good number
  // look out of range.
  errno = 0;
  const long long parsed = std::strtoll(start, &end, 10);
  if (end == start || errno == ERANGE) return false;
  value = parsed;
  return true;
}

// Has to agree with isStoredCopyName, or the store would not recognise its own copies. Unit 0 and
// hash 0x1a2b give "unit-0-recent-00001a2b.img"; the buffer holds eight digits and the terminator.
std::string storedName(int unit, uint32_t hash) {
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", hash);
  return "unit-" + std::to_string(unit) + "-recent-" + hex + ".img";
}

}  // namespace

// Creates root as well when it is missing. A failure is not reported here; it shows later as reads
// that find nothing and writes that fail.
MediaStore::MediaStore(std::string r, std::string k, uint64_t largest)
    : root(std::move(r)), kind(std::move(k)), largestImage(largest) {
  std::error_code ignored;
  fs::create_directories(folder(), ignored);
}

std::string MediaStore::folder() const { return (fs::path(root) / kind).string(); }

std::string MediaStore::unitPath(int unit, const std::string& suffix) const {
  return (fs::path(root) / kind / ("unit-" + std::to_string(unit) + suffix)).string();
}

std::string MediaStore::indexPath(int unit) const { return unitPath(unit, "-recent.txt"); }

// The exact length is checked first, so the later indexing stays inside the string. For unit 0 the
// prefix has 14 characters, the whole name 26, and the digits stand at positions 14 to 21. As only
// digits and a to f may vary, a matching name cannot contain a folder separator.
bool MediaStore::isStoredCopyName(int unit, const std::string& file) {
  const std::string prefix = "unit-" + std::to_string(unit) + "-recent-";
  if (file.size() != prefix.size() + 8 + 4 || file.compare(0, prefix.size(), prefix) != 0) return false;
  if (file.compare(file.size() - 4, 4, ".img") != 0) return false;
  for (size_t i = prefix.size(); i < prefix.size() + 8; ++i) {
    const char c = file[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

void MediaStore::removeStoredCopy(int unit, const std::string& file) const {
  // Only the store's own copies are ever deleted, whatever the list says.
  if (!isStoredCopyName(unit, file)) return;
  removeQuietly((fs::path(folder()) / file).string());
}

void MediaStore::saveInserted(int unit, const std::string& name, const std::vector<uint8_t>& bytes,
                              const std::string& path) {
  // These three describe the previous disk and would otherwise be taken for the new one's.
  removeQuietly(unitPath(unit, ".lck"));
  removeQuietly(unitPath(unit, ".stm"));
  removeQuietly(unitPath(unit, ".wfl"));
  // With a path only the path is kept and `bytes` goes unused: the user's file remains the one
  // copy. Without one, the old path file has to go, because loadInserted prefers a path to a
  // stored image.
  if (!path.empty()) {
    removeQuietly(unitPath(unit, ".img"));
    writeText(unitPath(unit, ".pat"), path);
  } else {
    removeQuietly(unitPath(unit, ".pat"));
    const std::string image = unitPath(unit, ".img");
    if (!writeFile(image, bytes.data(), bytes.size())) return;
  }
  // Written last: when the image could not be written, the return above keeps the new name from
  // being put on older bytes.
  writeText(unitPath(unit, ".nam"), lineSafeName(name));
}

// Gives nothing when no name is kept. A disk with a path comes back even if its file is gone,
// marked missing, while a stored image that is gone or empty gives nothing.
std::optional<StoredImage> MediaStore::loadInserted(int unit) const {
  const std::string name = firstLine(unitPath(unit, ".nam"));
  if (name.empty()) return std::nullopt;
  // A path an earlier version kept as it was named is taken whole now.
  const std::string path = wholePath(firstLine(unitPath(unit, ".pat")));
  std::error_code ignored;
  const bool locked = fs::exists(unitPath(unit, ".lck"), ignored);
  if (!path.empty()) {
    // `stamp` is taken with this read, `left` is the one saved earlier; the caller can compare
    // them to see whether the file changed in between.
    FileStamp stamp;
    auto bytes = readFile(path, largestImage, &stamp);
    const std::optional<FileStamp> left = parseStamp(firstLine(unitPath(unit, ".stm")));
    // The name, path and lock survive an unreadable or empty file, so the drive can still say
    // which disk it lacks.
    if (!bytes || bytes->empty()) return StoredImage{name, {}, path, true, {}, locked, left};
    int64_t error = 0;
    // No file, no number, or one outside 0 to 4095 all mean no error: "13" gives 13, "5000" gives
    // 0. The range also keeps the cast to int exact.
    if (!parseTime(firstLine(unitPath(unit, ".wfl")), error) || error < 0 || error > 4095) error = 0;
    return StoredImage{name, std::move(*bytes), path, false, stamp, locked, left, static_cast<int>(error)};
  }
  auto bytes = readFile(unitPath(unit, ".img"), largestImage);
  if (!bytes || bytes->empty()) return std::nullopt;
  return StoredImage{name, std::move(*bytes), "", false, {}, locked};
}

// Takes away the inserted image's files only. The recent list and its stored copies stay, as does
// the user's own file at the path.
void MediaStore::clearInserted(int unit) {
  removeQuietly(unitPath(unit, ".img"));
  removeQuietly(unitPath(unit, ".pat"));
  removeQuietly(unitPath(unit, ".nam"));
  removeQuietly(unitPath(unit, ".lck"));
  removeQuietly(unitPath(unit, ".stm"));
  removeQuietly(unitPath(unit, ".wfl"));
}

void MediaStore::saveWriteError(int unit, int error) {
  if (error != 0)
    writeText(unitPath(unit, ".wfl"), std::to_string(error));
  else
    removeQuietly(unitPath(unit, ".wfl"));
}

void MediaStore::saveStamp(int unit, const FileStamp& stamp) {
  writeText(unitPath(unit, ".stm"), std::to_string(stamp.device) + " " + std::to_string(stamp.inode) + " " +
                                        std::to_string(stamp.size) + " " + std::to_string(stamp.modifiedNs));
}

// The file's presence is what counts; loadInserted does not read the word in it.
void MediaStore::saveLocked(int unit, bool locked) {
  if (locked)
    writeText(unitPath(unit, ".lck"), "locked");
  else
    removeQuietly(unitPath(unit, ".lck"));
}

// A line is time, stored file, name and path with tabs between; the path may be absent. Lines that
// do not fit are skipped one by one, so a damaged line does not cost the rest of the list.
std::vector<RecentEntry> MediaStore::recent(int unit) const {
  std::vector<RecentEntry> entries;
  const std::string text = textOf(indexPath(unit), LARGEST_LIST);
  // A list written by this store has at most ten lines; a longer one is read
  // no further than a generous bound.
  size_t lines = 0;
  for (size_t start = 0; start < text.size() && lines++ < 1000;) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    const size_t a = line.find('\t');
    if (a == std::string::npos) continue;
    const size_t b = line.find('\t', a + 1);
    if (b == std::string::npos) continue;
    // The path is the last field and runs to the line's end, so it may hold tabs itself. In
    // "5\t\tGame\t/d/a.dsk" the tabs are at 1, 2 and 7: the file is empty, the name is the four
    // characters from 3, and the path starts at 8.
    const size_t c = line.find('\t', b + 1);
    RecentEntry entry;
    if (!parseTime(line.substr(0, a), entry.time)) continue;
    entry.file = line.substr(a + 1, b - a - 1);
    entry.name = c == std::string::npos ? line.substr(b + 1) : line.substr(b + 1, c - b - 1);
    entry.path = c == std::string::npos ? std::string() : wholePath(line.substr(c + 1));
    // Entries with a path are listed without looking for the file, which may be on a volume that
    // is away for now. Stored copies have to exist.
    if (!entry.path.empty()) {
      entries.push_back(std::move(entry));
      continue;
    }
    if (!isStoredCopyName(unit, entry.file)) continue;
    std::error_code error;
    if (!fs::exists(fs::path(folder()) / entry.file, error)) continue;
    entries.push_back(std::move(entry));
  }
  // Newest first. Being stable, the sort leaves entries of the same millisecond in file order,
  // where addRecent put the newer one in front.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const RecentEntry& x, const RecentEntry& y) { return x.time > y.time; });
  return entries;
}

void MediaStore::writeIndex(int unit, const std::vector<RecentEntry>& entries) const {
  std::string text;
  for (const RecentEntry& e : entries) {
    // An entry the format cannot carry is left out. A tab in the path is allowed, as that field is
    // read to the line's end.
    if (holdsLineBreak(e.path) || holdsLineBreak(e.file) || e.file.find('\t') != std::string::npos) continue;
    text += std::to_string(e.time) + "\t" + e.file + "\t" + lineSafeName(e.name) + "\t" + e.path + "\n";
  }
  writeFile(indexPath(unit), reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

void MediaStore::addRecent(int unit, const std::string& name, const std::vector<uint8_t>& bytes,
                           const std::string& path) {
  // A path with a line break cannot stand in the list.
  if (holdsLineBreak(path)) return;
  // The list holds names in this form, so the comparison below needs it too: a name with a tab
  // would otherwise not match its own earlier entry.
  const std::string shownName = lineSafeName(name);
  std::vector<RecentEntry> list = recent(unit);
  std::vector<RecentEntry> kept;
  std::vector<std::string> dropped;
  for (RecentEntry& e : list) {
    // An entry with a path is the same disk when the path is equal, whatever its name. Stored
    // copies are matched by name, and only against entries without a path.
    const bool duplicate = path.empty() ? (e.path.empty() && e.name == shownName) : e.path == path;
    if (duplicate) {
      if (!e.file.empty()) dropped.push_back(e.file);
    } else {
      kept.push_back(std::move(e));
    }
  }
  // Copies still named by a kept entry. A dropped entry may share its copy with one of them, and
  // that file must then stay.
  std::set<std::string> inUse;
  for (const RecentEntry& e : kept)
    if (!e.file.empty()) inUse.insert(e.file);
  for (const std::string& file : dropped)
    if (!inUse.count(file)) removeStoredCopy(unit, file);

  RecentEntry entry{shownName, "", path, nowMillis()};
  if (path.empty()) {
    // Two names whose hashes collide must not share one copy: the next free
    // name after the hash is taken.
    uint32_t hash = fingerprint(reinterpret_cast<const uint8_t*>(shownName.data()), shownName.size());
    while (inUse.count(storedName(unit, hash))) ++hash;
    // Counting up wraps from ffffffff to 0 and so stays within eight digits; it ends because the
    // list names far fewer copies than there are hashes.
    entry.file = storedName(unit, hash);
    const std::string copy = (fs::path(folder()) / entry.file).string();
    // Returns before the index is rewritten, so the list does not name a copy that failed to be
    // written.
    if (!writeFile(copy, bytes.data(), bytes.size())) return;
  }
  kept.insert(kept.begin(), std::move(entry));
  // The list is newest first, so the oldest entries go from the back, each with its stored copy.
  // With ten kept and one added, one goes; a longer file can lose more.
  while (kept.size() > RECENT_LIMIT) {
    if (!kept.back().file.empty()) removeStoredCopy(unit, kept.back().file);
    kept.pop_back();
  }
  writeIndex(unit, kept);
}

std::optional<StoredImage> MediaStore::loadRecent(int unit, const RecentEntry& entry) const {
  if (!entry.path.empty()) {
    FileStamp stamp;
    auto bytes = readFile(entry.path, largestImage, &stamp);
    if (!bytes || bytes->empty()) return std::nullopt;
    return StoredImage{entry.name, std::move(*bytes), entry.path, false, stamp};
  }
  // The name is about to be joined to the folder, so anything not shaped like this unit's copy is
  // refused, whatever entry the caller passes.
  if (!isStoredCopyName(unit, entry.file)) return std::nullopt;
  auto bytes = readFile((fs::path(folder()) / entry.file).string(), largestImage);
  if (!bytes) return std::nullopt;
  return StoredImage{entry.name, std::move(*bytes), "", false, {}};
}

// The list is read before its file is removed, as it is what tells which copies to delete. Disks
// remembered by path keep their files.
void MediaStore::clearRecent(int unit) {
  for (const RecentEntry& e : recent(unit))
    if (!e.file.empty()) removeStoredCopy(unit, e.file);
  removeQuietly(indexPath(unit));
}

void MediaStore::removeStaleTemporaries() const {
  // Only in the store's own folder: beside a disk's own file a name of the
  // temporaries' shape may be the user's.
  for (int unit = 0; unit < 2; ++unit)
    for (const char* suffix : {".nam", ".pat", ".img", ".lck", "-recent.txt"})
      removeStaleTemporary(unitPath(unit, suffix));
  // Stored copies, whether or not a list still names them.
  std::error_code error;
  // With the error_code forms, a folder that cannot be opened or read further ends the loop
  // instead of throwing.
  for (fs::directory_iterator it(folder(), error), end; !error && it != end; it.increment(error)) {
    const std::string copy = temporaryOwner(it->path().filename().string());
    if (!copy.empty() && (isStoredCopyName(0, copy) || isStoredCopyName(1, copy)))
      removeStaleTemporary((fs::path(folder()) / copy).string());
  }
}

// Both separators are refused on every system. A zero character is refused too, because C file
// calls would end the name there.
bool isLibraryFileName(const std::string& file) {
  if (file.empty() || file == "." || file == "..") return false;
  return file.find_first_of("/\\") == std::string::npos && file.find('\0') == std::string::npos;
}

namespace {

bool isWordCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// One member `"key" : "value"` starting at `at`, a quote: the value runs to
// the next quote not taken by a backslash, which may escape any character but
// a line break. On success `at` moves past the closing quote.
bool readMember(const std::string& body, size_t& at, std::string& key, std::string& value) {
  // `at` moves only on success. `key` may already be overwritten when the member turns out not to
  // fit, so it counts only after true is returned.
  size_t i = at + 1;
  const size_t keyStart = i;
  while (i < body.size() && isWordCharacter(body[i])) ++i;
  if (i == keyStart || i >= body.size() || body[i] != '"') return false;
  key.assign(body, keyStart, i - keyStart);
  ++i;
  while (i < body.size() && isBlank(body[i])) ++i;
  if (i >= body.size() || body[i] != ':') return false;
  ++i;
  while (i < body.size() && isBlank(body[i])) ++i;
  if (i >= body.size() || body[i] != '"') return false;
  // The value is copied as written, with its backslashes: escapes are stepped over to find the
  // closing quote, not decoded.
  const size_t valueStart = ++i;
  while (i < body.size() && body[i] != '"') {
    if (body[i] == '\\') {
      if (i + 1 >= body.size() || body[i + 1] == '\n' || body[i + 1] == '\r') return false;
      ++i;
    }
    ++i;
  }
  if (i >= body.size()) return false;
  value.assign(body, valueStart, i - valueStart);
  at = i + 1;
  return true;
}

}  // namespace

// A plain scan rather than a regular expression: the library's text may hold
// values of any length, and matching one must not cost stack per character.
std::vector<LibraryEntry> parseLibrary(const std::string& text) {
  std::vector<LibraryEntry> entries;
  size_t from = 0;
  for (;;) {
    // The next innermost object: an opening brace whose next brace closes it.
    const size_t open = text.find('{', from);
    if (open == std::string::npos) break;
    const size_t next = text.find_first_of("{}", open + 1);
    if (next == std::string::npos) break;
    // An outer object is passed over in favour of the one inside it. In "{x{y}}" the first brace
    // is followed by another at 2, so the search restarts there and finds "{y}". `from` grows on
    // each pass, so the loop ends.
    if (text[next] == '{') {
      from = next;
      continue;
    }
    from = next + 1;
    const std::string body = text.substr(open, next + 1 - open);
    LibraryEntry entry;
    std::string key, value;
    for (size_t at = body.find('"'); at != std::string::npos; at = body.find('"', at)) {
      if (!readMember(body, at, key, value)) {
        // Steps past this quote and tries the next, so members without a string value are passed
        // over. In "size": 5, "name": "A" both quotes of size fail, then name is read.
        ++at;
        continue;
      }
      if (key == "id") entry.id = value;
      else if (key == "name") entry.name = value;
      else if (key == "file") entry.file = value;
      else if (key == "type") entry.type = value;
      else if (key == "description") entry.description = value;
    }
    // The name, file and type are required; an entry may lack an id or description. Of a repeated
    // key the last value counts.
    if (entry.name.empty() || entry.file.empty() || entry.type.empty()) continue;
    // The panels read the entry's file from the library's folder: a name that
    // reaches elsewhere is refused.
    if (!isLibraryFileName(entry.file)) continue;
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace k7m::native
