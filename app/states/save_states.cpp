#include "app/states/save_states.h"

#include <chrono>
#include <filesystem>
#include <utility>

#include "app/platform/file_helpers.h"
#include "core/machine/emulator.h"
#include "host/emulation.h"

namespace k7m::native {

namespace {

constexpr const char* DAMAGED_STATE = "The state could not be loaded: it is damaged.";

const MachineProfile* profileForModel(uint32_t model) {
  switch (model) {
    case 0:
      return &APPLE_IIE_PROFILE;
    case 1:
      return &APPLE_II_PLUS_PROFILE;
    case 2:
      return &APPLE_IIC_PROFILE;
    case 3:
      return &APPLE_IIGS_PROFILE;
    default:
      return nullptr;
  }
}

// Whether a state loads whole on a machine of model `id`, built as the
// running machine's host would build one: tried on a spare, so nothing of
// the running machine is touched.
bool loadsWhole(Emulation& emulation, MachineId id, const std::vector<uint8_t>& bytes) {
  host::MachineHost spare;
  emulation.withMachine([&spare](host::MachineHost& host) {
    spare.standard = host.videoStandard();
    spare.fastRamBytes = host.iigsFastRam();
    return 0;
  });
  spare.machine = id;
  spare.build();
  return spare.hasMachine() && spare.importState(bytes.data(), bytes.size());
}

}  // namespace

SaveStates::SaveStates(Emulation& e, Platform& p, std::string dir, Hooks h)
    : emulation(e), platform(p), store(std::move(dir)), hooks(std::move(h)) {
  steadyClock = [] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  };
}

SaveStates::~SaveStates() {
  stopCatching();
  {
    const std::lock_guard<std::mutex> held(writer.lock);
    writer.stop = true;
    writer.wake.notify_all();
  }
  if (writer.thread.joinable()) writer.thread.join();
  if (backgroundSave.valid()) backgroundSave.wait();
  releaseThumbnails();
}

void SaveStates::startCatching() {
  if (!writer.thread.joinable()) writer.thread = std::thread([this] { runWriter(); });
  {
    const std::lock_guard<std::mutex> held(writer.lock);
    writer.running = true;
  }
  if (catchListener == 0)
    catchListener = emulation.addAfterChunk([this](host::MachineHost& host) { catchAutosave(host); });
}

void SaveStates::stopCatching() {
  if (catchListener != 0) emulation.removeAfterChunk(catchListener);
  catchListener = 0;
}

void SaveStates::noteTaken(host::MachineHost& host) {
  writer.takenAt = host.machineTime();
  writer.takenSteady = steadyClock();
  writer.switches = emulation.powerSwitches.load(std::memory_order_acquire);
  writer.counting = true;
}

SaveStates::Job SaveStates::takeAutosave(host::MachineHost& host, const std::string& key, const std::string& symbols,
                                         const std::string& names) {
  Job job;
  job.key = "autosave-" + key;
  job.machine = key;
  job.symbols = symbols;
  job.names = names;
  size_t count = 0;
  const uint8_t* data = host.exportState(&count);
  if (data != nullptr && count > 0) job.bytes.assign(data, data + count);
  const MachineProfile& profile = machineProfileFor(host.machine, host.videoStandard());
  if (host.framebuffer() != nullptr && host.framebufferSize() == profile.frameBufferBytes())
    job.picture = makeThumbnail(host.framebuffer(), profile.frameWidth, profile.frameHeight);
  return job;
}

void SaveStates::catchAutosave(host::MachineHost& host) {
  const std::lock_guard<std::mutex> held(writer.lock);
  if (!writer.running || !writer.autosave || !machinePowered() || !host.hasMachine()) {
    writer.counting = false;
    return;
  }
  // The count runs from the moment autosave can run: switched on, or the
  // machine powered on again.
  if (!writer.counting || writer.switches != emulation.powerSwitches.load(std::memory_order_acquire)) {
    noteTaken(host);
    return;
  }
  const uint64_t now = host.machineTime();
  // The machine's time went back, to a state saved before the last
  // autosave: the count runs from there.
  if (now < writer.takenAt) {
    noteTaken(host);
    return;
  }
  const double hz = host.machineTimeHz();
  // A save still waiting or being written is let finish first.
  if (writer.next || writer.writing || double(now - writer.takenAt) < AUTOSAVE_SECONDS * hz ||
      steadyClock() - writer.takenSteady < AUTOSAVE_SECONDS)
    return;
  noteTaken(host);
  Job job = takeAutosave(host, machineProfileFor(host.machine, host.videoStandard()).key, writer.symbols, writer.names);
  if (job.bytes.empty()) return;
  ++writer.taken;
  writer.next = std::move(job);
  writer.wake.notify_all();
}

