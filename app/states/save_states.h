#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <imgui.h>

#include "app/platform/platform.h"
#include "app/states/state_store.h"
#include "app/ui/window_frame.h"
#include "core/machine_profile.h"

namespace k7m::native {

class Emulation;
}  // namespace k7m::native

namespace k7m::host {
class MachineHost;
}

namespace k7m::native {

// Save states: ten slots, an autosave per model, the last session, the
// state kept from quit to the next start, and ".a2state" files.
class SaveStates {
 public:
  struct Hooks {
    std::function<const MachineProfile*()> currentProfile;
    std::function<bool(MachineId)> switchMachine;
    std::function<void()> beforeLoad;
    std::function<void()> afterLoad;
    // What identifies the program's names imported now; empty when none.
    std::function<std::string()> symbols;
    // The names themselves, as a state keeps them.
    std::function<std::string()> names;
    // Puts a state's names back in place of those imported now, with the
    // machine that has just loaded it held: false when they could not be.
    std::function<bool(host::MachineHost& host, const std::string& names)> putNamesBack;
    // The machine runs the build a state was saved with, not the one
    // imported since; `label` names the state.
    std::function<void(const std::string& label)> earlierBuild;
  };

  struct Row {
    std::optional<StateRecord> record;
    uint64_t texture = 0;
  };

  struct Flash {
    std::string text;
    double start = 0.0;
  };

  SaveStates(Emulation& emulation, Platform& platform, std::string dir, Hooks hooks);
  ~SaveStates();
  SaveStates(const SaveStates&) = delete;
  SaveStates& operator=(const SaveStates&) = delete;

  // The model the state kept at quit was made on, when it can be built: the
  // start builds that model, so the session comes back whichever model was
  // chosen after it (a switch before a crash).
  const MachineProfile* resumeProfile() const;
  // Not loaded, the state stays until a newer one replaces it.
  bool resumeLastSession(const std::vector<std::string>& paths);
  // At a start that opens files instead: the state kept at quit is not
  // loaded but becomes its model's autosave, so nothing of it is lost.
  void keepResumeAsAutosave();
  void update(double now);
  void draw(bool* open);
  bool loadFile(const std::string& path);
  // Both false only when a state was due and could not be written.
  bool autosaveNow(bool background);
  bool rememberForNextLaunch();

  bool saveTo(const std::string& key, bool background);
  // `symbols` is what identified the names the state was saved with, where
  // its store kept that.
  bool loadBytes(const std::vector<uint8_t>& bytes, const std::string& label, const std::string& symbols = {},
                 const std::string& names = {});
  bool loadStored(const std::string& key, const std::string& label);
  bool importNow(const std::vector<uint8_t>& bytes, const std::string& label);
  void exportRecord(const std::string& key, const std::string& suggestedName);
  void flash(const std::string& key, const std::string& text);
  void refresh();
  void notice(const std::string& text);
  void error(const std::string& text);
  void finishBackgroundSave(bool wait);
  void releaseThumbnails();
  // The switch prompt's two answers.
  void switchAndLoad();
  void cancelSwitch();

  bool autosave = false;
  bool resumeOnLaunch = true;
  Emulation& emulation;
  Platform& platform;
  StateStore store;
  Hooks hooks;
  std::map<std::string, Row> rows;
  bool rowsDirty = true;
  bool wasOpen = false;
  double lastAutosave = 0.0;
  std::set<std::string> autosavedKeys;
  // The system's error number of the background write, 0 when it was written.
  std::future<int> backgroundSave;
  std::vector<uint8_t> pendingBytes;
  std::string pendingLabel;
  std::string pendingMachineName;
  int pendingMachine = -1;
  std::string loadingSymbols;
  std::string loadingNames;
  bool switchPromptPending = false;
  std::string noticeText;
  double noticeUntil = 0.0;
  std::map<std::string, Flash> flashes;
  std::string errorText;
  bool errorPending = false;
  // Why the last save of a state could not be written (the system's error
  // number), 0 when it was or failed for another reason.
  int writeError = 0;
  ui::DialogAnchor anchor;

  // The user-interface clock; Dear ImGui's time unless a test sets it.
  std::function<double()> clock;

 private:
  bool machinePowered() const;
  double now() const;
  void drawAutosave(float width);
  void drawSlot(int n, ImVec2 pos, ImVec2 size);
  void drawFileCard(ImVec2 pos, ImVec2 size);
  void drawScreen(const Row& row, ImVec2 pos, ImVec2 size);
  void drawFlash(const std::string& key, ImVec2 pos, ImVec2 size);
  void drawDialogs();
};

// How a save time (milliseconds since 1970) reads, against a current time.
std::string relativeTime(long long ms, long long nowMs);
std::string formatTime(long long ms);

}  // namespace k7m::native
