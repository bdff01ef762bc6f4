#include "app/platform/settings_file.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <sys/stat.h>

#include "app/platform/file_helpers.h"

namespace k7m::native {

namespace {

// Dear ImGui's layout and the program's sections are a few kilobytes.
constexpr uint64_t LARGEST_SETTINGS_FILE = 16ull * 1024 * 1024;

// While text waits for its time, the writer looks at the clock at least this
// often: a clock of a test's own moves without telling it.
constexpr double LONGEST_NAP = 0.25;

bool absent(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) != 0 && errno == ENOENT;
}

bool isText(std::string_view line) {
  return std::none_of(line.begin(), line.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\t') || byte == 0x7F;
  });
}

bool isKeyCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '_' || c == '-';
}

// "key=value", the key a word of letters, digits, dots, underscores and dashes.
bool isKeyLine(std::string_view line) {
  const size_t equals = line.find('=');
  return equals != 0 && equals != std::string_view::npos &&
         std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(equals), isKeyCharacter);
}

// The type of a "[type][name]" line, as Dear ImGui reads it; empty when the
// line is not one.
std::string_view sectionType(std::string_view line) {
  if (line.size() < 2 || line.front() != '[' || line.back() != ']') return {};
  const std::string_view inside = line.substr(1, line.size() - 2);
  const size_t typeEnd = inside.find(']');
  if (typeEnd == std::string_view::npos || inside.find('[', typeEnd + 1) == std::string_view::npos) return {};
  return inside.substr(0, typeEnd);
}

// Whether Dear ImGui's section of this type takes the line.
bool takenIn(std::string_view type, std::string_view line) {
  if (type == "Docking") {
    const size_t start = line.find_first_not_of(' ');
    const std::string_view node = start == std::string_view::npos ? std::string_view() : line.substr(start);
    return node.starts_with("DockSpace") || node.starts_with("DockNode");
  }
  if (type == "Table" && line.starts_with("Column ")) return true;
  return isKeyLine(line);
}

}  // namespace

size_t firstDamagedSettingsLine(std::string_view text) {
  std::string_view type;
  bool inSection = false;
  size_t number = 0;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    ++number;
    start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    if (!isText(line)) return number;
    if (line.find_first_not_of(" \t") == std::string_view::npos || line.front() == ';') continue;
    if (line.front() == '[') {
      type = sectionType(line);
      if (type.empty()) return number;
      inSection = true;
      continue;
    }
    if (!inSection || !takenIn(type, line)) return number;
  }
  return 0;
}

SettingsFile::SettingsFile(std::string path)
    : file(std::move(path)), clock([] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
      }) {}

SettingsFile::~SettingsFile() {
  {
    const std::lock_guard<std::mutex> held(lock);
    stop = true;
    wake.notify_all();
  }
  if (writer.joinable()) writer.join();
}

void SettingsFile::setClock(std::function<double()> steady) {
  const std::lock_guard<std::mutex> held(lock);
  clock = std::move(steady);
}

bool SettingsFile::load() {
  keepAsItIs = false;
  damaged = 0;
  copy.clear();
  const auto bytes = readFile(file, LARGEST_SETTINGS_FILE);
  if (!bytes) {
    keepAsItIs = !absent(file);
    return !keepAsItIs;
  }
  if (bytes->empty()) return true;
  const char* text = reinterpret_cast<const char*>(bytes->data());
  damaged = firstDamagedSettingsLine(std::string_view(text, bytes->size()));
  if (damaged != 0) {
    copy = keepAside(*bytes);
    keepAsItIs = copy.empty();
  }
  ImGui::LoadIniSettingsFromMemory(text, bytes->size());
  // What could be taken goes over the damaged file soon, so that the next
  // start reads a whole one; the damaged one is kept aside.
  if (damaged != 0 && !keepAsItIs) ImGui::MarkIniSettingsDirty();
  return true;
}

std::string SettingsFile::keepAside(const std::vector<uint8_t>& bytes) const {
  const size_t slash = file.find_last_of('/');
  const size_t dot = file.find_last_of('.');
  const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
  const std::string stem = hasExtension ? file.substr(0, dot) : file;
  const std::string extension = hasExtension ? file.substr(dot) : std::string();
  for (int n = 1; n <= 99; ++n) {
    std::string name = stem;
    name += "-damaged";
    if (n > 1) name.append(1, '-').append(std::to_string(n));
    name += extension;
    if (absent(name)) return writeFile(name, bytes.data(), bytes.size()) ? name : std::string();
    // Kept at an earlier start that ended before the settings were written.
    if (readFile(name, LARGEST_SETTINGS_FILE) == bytes) return name;
  }
  return {};
}

bool SettingsFile::save() {
  if (keepAsItIs) return false;
  size_t size = 0;
  const char* text = ImGui::SaveIniSettingsToMemory(&size);
  std::string taken(text, size);
  const double rate = ImGui::GetIO().IniSavingRate;
  std::unique_lock<std::mutex> held(lock);
  ++savesWaiting;
  idle.wait(held, [this] { return !writing; });
  --savesWaiting;
  // What waits is older than this, and what the writer did is told by this.
  next = std::move(taken);
  written.reset();
  pause = rate;
  if (writeNext(held)) return true;
  wakeWriter();
  return false;
}

bool SettingsFile::saveWaiting() {
  const std::lock_guard<std::mutex> held(lock);
  return savesWaiting > 0 && writing;
}

void SettingsFile::catchChange() {
  ImGuiContext& g = *GImGui;
  // Dear ImGui's mark, or its delay run out before a pass could see the mark.
  if (g.SettingsDirtyTimer <= 0.0f && !g.IO.WantSaveIniSettings) return;
  g.IO.WantSaveIniSettings = false;
  g.SettingsDirtyTimer = 0.0f;
  if (keepAsItIs) return;
  size_t size = 0;
  const char* text = ImGui::SaveIniSettingsToMemory(&size);
  std::string taken(text, size);
  const std::lock_guard<std::mutex> held(lock);
  // The pause runs from the first change not yet written, as Dear ImGui's.
  if (!next) {
    pause = g.IO.IniSavingRate;
    due = clock() + pause;
  }
  next = std::move(taken);
  wakeWriter();
}

void SettingsFile::wakeWriter() {
  if (!writer.joinable()) writer = std::thread([this] { runWriter(); });
  wake.notify_all();
}

std::optional<bool> SettingsFile::takeWritten() {
  const std::lock_guard<std::mutex> held(lock);
  std::optional<bool> result = written;
  written.reset();
  return result;
}

bool SettingsFile::writeNext(std::unique_lock<std::mutex>& held) {
  std::string text = std::move(*next);
  next.reset();
  writing = true;
  held.unlock();
  const bool done = writeFile(file, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  held.lock();
  writing = false;
  if (!done && !next) {
    next = std::move(text);
    due = clock() + pause;
  }
  idle.notify_all();
  return done;
}

void SettingsFile::runWriter() {
  std::unique_lock<std::mutex> held(lock);
  while (!stop) {
    if (!next) {
      wake.wait(held);
      continue;
    }
    const double left = due - clock();
    if (left <= 0.0) {
      written = writeNext(held);
      continue;
    }
    wake.wait_for(held, std::chrono::duration<double>(std::min(left, LONGEST_NAP)));
  }
}

}  // namespace k7m::native
