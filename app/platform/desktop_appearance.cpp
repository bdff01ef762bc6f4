/*
 * Works out whether the desktop prefers dark or light, and its accent colour, by running
 * command-line tools and parsing what they print. The parsers turn text into optionals,
 * decideAppearance ranks the answers, and askDesktop collects them. A background thread repeats
 * askDesktop and stores the result under a mutex, so callers of currentDesktopAppearance read a
 * stored copy and don't run the tools themselves.
 */
#include "app/platform/desktop_appearance.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <regex>
#include <thread>

#include "app/platform/host_services.h"

namespace k7m::native {

namespace {

// The text between the outermost pair of the answer's variant brackets.
std::string variantBody(const std::string& output) {
  const size_t open = output.find('<');
  const size_t close = output.rfind('>');
  if (open == std::string::npos || close == std::string::npos || close <= open) return {};
  // The number of variant layers differs between answers, so they are peeled until none is left:
  // "(<<uint32 1>>,)" is cut to "<<uint32 1>>", then "<uint32 1>", then "uint32 1".
  std::string body = output.substr(open, close - open + 1);
  while (body.size() >= 2 && body.front() == '<' && body.back() == '>') body = body.substr(1, body.size() - 2);
  return body;
}

std::optional<std::string> quoted(const std::string& output) {
  const size_t open = output.find('\'');
  if (open == std::string::npos) return std::nullopt;
  const size_t close = output.find('\'', open + 1);
  if (close == std::string::npos) return std::nullopt;
  return output.substr(open + 1, close - open - 1);
}

constexpr std::array<float, 3> rgb(int r, int g, int b) {
  return {static_cast<float>(r) / 255.0f, static_cast<float>(g) / 255.0f, static_cast<float>(b) / 255.0f};
}

}  // namespace

std::optional<bool> parsePortalColourScheme(const std::string& output) {
  static const std::regex value(R"(^\s*(?:uint32\s+)?(\d+)\s*$)");
  std::smatch match;
  const std::string body = variantBody(output);
  if (!std::regex_match(body, match, value)) return std::nullopt;
  // A number too large for the type saturates in strtoul, so it matches neither case below and
  // counts as no preference.
  const unsigned long scheme = std::strtoul(match[1].str().c_str(), nullptr, 10);
  if (scheme == 1) return true;
  if (scheme == 2) return false;
  return std::nullopt;
}

std::optional<std::array<float, 3>> parsePortalAccent(const std::string& output) {
  static const std::regex triple(R"(^\s*\(\s*([-+0-9.eE]+)\s*,\s*([-+0-9.eE]+)\s*,\s*([-+0-9.eE]+)\s*\)\s*$)");
  std::smatch match;
  const std::string body = variantBody(output);
  if (!std::regex_match(body, match, triple)) return std::nullopt;
  std::array<float, 3> colour{};
  for (int i = 0; i < 3; ++i) {
    const double v = std::strtod(match[i + 1].str().c_str(), nullptr);
    // One channel out of range discards the whole colour; nothing is clamped.
    if (!(v >= 0.0 && v <= 1.0)) return std::nullopt;
    colour[size_t(i)] = static_cast<float>(v);
  }
  return colour;
}

std::optional<bool> parseGnomeColourScheme(const std::string& output) {
  const std::optional<std::string> name = quoted(output);
  // An empty optional compares unequal to any string, so output without quotes falls through to
  // nullopt.
  if (name == "prefer-dark") return true;
  if (name == "prefer-light") return false;
  return std::nullopt;
}

std::optional<std::array<float, 3>> parseGnomeAccent(const std::string& output) {
  struct Named {
    const char* name;
    std::array<float, 3> colour;
  };
  static constexpr Named named[] = {
      {"blue", rgb(0x35, 0x84, 0xE4)},   {"teal", rgb(0x21, 0x90, 0xA4)},   {"green", rgb(0x3A, 0x94, 0x4A)},
      {"yellow", rgb(0xC8, 0x88, 0x00)}, {"orange", rgb(0xED, 0x5B, 0x00)}, {"red", rgb(0xE6, 0x2D, 0x42)},
      {"pink", rgb(0xD5, 0x61, 0x99)},   {"purple", rgb(0x91, 0x41, 0xAC)}, {"slate", rgb(0x6F, 0x83, 0x96)},
  };
  const std::optional<std::string> name = quoted(output);
  if (!name) return std::nullopt;
  for (const Named& n : named)
    if (*name == n.name) return n.colour;
  return std::nullopt;
}

// Never returns false: a name without a dark mark is no evidence that light is preferred.
std::optional<bool> gtkThemeIsDark(const char* theme) {
  if (theme == nullptr || *theme == '\0') return std::nullopt;
  const std::string name = theme;
  if (name.find(":dark") != std::string::npos || name.ends_with("-dark") || name.ends_with("-Dark")) return true;
  return std::nullopt;
}

// Scheme and accent fall back separately, so they may come from different sources. The tests ask
// whether a value is present, not what it is: a portal answer of light holds false and still ends
// the search.
DesktopAppearance decideAppearance(const DesktopAnswers& answers) {
  DesktopAppearance appearance;
  if (answers.portalColourScheme) appearance.dark = parsePortalColourScheme(*answers.portalColourScheme);
  if (!appearance.dark && answers.gnomeColourScheme)
    appearance.dark = parseGnomeColourScheme(*answers.gnomeColourScheme);
  if (!appearance.dark) appearance.dark = gtkThemeIsDark(answers.gtkTheme);
  if (answers.portalAccent) appearance.accent = parsePortalAccent(*answers.portalAccent);
  if (!appearance.accent && answers.gnomeAccent) appearance.accent = parseGnomeAccent(*answers.gnomeAccent);
  return appearance;
}

DesktopAppearance askDesktop() {
  const auto portal = [](const char* key) {
    return programOutput({"gdbus", "call", "--session", "--timeout", "1", "--dest", "org.freedesktop.portal.Desktop",
                          "--object-path", "/org/freedesktop/portal/desktop", "--method",
                          "org.freedesktop.portal.Settings.Read", "org.freedesktop.appearance", key});
  };
  DesktopAnswers answers;
  answers.gtkTheme = std::getenv("GTK_THEME");
  // Without a session bus there is no portal to ask.
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr) {
    answers.portalColourScheme = portal("color-scheme");
    answers.portalAccent = portal("accent-color");
  }
  // A first pass over what is known so far, so that a gsettings process is started only for a
  // value still missing. The final pass parses everything again with those answers added.
  const DesktopAppearance fromPortal = decideAppearance(answers);
  if (!fromPortal.dark) answers.gnomeColourScheme = programOutput({"gsettings", "get", "org.gnome.desktop.interface", "color-scheme"});
  if (!fromPortal.accent) answers.gnomeAccent = programOutput({"gsettings", "get", "org.gnome.desktop.interface", "accent-color"});
  return decideAppearance(answers);
}

