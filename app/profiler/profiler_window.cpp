#include "app/profiler/profiler_window.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>

#include "core/machine_debug.h"
#include "core/machine_profile.h"

namespace k7m::native {

namespace {

constexpr double REFRESH_SECONDS = 0.25;
// The IIgs's 1 MHz clock, which its frames keep: 65 cycles a line, 262 lines.
constexpr double IIGS_SLOW_RATE = 1023000.0;
constexpr double IIGS_FRAME_CYCLES = 65.0 * 262.0;

std::string instructionText(const host::Instruction& instruction) {
  std::string text = instruction.mnemonic;
  if (!instruction.operandText.empty()) {
    text += ' ';
    text += instruction.operandText;
  }
  return text;
}

// Flow types after which a listing goes on only where code ran.
bool endsFlow(uint8_t flow) { return flow == 2 || flow == 4 || flow == 5 || flow == 6; }

// How often the instruction at an address ran, and its cycles.
double cyclesAt(const Profiler& profiler, uint32_t address, uint32_t& runs) {
  const auto& bank = profiler.banks[(address >> 16) & 0xFF];
  if (!bank) {
    runs = 0;
    return 0.0;
  }
  runs = bank->runs[address & 0xFFFF];
  return bank->cycles[address & 0xFFFF];
}

// A routine's lines as its code lists them, from its entry: to its end where
// that is known, else until its flow ends and the bytes after it did not
// run; `limit` lines at most. Lines that ran show what ran; the others what
// memory holds now.
template <class Visit>
void routineLines(const Profiler& profiler, const host::MachineHost& host, uint32_t entry,
                  std::optional<uint32_t> end, size_t limit, Visit&& visit) {
  const auto instructionAt = [&](uint32_t a) {
    const auto& bank = profiler.banks[(a >> 16) & 0xFF];
    return bank ? host.recordedInstruction(a, bank->code[a & 0xFFFF]) : host.disassemble(a);
  };
  uint32_t address = entry;
  for (size_t lines = 0; lines < limit && (!end || address < *end); ++lines) {
    const host::Instruction instruction = instructionAt(address);
    visit(address, instruction);
    const uint32_t bank = address & 0xFF0000;
    const uint32_t next = bank | ((address + std::max<uint32_t>(instruction.length, 1)) & 0xFFFF);
    if (next < address) break;
    if (!end && endsFlow(instruction.flow)) {
      if (!profiler.banks[(next >> 16) & 0xFF]) break;
      bool ran = false;
      for (uint32_t k = 0; k < 24 && !ran; ++k) {
        uint32_t runs = 0;
        cyclesAt(profiler, bank | ((next + k) & 0xFFFF), runs);
        ran = runs > 0;
      }
      if (!ran) break;
    }
    address = next;
  }
}

}  // namespace

std::string profileCount(double value) {
  char text[32];
  if (value < 1000.0) {
    std::snprintf(text, sizeof text, "%.0f", value);
  } else if (value < 1000000.0) {
    std::snprintf(text, sizeof text, "%.1fK", value / 1000.0);
  } else if (value < 1000000000.0) {
    std::snprintf(text, sizeof text, "%.2fM", value / 1000000.0);
  } else {
    std::snprintf(text, sizeof text, "%.2fG", value / 1000000000.0);
  }
  return text;
}

std::string profilePercent(double fraction) {
  if (!(fraction > 0.0)) return "0%";
  if (fraction < 0.001) return "<0.1%";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f%%", fraction * 100.0);
  return text;
}

ProfilerWindow::ProfilerWindow(Emulation& emulation, const DebugSymbols& symbols, Navigator& navigator)
    : emulation(emulation), symbols(symbols), navigator(navigator) {}

void ProfilerWindow::toggleRecording() {
  recording = !recording;
  const bool on = recording;
  if (on) namesKept = false;
  if (on) stoppedAtRebuild = false;
  if (on) stoppedAtLoad = false;
  emulation.post([on](host::MachineHost& host) {
    MachineDebug* debug = host.debug();
    if (debug == nullptr) return;
    if (on) debug->profiler.clear();
    debug->profiler.recording = on;
  });
  if (on) {
    model.clear();
    hotLines.clear();
    codeLines.clear();
    codeAddress = ProfileModel::NONE;
    recordedCycles = 0.0;
    instructions = 0;
    expandHot = true;
    flameRoot = 0;
    zoomed = false;
  }
  dirty = true;
}

void ProfilerWindow::programReplaced() {
  if (namesKept) return;
  // A recording is of the build that ran: one still going stops where that
  // build is replaced, before the next one runs, and keeps its names.
  if (recording) {
    toggleRecording();
    stoppedAtRebuild = true;
  }
  recordedNames = symbols;
  namesKept = true;
}

void ProfilerWindow::namesPutBack(host::MachineHost& host, const DebugSymbols& before) {
  if (namesKept) return;
  if (recording) {
    // Stopped here, not posted: nothing of the state's build goes into it.
    if (MachineDebug* debug = host.debug()) debug->profiler.recording = false;
    recording = false;
    stoppedAtLoad = true;
    stateUnnamed = symbols.importedMark.empty();
    dirty = true;
  }
  recordedNames = before;
  namesKept = true;
}

void ProfilerWindow::clearRecording() {
  emulation.post([](host::MachineHost& host) {
    if (MachineDebug* debug = host.debug()) {
      const bool on = debug->profiler.recording;
      debug->profiler.clear();
      debug->profiler.recording = on;
    }
  });
  namesKept = false;
  stoppedAtRebuild = false;
  stoppedAtLoad = false;
  model.clear();
  hotLines.clear();
  codeLines.clear();
  selection.reset();
  recordedCycles = 0.0;
  instructions = 0;
  dirty = true;
}

void ProfilerWindow::select(uint32_t address) {
  if (!selection || *selection != address) {
    selection = address;
    dirty = true;
  }
}

void ProfilerWindow::refresh(bool force) {
  const double now = ImGui::GetCurrentContext() != nullptr
                         ? ImGui::GetTime()
                         : std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  refresh(force, now);
}

void ProfilerWindow::refresh(bool force, double now) {
  if (!force && !dirty && !(recording && now - lastRefresh >= REFRESH_SECONDS)) return;
  const uint64_t wantedFrame = model.frames.empty() ? model.firstFrame : model.frames.back().number + 1;
  const uint32_t wantedCode = selection.value_or(ProfileModel::NONE);

  bool rebuilt = false;
  bool restarted = false;
  std::vector<Profiler::Node> nodes;
  std::vector<Profiler::Frame> frames;
  uint64_t frameCount = 0;
  std::vector<uint32_t> entries = symbols.sizedRoutines();
  // The routine's own lines: its symbol's extent where known.
  const std::optional<uint32_t> codeEnd =
      wantedCode != ProfileModel::NONE ? names().routineEnd(wantedCode) : std::nullopt;
  const bool read = emulation.readEveryFrame(frameRead, [&](host::MachineHost& host) {
    MachineDebug* debug = host.debug();
    rebuilt = host.buildCount != machineBuild;
    // The routines the program's symbols name tell its tail calls apart.
    if (debug != nullptr && (rebuilt || entries != givenEntries)) {
      debug->profiler.setEntries(entries);
      givenEntries = std::move(entries);
    }
    if (rebuilt) {
      machineBuild = host.buildCount;
      const int index = int(host.machine) > 3 ? int(MachineId::AppleIIe) : int(host.machine);
      const MachineProfile* profile = MACHINE_PROFILES[index];
      if (host.standard == VideoStandard::PAL && MACHINE_PAL_PROFILES[index] != nullptr)
        profile = MACHINE_PAL_PROFILES[index];
      iigs = profile->isIIgs;
      clockRate = iigs ? IIGS_SLOW_RATE : profile->timing.clockHz;
      model.frameCycles = double(profile->timing.cyclesPerLine) * double(profile->timing.linesPerFrame);
    }
    // The machine's profiler was cleared behind the model's back when its
    // frame count or its tree went backwards: start over from its first frame
    // rather than wait for frame numbers it will not reach again for a while.
    restarted = rebuilt;
    if (debug != nullptr) {
      const Profiler& profiler = debug->profiler;
      recording = profiler.recording;
      if (profiler.framesEnded < model.frameCount || profiler.nodes.size() < model.nodes.size()) restarted = true;
      nodes = profiler.nodes;
      frameCount = profiler.framesEnded;
      profiler.framesFrom(restarted ? 0 : wantedFrame, frames);
      recordedCycles = profiler.totalCycles;
      instructions = profiler.instructions;
      treeFull = profiler.treeFull;
      hotLines.clear();
      // As the instructions were when they ran: other code may sit there now.
      for (const Profiler::AddressCost& cost : profiler.hottest(HOT_LINES)) {
        hotLines.push_back({cost.address,
                            cost.cycles,
                            cost.runs,
                            {},
                            instructionText(host.recordedInstruction(cost.address, cost.code))});
      }
      hotRoutines = routinesHolding(profiler, host);
      codeLines.clear();
      codeAddress = wantedCode;
      codeRoutineCycles = 0.0;
      for (const Profiler::Node& node : profiler.nodes)
        if (node.address == codeAddress) codeRoutineCycles += node.cycles;
      if (codeAddress != ProfileModel::NONE) {
        routineLines(profiler, host, codeAddress, codeEnd, CODE_LINES,
                     [&](uint32_t address, const host::Instruction& instruction) {
                       CodeLine line{address, instructionText(instruction), 0.0, 0};
                       line.cycles = cyclesAt(profiler, address, line.runs);
                       codeLines.push_back(std::move(line));
                     });
      }
    }
  });
  if (!read) return;
  lastRefresh = now;
  dirty = false;
  if (iigs) {
    // The 65C816's cycles go as fast as its speed, which the program may
    // change: they are told in time at the rate they averaged over the
    // frames recorded, each a frame of the 1 MHz clock.
    const double perFrame = frameCount > 0 ? recordedCycles / double(frameCount) : 0.0;
    const double slowFrame = IIGS_FRAME_CYCLES;
    model.frameCycles = perFrame > 0 ? perFrame : slowFrame;
    clockRate = perFrame > 0 ? perFrame * IIGS_SLOW_RATE / slowFrame : IIGS_SLOW_RATE;
  }
  if (restarted) {
    model.clear();
    if (rebuilt) {
      flameRoot = 0;
      expandHot = true;
    }
  }
  for (size_t i = 0; i < hotLines.size(); ++i) {
    HotLine& line = hotLines[i];
    line.name = names().placeName(line.address);
    if (!line.name.empty() || i >= hotRoutines.size() || hotRoutines[i] == ProfileModel::NONE) continue;
    // After the routine's own name; an entry inside another name's extent
    // goes by its address, as NAME+N+M would read as a place in NAME.
    const uint32_t entry = hotRoutines[i];
    const std::optional<DebugSymbols::Nearest> place = names().placeOf(entry);
    line.name = DebugSymbols::withOffset(place && place->offset == 0 ? place->name : formatAddress(entry),
                                         line.address - entry);
  }
  model.setTree(std::move(nodes), frameCount);
  model.addFrames(std::move(frames));
  model.setSelected(selection.value_or(ProfileModel::NONE));
  model.rebuild();
  if (flameRoot >= model.nodes.size()) flameRoot = 0;
}

std::vector<uint32_t> ProfilerWindow::routinesHolding(const Profiler& profiler, const host::MachineHost& host) const {
  std::vector<uint32_t> holders(hotLines.size(), ProfileModel::NONE);
  std::vector<uint32_t> entries;
  for (const Profiler::Node& node : profiler.nodes)
    if (node.address != ProfileModel::NONE) entries.push_back(node.address);
  std::sort(entries.begin(), entries.end());
  entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
  // Each routine's lines, listed once however many hot lines ask.
  std::map<uint32_t, std::vector<uint32_t>> listed;
  // No line lies further from its routine's entry than its listing reaches.
  constexpr uint32_t REACH = ProfilerWindow::CODE_LINES * 4;
  for (size_t i = 0; i < hotLines.size(); ++i) {
    const uint32_t address = hotLines[i].address;
    if (!names().placeName(address).empty()) continue;
    // The nearest entry whose routine lists the line is the innermost.
    for (auto it = std::upper_bound(entries.begin(), entries.end(), address); it != entries.begin();) {
      const uint32_t entry = *--it;
      if ((entry ^ address) & 0xFF0000 || address - entry >= REACH) break;
      const std::optional<uint32_t> end = names().routineEnd(entry);
      if (end && address >= *end) continue;
      auto found = listed.find(entry);
      if (found == listed.end()) {
        found = listed.emplace(entry, std::vector<uint32_t>()).first;
        routineLines(profiler, host, entry, end, CODE_LINES,
                     [&](uint32_t line, const host::Instruction&) { found->second.push_back(line); });
      }
      if (std::binary_search(found->second.begin(), found->second.end(), address)) {
        holders[i] = entry;
        break;
      }
    }
  }
  return holders;
}

std::string ProfilerWindow::formatAddress(uint32_t address) const {
  char text[16];
  if (iigs) {
    std::snprintf(text, sizeof text, "$%02X/%04X", unsigned(address >> 16 & 0xFF), unsigned(address & 0xFFFF));
  } else {
    std::snprintf(text, sizeof text, "$%04X", unsigned(address & 0xFFFF));
  }
  return text;
}

bool ProfilerWindow::isSymbolName(uint32_t address) const {
  return address != ProfileModel::NONE && names().placeOf(address).has_value();
}

std::string ProfilerWindow::name(uint32_t address) const {
  if (address == ProfileModel::NONE) return "Top level";
  const std::string place = names().placeName(address);
  return place.empty() ? formatAddress(address) : place;
}

std::string ProfilerWindow::formatTime(double cycles) const {
  const std::string c = profileCount(cycles) + " cyc";
  const std::string seconds = formatSeconds(cycles);
  return seconds.empty() ? c : c + "  " + seconds;
}

std::string ProfilerWindow::formatSeconds(double cycles) const {
  const double seconds = clockRate > 0 ? cycles / clockRate : 0.0;
  char text[32] = "";
  if (seconds >= 1.0) {
    std::snprintf(text, sizeof text, "%.2f s", seconds);
  } else if (seconds >= 0.001) {
    std::snprintf(text, sizeof text, "%.1f ms", seconds * 1000.0);
  }
  return text;
}

std::vector<ProfilerWindow::FlameBar> ProfilerWindow::flameBars(double zoomStart, double zoomEnd, float x0,
                                                                 float width) const {
  std::vector<FlameBar> bars;
  const size_t count = model.nodes.size();
  if (count == 0 || model.totalCycles.size() != count || !(model.totalCycles[0] > 0)) return bars;
  const double R = model.totalCycles[0];
  const double span = std::max(zoomEnd - zoomStart, 1e-12);
  std::vector<double> offset(count, 0.0);
  for (size_t i = 0; i < count; ++i) {
    double left = offset[i];
    for (uint32_t child : model.children[i]) {
      offset[child] = left;
      left += model.totalCycles[child];
    }
  }
  std::vector<FlameBar> stack{{0, 0, 0, 0}};
  while (!stack.empty()) {
    FlameBar bar = stack.back();
    stack.pop_back();
    const double total = model.totalCycles[bar.node];
    bar.left = x0 + float(((offset[bar.node] / R - zoomStart) / span) * width);
    bar.right = x0 + float((((offset[bar.node] + total) / R - zoomStart) / span) * width);
    if (bar.right < x0 || bar.left > x0 + width || bar.right - bar.left < 0.6f) continue;
    bars.push_back(bar);
    const auto& children = model.children[bar.node];
    for (size_t k = children.size(); k-- > 0;) stack.push_back({children[k], bar.depth + 1, 0, 0});
  }
  return bars;
}

bool ProfilerWindow::matchesFilter(const std::string& text) const {
  if (filter.empty()) return true;
  const auto lower = [](unsigned char c) { return char(std::tolower(c)); };
  std::string haystack(text.size(), ' '), needle(filter.size(), ' ');
  std::transform(text.begin(), text.end(), haystack.begin(), lower);
  std::transform(filter.begin(), filter.end(), needle.begin(), lower);
  return haystack.find(needle) != std::string::npos;
}

}  // namespace k7m::native