void SaveStates::programNames(const std::string& symbols, const std::string& names) {
  const std::lock_guard<std::mutex> held(writer.lock);
  writer.symbols = symbols;
  writer.names = names;
}

int SaveStates::write(const Job& job) {
  // The previous run's autosave of the model, the one its quit wrote,
  // survives this run's first autosave of it.
  bool first = false;
  if (job.key.rfind("autosave-", 0) == 0) {
    const std::lock_guard<std::mutex> held(writer.lock);
    first = writer.autosavedKeys.insert(job.machine).second;
  }
  if (first) store.copy(job.key, "last-session-" + job.machine);
  int failure = 0;
  return store.save(job.key, job.machine, job.bytes, job.picture, &failure, job.symbols, job.names)
             ? 0
             : (failure != 0 ? failure : -1);
}

void SaveStates::runWriter() {
  std::unique_lock<std::mutex> held(writer.lock);
  for (;;) {
    if (!writer.next || writer.foreground) {
      if (writer.stop && !writer.next) return;
      writer.wake.wait(held);
      continue;
    }
    Job job = std::move(*writer.next);
    writer.next.reset();
    writer.writing = true;
    held.unlock();
    const int failure = write(job);
    held.lock();
    writer.writing = false;
    if (job.done) {
      job.done->set_value(failure);
    } else {
      ++writer.finished;
      if (failure != 0) writer.failure = failure;
    }
    writer.idle.notify_all();
  }
}

bool SaveStates::saveHere(const Job& job) {
  {
    std::unique_lock<std::mutex> held(writer.lock);
    writer.idle.wait(held, [this] { return !writer.writing; });
    // What waits was taken before these bytes: older, it is not written
    // over them.
    if (writer.next && writer.next->key == job.key) {
      if (writer.next->done) writer.next->done->set_value(0);
      writer.next.reset();
    }
    writer.foreground = true;
  }
  const int failure = write(job);
  {
    const std::lock_guard<std::mutex> held(writer.lock);
    writer.foreground = false;
    writer.wake.notify_all();
  }
  writeError = failure > 0 ? failure : 0;
  return failure == 0;
}

double SaveStates::now() const {
  if (clock) return clock();
  return ImGui::GetCurrentContext() != nullptr ? ImGui::GetTime() : 0.0;
}

bool SaveStates::machinePowered() const { return emulation.powered.load(); }

void SaveStates::notice(const std::string& text) {
  noticeText = text;
  noticeUntil = now() + 3.0;
}

void SaveStates::error(const std::string& text) {
  errorText = text;
  errorPending = true;
}

void SaveStates::flash(const std::string& key, const std::string& text) { flashes[key] = Flash{text, now()}; }

bool SaveStates::saveTo(const std::string& key, bool background) {
  const MachineProfile* profile = hooks.currentProfile();
  if (profile == nullptr) return false;
  finishBackgroundSave(true);
  writeError = 0;
  std::vector<uint8_t> bytes, picture;
  const size_t frameBytes = size_t(profile->frameWidth) * size_t(profile->frameHeight) * 4;
  emulation.withMachine([&](host::MachineHost& host) {
    size_t count = 0;
    const uint8_t* data = host.exportState(&count);
    if (data != nullptr && count > 0) bytes.assign(data, data + count);
    if (host.framebuffer() != nullptr && host.framebufferSize() == frameBytes)
      picture = makeThumbnail(host.framebuffer(), profile->frameWidth, profile->frameHeight);
    // The next autosave counts from this one.
    if (key.rfind("autosave-", 0) == 0) {
      const std::lock_guard<std::mutex> held(writer.lock);
      noteTaken(host);
    }
    return 0;
  });
  if (bytes.empty()) {
    error("The machine could not be saved.");
    return false;
  }
  Job job;
  job.key = key;
  job.machine = profile->key;
  job.symbols = hooks.symbols ? hooks.symbols() : std::string();
  job.names = hooks.names ? hooks.names() : std::string();
  job.bytes = std::move(bytes);
  job.picture = std::move(picture);
  if (background) {
    job.done.emplace();
    backgroundSave = job.done->get_future();
    if (!writer.thread.joinable()) writer.thread = std::thread([this] { runWriter(); });
    const std::lock_guard<std::mutex> held(writer.lock);
    if (writer.next && writer.next->done) writer.next->done->set_value(0);
    writer.next = std::move(job);
    writer.wake.notify_all();
    return true;
  }
  if (!saveHere(job)) {
    error("The save state could not be written: " + writeFailure(writeError, store.path(key, ".a2state")) + ".");
    return false;
  }
  rowsDirty = true;
  return true;
}

