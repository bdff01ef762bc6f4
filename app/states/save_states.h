#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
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
    // Empty names, of a state that kept none, leave none imported.
    std::function<bool(host::MachineHost& host, const std::string& names)> putNamesBack;
    // The machine runs what a state was saved with, not the build imported
    // since: an earlier build where `built`, else a program no build's names
    // were kept for; `label` names the state.
    std::function<void(const std::string& label, bool built)> earlierBuild;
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
  // Takes in what the autosave's writer did, and tells it whether autosave
  // is on; the autosaves themselves are taken by catchAutosave.
  void update(double now);
  // While autosave is on, the machine's state is autosaved every
  // AUTOSAVE_SECONDS, of the machine's own time and of the steady clock
  // both: run by the emulation thread after every chunk, with the machine
  // held, it takes the state and its picture there and hands them to the
  // autosave's writer, a thread of its own, whether or not the interface
  // passes again. Armed by startCatching, which the program calls once the
  // machine is built; stopCatching before the machine goes.
  static constexpr double AUTOSAVE_SECONDS = 5.0;
  void catchAutosave(host::MachineHost& host);
  // What identifies the names of the program the machine runs from now on,
  // and the names, called with the machine held: the autosave the machine's
  // thread takes next keeps them, whether or not the interface passes first.
  void programNames(const std::string& symbols, const std::string& names);
  void startCatching();
  void stopCatching();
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
  // The system's error number of the background write, 0 when it was written.
  std::future<int> backgroundSave;
  std::vector<uint8_t> pendingBytes;
  std::string pendingLabel;
  std::string pendingMachineName;
  int pendingMachine = -1;
  // What identifies the names the state being loaded was saved with, and
  // the names: set by every road to importNow, which takes them.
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
  // The steady clock in seconds, read on the emulation thread; a test sets
  // its own before the machine runs.
  std::function<double()> steadyClock;

 private:
  bool machinePowered() const;
  double now() const;
  void drawAutosave(float width);
  void drawSlot(int n, ImVec2 pos, ImVec2 size);
  void drawFileCard(ImVec2 pos, ImVec2 size);
  void drawScreen(const Row& row, ImVec2 pos, ImVec2 size);
  void drawFlash(const std::string& key, ImVec2 pos, ImVec2 size);
  void drawDialogs();

  // An autosave taken and waiting for the writer; `done`, when given, is
  // the interface's autosaveNow(true) waiting for its result.
  struct Job {
    std::string key, machine, symbols, names;
    std::vector<uint8_t> bytes, picture;
    std::optional<std::promise<int>> done;
  };
  // The autosave's writer and what the emulation thread needs to take an
  // autosave, guarded by `lock`; where the machine lock is held too, it was
  // taken first. One write at a time goes to a state's files: the
  // interface's own saves hold the writer (`foreground`) while they write.
  struct Writer {
    std::mutex lock;
    std::condition_variable wake, idle;
    std::optional<Job> next;
    bool writing = false;
    bool foreground = false;
    bool stop = false;
    // The thread runs: the machine's thread may hand it autosaves.
    bool running = false;
    // As the interface last said: autosave is on, and what identifies the
    // program's names, and the names themselves.
    bool autosave = false;
    std::string symbols, names;
    // When the last autosave was taken, by the machine's time and the
    // steady clock, and the power switches then.
    uint64_t takenAt = 0;
    double takenSteady = 0.0;
    uint64_t switches = 0;
    bool counting = false;
    // The autosaves taken here, and those written or failed, for the
    // interface to take in; the system's error number of the last failure.
    uint64_t taken = 0;
    uint64_t finished = 0;
    int failure = 0;
    std::set<std::string> autosavedKeys;
    std::thread thread;
  };
  Writer writer;
  uint64_t takenSeen = 0, finishedSeen = 0;
  uint64_t catchListener = 0;
  void runWriter();
  // Writes a job's state, first keeping the previous run's autosave of its
  // model as the last session; the system's error number, 0 when written.
  int write(const Job& job);
  // With the machine held: what an autosave of the machine takes.
  Job takeAutosave(host::MachineHost& host, const std::string& key, const std::string& symbols,
                   const std::string& names);
  // With the writer's lock held: an autosave's place in the count.
  void noteTaken(host::MachineHost& host);
  // The interface's own save of a state: holds the writer meanwhile.
  bool saveHere(const Job& job);
};

// How a save time (milliseconds since 1970) reads, against a current time.
std::string relativeTime(long long ms, long long nowMs);
std::string formatTime(long long ms);

}  // namespace k7m::native