namespace {

class Watcher {
 public:
  Watcher() : thread([this] { run(); }) {}
  // Joining waits for a reading in progress to finish, since stopping is looked at only between
  // readings.
  ~Watcher() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      // Set under the mutex so that the thread cannot check the flag, miss the notification and
      // then sleep its full interval.
      stopping = true;
    }
    wake.notify_all();
    thread.join();
  }

  // Once a reading exists the wait ends at once. If none arrives within 400 ms, the result has
  // both values empty, and a later call picks up the reading.
  DesktopAppearance latest() {
    std::unique_lock<std::mutex> lock(mutex);
    // The first frame waits a moment for the first reading.
    wake.wait_for(lock, std::chrono::milliseconds(400), [this] { return read || stopping; });
    return appearance;
  }

 private:
  void run() {
    for (;;) {
      // Runs without the lock, so slow tools never hold up latest().
      const DesktopAppearance now = askDesktop();
      std::unique_lock<std::mutex> lock(mutex);
      appearance = now;
      read = true;
      wake.notify_all();
      // The wait releases the mutex while sleeping. It returns true only when stopping, and a
      // plain timeout starts the next reading.
      if (wake.wait_for(lock, std::chrono::seconds(5), [this] { return stopping; })) return;
    }
  }

  std::mutex mutex;
  std::condition_variable wake;
  DesktopAppearance appearance;
  bool read = false;
  bool stopping = false;
  // Declared last because members are initialised in order: run() uses the mutex, condition
  // variable and flags as soon as the thread starts.
  std::thread thread;
};

}  // namespace

DesktopAppearance currentDesktopAppearance() {
  // Built on the first call, even if several threads make it together, and destroyed at normal
  // program exit, which stops and joins the thread.
  static Watcher watcher;
  return watcher.latest();
}

}  // namespace k7m::native