void SaveStates::finishBackgroundSave(bool wait) {
  int failure = 0;
  bool finished = false;
  {
    std::unique_lock<std::mutex> held(writer.lock);
    if (wait) writer.idle.wait(held, [this] { return !writer.writing && !(writer.next && !writer.next->done); });
    if (writer.finished != finishedSeen) {
      finishedSeen = writer.finished;
      finished = true;
      failure = std::exchange(writer.failure, 0);
    }
  }
  if (backgroundSave.valid() &&
      (wait || backgroundSave.wait_for(std::chrono::seconds(0)) == std::future_status::ready)) {
    finished = true;
    if (const int own = backgroundSave.get(); own != 0) failure = own;
  }
  if (!finished) return;
  if (failure != 0) {
    writeError = failure > 0 ? failure : 0;
    error("The autosave could not be written: " + writeFailure(writeError, store.dir + "/") + ".");
  }
  rowsDirty = true;
}

bool SaveStates::autosaveNow(bool background) {
  if (!autosave || !machinePowered()) return true;
  const MachineProfile* profile = hooks.currentProfile();
  if (profile == nullptr) return true;
  rowsDirty = true;
  return saveTo(std::string("autosave-") + profile->key, background);
}

void SaveStates::update(double t) {
  finishBackgroundSave(false);
  const bool on = autosave && machinePowered() && hooks.currentProfile() != nullptr;
  {
    const std::lock_guard<std::mutex> held(writer.lock);
    writer.autosave = on;
    if (on && hooks.symbols) {
      std::string symbols = hooks.symbols();
      if (symbols != writer.symbols) {
        writer.symbols = std::move(symbols);
        writer.names = hooks.names ? hooks.names() : std::string();
      }
    }
    // The card's count starts again with each autosave the machine's
    // thread took.
    if (writer.taken != takenSeen) {
      takenSeen = writer.taken;
      lastAutosave = t;
    }
  }
  if (!on) lastAutosave = t;
}

bool SaveStates::rememberForNextLaunch() {
  if (resumeOnLaunch && machinePowered() && hooks.currentProfile() != nullptr) return saveTo("resume", false);
  store.clear("resume");
  return true;
}

const MachineProfile* SaveStates::resumeProfile() const {
  const std::optional<StateRecord> record = store.info("resume");
  if (!record) return nullptr;
  const MachineProfile* profile = findMachineProfile(record->machine.c_str());
  return profile != nullptr && Emulator::isMachineRunnable(profile->id) ? profile : nullptr;
}

bool SaveStates::resumeLastSession(const std::vector<std::string>& paths) {
  const std::optional<StateRecord> record = store.info("resume");
  std::optional<std::vector<uint8_t>> bytes;
  StateCheck check = StateCheck::Unchecked;
  if (record) bytes = store.load("resume", &check);
  const MachineProfile* profile = hooks.currentProfile();
  if (!resumeOnLaunch || !bytes || bytes->empty() || profile == nullptr) return false;
  if (record->machine != profile->key) {
    const MachineProfile* made = findMachineProfile(record->machine.c_str());
    error("The last session was saved on " +
          (made != nullptr ? "the " + std::string(made->displayName) : std::string("a model Tessan does not know")) +
          ", which cannot be started now. It stays in " + store.path("resume", ".a2state") +
          " until Tessan quits again.");
    return false;
  }
  // An inserted disk changed since: the state would not match it.
  if (!mayResume(*record, profile->key, paths)) return false;
  // A copy is set aside while it loads, so that a state that brings the
  // program down is not offered again at the next start: finding the copy
  // means the last attempt never finished.
  const std::string aside = "resume-not-loaded-" + std::to_string(record->savedAt);
  const std::string kept =
      "The last session could not be loaded. Its state is kept as " + aside + ".a2state in " + store.dir + ".";
  if (store.info(aside)) {
    store.clear("resume");
    error(kept);
    return false;
  }
  store.copy("resume", aside);
  if (check == StateCheck::Damaged) {
    store.clear("resume");
    error("The last session could not be loaded: its state is damaged. It is kept as " + aside + ".a2state in " +
          store.dir + ".");
    return false;
  }
  loadingSymbols = record->symbols;
  loadingNames = store.names("resume");
  if (importNow(*bytes, "the last session")) {
    // The state stays until a newer one replaces it: a session that ends in
    // a crash then costs nothing of the one before it.
    store.clear(aside);
    return true;
  }
  store.clear("resume");
  error(kept);
  return false;
}

void SaveStates::keepResumeAsAutosave() {
  const std::optional<StateRecord> record = store.info("resume");
  if (record && !record->machine.empty()) {
    store.copy("resume", "autosave-" + record->machine);
    rowsDirty = true;
  }
  store.clear("resume");
}

bool SaveStates::importNow(const std::vector<uint8_t>& bytes, const std::string& label) {
  const std::string saved = std::exchange(loadingSymbols, {});
  const std::string names = std::exchange(loadingNames, {});
  const std::string now = hooks.symbols ? hooks.symbols() : std::string();
  if (!machinePowered()) emulation.setPowered(true);
  if (hooks.beforeLoad) hooks.beforeLoad();
  // The names the state was saved with go back with it, in the same hold:
  // the machine never runs the state's program with breakpoints aimed by
  // the names of another build.
  bool namesBack = false, namesAway = false;
  const bool ok = emulation.withMachine([&](host::MachineHost& host) {
    if (!host.importState(bytes.data(), bytes.size())) return false;
    if (!saved.empty() && saved != now && !names.empty() && hooks.putNamesBack)
      namesBack = hooks.putNamesBack(host, names);
    // A state that kept no names (saved with none imported, before states
    // kept them, or with names that do not read) runs a program the names
    // imported now do not describe: they go as another build's would.
    if (!namesBack && !now.empty() && saved != now && hooks.putNamesBack)
      namesAway = hooks.putNamesBack(host, std::string());
    // The machine's thread may take the next autosave before the interface
    // passes again: it is of the state's program, with its mark and names.
    if (namesBack || namesAway) programNames(saved, namesBack ? names : std::string());
    return true;
  });
  if (!ok) {
    // The machine may hold part of what was refused: the drive panels read
    // its drives again, so no later write-back puts a partial disk in a file.
    if (hooks.afterLoad) hooks.afterLoad();
    error("The state could not be loaded.");
    return false;
  }
  if (hooks.afterLoad) hooks.afterLoad();
  // The machine runs the program as it was built then: with its names put
  // back, or, where the state kept none, told that those of the build
  // imported since do not fit it.
  const bool earlier = !saved.empty() && !now.empty() && saved != now;
  if (namesBack) {
    notice("Loaded " + label + ", with the names of the build it was saved with.");
  } else if (namesAway) {
    notice("Loaded " + label + ", which kept no names: the latest build's are set aside until the next Build and Run.");
  } else if (earlier) {
    notice("Loaded " + label + ", an earlier build: the names and breakpoints by name no longer fit it.");
  } else {
    notice("Loaded " + label + ".");
  }
  if ((earlier || namesAway) && hooks.earlierBuild) hooks.earlierBuild(label, !saved.empty());
  return true;
}

bool SaveStates::loadStored(const std::string& key, const std::string& label) {
  const std::optional<StateRecord> record = store.info(key);
  // A damaged state comes back with its check, which loadBytes finds wrong.
  std::optional<std::vector<uint8_t>> bytes = store.load(key);
  return bytes && loadBytes(*bytes, label, record ? record->symbols : std::string(), store.names(key));
}

bool SaveStates::loadBytes(const std::vector<uint8_t>& given, const std::string& label, const std::string& symbols,
                           const std::string& names) {
  loadingSymbols = symbols;
  loadingNames = names;
  std::vector<uint8_t> bytes = given;
  if (takeStateCheck(bytes) == StateCheck::Damaged) {
    loadingSymbols.clear();
    loadingNames.clear();
    error(DAMAGED_STATE);
    return false;
  }
  const std::optional<StateHeader> header = readStateHeader(bytes.data(), bytes.size());
  if (!header) {
    error("That is not a Tessan save state.");
    return false;
  }
  const MachineProfile* wanted = profileForModel(header->machine);
  if (wanted == nullptr) {
    error("That state was saved on a machine this version does not know.");
    return false;
  }
  const MachineProfile* current = hooks.currentProfile();
  if (current != nullptr && current->id == wanted->id) return importNow(bytes, label);
  if (Emulator::isMachineRunnable(wanted->id)) {
    // The switch gives up the machine that runs: the state is read and
    // checked whole first, on a spare machine of its model.
    if (!loadsWhole(emulation, wanted->id, bytes)) {
      error("The state could not be loaded; the running machine is kept.");
      return false;
    }
    pendingBytes = bytes;
    pendingLabel = label;
    pendingMachine = static_cast<int>(wanted->id);
    pendingMachineName = wanted->displayName;
    switchPromptPending = true;
    return false;
  }
  error(std::string("That state was saved on the ") + wanted->displayName +
        ", whose ROM is not built into this copy of Tessan.");
  return false;
}

void SaveStates::switchAndLoad() {
  std::vector<uint8_t> bytes = std::move(pendingBytes);
  pendingBytes.clear();
  if (pendingMachine < 0) return;
  if (hooks.switchMachine && hooks.switchMachine(static_cast<MachineId>(pendingMachine))) {
    importNow(bytes, pendingLabel);
    rowsDirty = true;
  } else {
    error("Could not switch to the " + pendingMachineName + ".");
  }
}

void SaveStates::cancelSwitch() {
  pendingBytes.clear();
  loadingSymbols.clear();
  loadingNames.clear();
}

bool SaveStates::loadFile(const std::string& path) {
  std::error_code sizeError;
  const uintmax_t size = std::filesystem::file_size(path, sizeError);
  if (!sizeError && size > LARGEST_STATE_BYTES) {
    error("That is not a Tessan save state.");
    return false;
  }
  int failure = 0;
  const auto bytes = readFile(path, LARGEST_STATE_BYTES, nullptr, &failure);
  if (!bytes) {
    error("Could not read " + path + ": " + readFailure(failure) + ".");
    return false;
  }
  return loadBytes(*bytes, baseName(path));
}

void SaveStates::exportRecord(const std::string& key, const std::string& suggestedName) {
  // The file as it is, its check with it.
  auto bytes = readFile(store.path(key, ".a2state"), LARGEST_STATE_BYTES);
  if (!bytes || !platform.savePanel) return;
  platform.savePanel("Save the state to a file", suggestedName, {"a2state"},
                     [this, bytes = std::move(*bytes)](const std::string& path) {
                       if (path.empty()) return;
                       int failure = 0;
                       if (!writeFile(path, bytes.data(), bytes.size(), &failure))
                         error("Could not write " + path + ": " + writeFailure(failure, path) + ".");
                     });
}

void SaveStates::releaseThumbnails() {
  for (auto& [key, row] : rows)
    if (row.texture != 0 && platform.destroyTexture) platform.destroyTexture(row.texture);
  rows.clear();
}

void SaveStates::refresh() {
  releaseThumbnails();
  std::vector<std::string> keys;
  if (const MachineProfile* profile = hooks.currentProfile()) {
    keys.push_back(std::string("autosave-") + profile->key);
    keys.push_back(std::string("last-session-") + profile->key);
  }
  for (int n = 1; n <= 10; ++n) keys.push_back("slot-" + std::to_string(n));
  for (const std::string& key : keys) {
    Row row;
    row.record = store.info(key);
    if (row.record && row.record->thumbnail.size() == THUMBNAIL_BYTES && platform.createTexture)
      row.texture = platform.createTexture(row.record->thumbnail.data(), THUMBNAIL_WIDTH, THUMBNAIL_HEIGHT);
    rows[key] = std::move(row);
  }
  rowsDirty = false;
}

}  // namespace k7m::native
