/*
 * Keeps the memory viewer's state between frames and carries bytes between it and the machine.
 * While the window is open, update runs take, which copies the visible rows, the CPU state and the
 * switches into a Snapshot while it has the machine, then works from the copies to mark changes,
 * fade activity, follow an address and paint textures. Editing, searching and copying go through
 * read and write, which take the lock themselves and work on the space that spaceIndex selects.
 * Caret, anchor and topRow belong to that space, so a change of space has to move them together.
 * setMachine has to come first, since update takes nothing without a profile.
 */
#include "app/memory/memory_viewer.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <imgui.h>

#include "app/platform/file_helpers.h"
#include "app/ui/theme.h"
#include "core/applesoft_vars.h"
#include "core/machine/emulator.h"
#include "core/mmu.h"

namespace k7m::native {

namespace {

using Kind = host::MemorySpace::Kind;


// The lock the user interface takes for a short call: counted as waiting so
// the emulation thread steps aside, then the posted closures first.
template <class F>
auto locked(Emulation& emulation, F&& f) {
  return emulation.withMachine(std::forward<F>(f));
}

// Returns 0 when the line does not start with key, 1 when a number was read, and -1 when the key
// matched but no number follows, with out left alone. readSetting can so tell another key's line
// from a malformed one.
int readInt(const char* line, const char* key, int& out) {
  const size_t n = std::strlen(key);
  if (std::strncmp(line, key, n) != 0) return 0;
  return std::sscanf(line + n, "%d", &out) == 1 ? 1 : -1;
}

// As readInt, for hex digits: "Caret=00C000" with the key "Caret=" returns 1 and sets out to
// 0xC000.
int readHex(const char* line, const char* key, unsigned& out) {
  const size_t n = std::strlen(key);
  if (std::strncmp(line, key, n) != 0) return 0;
  return std::sscanf(line + n, "%x", &out) == 1 ? 1 : -1;
}

}  // namespace

MemoryViewer::MemoryViewer(Emulation& emulation, Platform& platform, CpuDebugger& debugger, Navigator& navigator)
    : emulation(emulation), platform(platform), debugger(debugger), navigator(navigator) {}

// A handle of 0 means no texture was made.
MemoryViewer::~MemoryViewer() {
  if (!platform.destroyTexture) return;
  for (uint64_t texture : {mapTexture, bitmapTexture, pageTexture})
    if (texture != 0) platform.destroyTexture(texture);
}

void MemoryViewer::markChanged() {
  if (settingsChanged) settingsChanged();
}

// The message is stamped with the time the last update was given, so its age runs on the same
// clock as the marks and fades.
void MemoryViewer::setStatus(const std::string& text) {
  status = text;
  statusTime = now;
}

// ---------------------------------------------------------------------------
// Machine and snapshot

void MemoryViewer::setMachine(const MachineProfile& next) {
  // The first profile set does not count as a change, so a caret and space restored from the
  // settings survive until the first take. Only the profile's address is kept, so it has to
  // outlive its use here.
  const bool modelChanged = profile != nullptr && profile->id != next.id;
  profile = &next;
  iigs = next.isIIgs;
  if (modelChanged) forgetMachine();
}

// Drops what refers to the old model's memory. History and undo steps hold plain addresses and
// space indices, which would land on unrelated bytes in another machine.
void MemoryViewer::forgetMachine() {
  spaces.clear();
  spaceIndex = 0;
  wantedSpace.clear();
  caretPending = false;
  caret = anchor = 0;
  topRow = 0;
  backHistory.clear();
  forwardHistory.clear();
  undoStack.clear();
  redoStack.clear();
  clearSearch();
  changeMarks.clear();
  // An index no space has, so the next take finds the whole copy stale and reads it again.
  wholeSpace = size_t(-1);
  activityOn = false;
}

// Only marks the results as stale; the scan itself waits until search is called.
void MemoryViewer::clearSearch() {
  searchResults.clear();
  currentMatch = -1;
  searchDirty = true;
}

void MemoryViewer::update(bool isOpen) {
  // Without an ImGui context the steady clock supplies the seconds.
  const double t = ImGui::GetCurrentContext() != nullptr
                       ? ImGui::GetTime()
                       : std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  update(isOpen, t);
}

void MemoryViewer::update(bool isOpen, double t) {
  open = isOpen;
  now = t;
  if (profile == nullptr) return;
  if (open) {
    take(t);
  } else if (activityOn) {
    // Counting is switched off once when the window closes; clearing activityOn keeps the closure
    // from being posted again every frame.
    emulation.post([](host::MachineHost& host) { host.setMemoryActivity(false); });
    activityOn = false;
  }
}

// Works in two halves: the callback gathers everything that needs the machine, and the rest runs
// on those copies without it. If the callback does not reach its end, complete stays false and the
// previous snapshot remains in use.
void MemoryViewer::take(double t) {
  const bool activityWanted = activitySwitch && open;
  // The figures are due at once when the space or the selection changes, and otherwise every half
  // second, since a running machine can change the bytes under a steady selection.
  const bool statsDue = hasSelection() && (stats.space != spaceIndex || stats.first != selectionLow() ||
                                           stats.last != selectionHigh() || t - stats.time > 0.5);

  Snapshot next;
  // Points into spaces and is still used after the callback, so the list must not be replaced
  // between the two.
  const host::MemorySpace* s = nullptr;
  bool activity = false;
  bool rendered = false;
  std::vector<uint8_t> statBytes;
  bool complete = false;
  emulation.readEveryFrame(frameRead, [&](host::MachineHost& host) {
    if (!host.hasMachine()) return;

    std::vector<host::MemorySpace> fresh = host.memorySpaces();
    const host::MemorySpace* current = space();
    // The list is exchanged only when its length changes or the current space has another base or
    // kind. The current space is then looked for again by base and kind or, if there was none yet,
    // by the name from the settings; failing that, the first space is taken.
    const bool replace = fresh.size() != spaces.size() ||
                         (current != nullptr && spaceIndex < fresh.size() &&
                          (fresh[spaceIndex].base != current->base || fresh[spaceIndex].kind != current->kind));
    if (replace) {
      size_t index = 0;
      if (current != nullptr) {
        for (size_t i = 0; i < fresh.size(); ++i)
          if (fresh[i].base == current->base && fresh[i].kind == current->kind) index = i;
      } else if (!wantedSpace.empty()) {
        for (size_t i = 0; i < fresh.size(); ++i)
          if (fresh[i].name == wantedSpace) index = i;
      }
      spaces = std::move(fresh);
      spaceIndex = spaces.empty() ? 0 : index;
      // A restored caret can be checked only once the spaces are known. With a space of 0x10000
      // bytes at 0x010000, a pending 0x02ABCD is clamped to 0x01FFFF.
      if (caretPending && !spaces.empty()) {
        const host::MemorySpace& s = spaces[spaceIndex];
        const uint32_t c = std::clamp(pendingCaret, s.base, s.base + s.size - 1);
        caret = anchor = c;
        topRow = int(rowOf(c));
        caretPending = false;
      }
      // The name is needed only once; from here on writeSettings stores the name of the space in
      // use.
      wantedSpace.clear();
    }
    s = space();
    if (s == nullptr) return;

    next.valid = true;
    next.space = spaceIndex;
    next.paused = host.isPaused();
    next.cpu = host.cpuState();
    next.pcLength = host.disassemble(next.cpu.pc).length;
    const uint32_t rows = rowCount();
    // Eight rows beyond each edge are read too, so a small scroll still finds its bytes before the
    // next read. With topRow 20 and 30 visible rows this covers rows 12 to 57; with topRow 3 it
    // starts at row 0 and not at -5.
    const uint32_t firstRow = uint32_t(std::max(topRow - 8, 0));
    const uint32_t lastRow = std::min<uint32_t>(uint32_t(topRow + visibleRows + 8), rows);
    next.first = rowAddress(firstRow);
    if (lastRow > firstRow) {
      next.bytes.resize(size_t(lastRow - firstRow) * size_t(bytesPerRow));
      host.readSpace(*s, next.first, next.bytes.data(), next.bytes.size());
    }
    // Read apart from the rows, since the caret may be scrolled out of view.
    host.readSpace(*s, caret, next.caretBytes, 8);
    if (holdsPrograms(*s)) next.segments = heldSegments(host, *s);
    // Applesoft's pointers in zero page, where they describe its memory.
    if (holdsPrograms(*s) && (s->base >> 16) == 0) {
      const auto read = [&host](uint16_t a) { return host.peek(a); };
      if (ApplesoftVarReader::tablesValid(read)) {
        // The low byte comes first: 01 followed by 08 gives 0x0801.
        const auto word = [&read](uint16_t a) { return uint16_t(read(a) | read(uint16_t(a + 1)) << 8); };
        memory::BasicPointers& p = next.basic.emplace();
        p.txttab = word(ApplesoftVarReader::TXTTAB);
        p.prgend = word(ApplesoftVarReader::PRGEND);
        p.vartab = word(ApplesoftVarReader::VARTAB);
        p.arytab = word(ApplesoftVarReader::ARYTAB);
        p.strend = word(ApplesoftVarReader::STREND);
        p.fretop = word(ApplesoftVarReader::FRETOP);
        p.memsiz = word(ApplesoftVarReader::MEMSIZ);
      }
    }
    // Copied field by field, so the snapshot keeps the switches as they stood at this read after
    // the machine has gone on.
    if (const SoftSwitches* switches = host.memorySwitches()) {
      const SoftSwitches& sw = *switches;
      Switches& f = next.switches;
      f.text = sw.text, f.mixed = sw.mixed, f.page2 = sw.page2, f.hires = sw.hires, f.col80 = sw.col80;
      f.altChar = sw.altChar, f.store80 = sw.store80, f.ramRd = sw.ramRd, f.ramWrt = sw.ramWrt;
      f.intCxRom = sw.intCxRom, f.altZp = sw.altZp, f.slotC3Rom = sw.slotC3Rom;
      f.lcRead = sw.lcReadEnable, f.lcBank2 = sw.lcBank2, f.lcWrite = sw.lcWriteEnable;
      next.switchesValid = true;
    }
    // Counting needs an 8-bit machine, the user's switch with the window open, and a space that
    // supports it. The machine is told only when the answer changes.
    activity = !iigs && host.emulator && activityWanted && s->activity;
    if (activity != activityOn) {
      host.setMemoryActivity(activity);
      activityOn = activity;
    }
    next.activity = activity;
    if (activity) {
      // One counter for each byte, index 0 at the base of the space. Both buffers must have their
      // size before the machine fills them.
      readCounts.resize(s->size);
      writeCounts.resize(s->size);
      host.memoryActivity(s->base, s->size, readCounts.data(), writeCounts.data());
      // Comes after the counts are fetched, so this frame works with the values from before the
      // decay.
      host.decayMemoryActivity(255);
      countsFresh = true;
    }
    switch (follow) {
      case FollowPc:
        next.followTarget = next.cpu.pc & addressMask();
        next.followValid = true;
        break;
      case FollowStack:
        // On an 8-bit machine, or with bit 0 of widths set, the stack is in page one and only the
        // low byte of S counts: 0xF3 gives 0x01F3. Otherwise S is used whole. stackAddress makes
        // the same choice, but from the snapshot, which at this point still holds the previous
        // frame's CPU.
        next.followTarget = (!iigs || (next.cpu.widths & 1)) ? 0x0100u + (next.cpu.s & 0xFF) : next.cpu.s;
        next.followValid = true;
        break;
      case FollowExpression:
        if (!followExpression.empty()) {
          // The error is asked for after the evaluation it belongs to. An expression that fails
          // leaves followValid unset, so the view stays where it is.
          const int32_t value = host.evaluateExpression(debugger.symbols.expression(followExpression, false), false);
          if (host.conditionError().empty()) {
            next.followTarget = uint32_t(value) & addressMask();
            next.followValid = true;
          }
        }
        break;
      default:
        break;
    }
    if (statsDue) {
      // A long selection is read only up to STATS_LIMIT bytes, and the length reported with the
      // figures is the length read.
      statBytes.resize(std::min<size_t>(selectionHigh() - selectionLow() + 1, STATS_LIMIT));
      host.readSpace(*s, selectionLow(), statBytes.data(), statBytes.size());
    }
    // Bit n stands for display page n: a mask of 0x13 means pages 0, 1 and 4.
    availablePages = 0;
    for (int n = 0; n <= 6; ++n)
      if (host.hasDisplayPage(static_cast<host::MachineHost::DisplayPage>(n))) availablePages |= 1u << n;
    if (viewMode == BitmapView) {
      // Limited to the size of the space. The address read from is kept with the bytes, as
      // bitmapAddress may move before the next read.
      bitmapBytes.resize(std::min<size_t>(memory::bitmapByteCount(bitmap), s->size));
      host.readSpace(*s, bitmapAddress, bitmapBytes.data(), bitmapBytes.size());
      bitmapBytesAddress = bitmapAddress;
    }
    // Pages are rendered at most about 30 times a second. If the machine lacks the chosen page,
    // the lowest one it has takes its place.
    if (viewMode == ScreenView && t - renderTime > 1.0 / 30.0 && availablePages != 0) {
      if (!(availablePages >> screenPage & 1)) {
        for (int n = 0; n <= 6; ++n)
          if (availablePages >> n & 1) {
            screenPage = n;
            break;
          }
      }
      if (host.renderDisplayPage(static_cast<host::MachineHost::DisplayPage>(screenPage), screenPage2,
                                 memory::DECODES[size_t(std::clamp(decoding, 0, 2))], pagePixels, pageWidth,
                                 pageHeight)) {
        renderTime = t;
        rendered = true;
      }
    }
    // The copy of the whole space feeds the map. It is renewed more often while activity is shown,
    // because the heat reaches the screen only when a new copy makes the map dirty.
    const double copyAge = activity ? 0.1 : 0.3;
    if (wholeSpace != spaceIndex || t - wholeTime > copyAge) {
      wholeCopy.resize(s->size);
      host.readSpace(*s, s->base, wholeCopy.data(), wholeCopy.size());
      wholeSpace = spaceIndex;
      wholeTime = t;
      mapDirty = true;
    }
    // Reached only with a machine and a space, past both early returns.
    complete = true;
  });
  if (!complete) return;

  // Marks are keyed by address alone, so those of another space would light up the wrong bytes.
  if (marksSpace != spaceIndex) {
    changeMarks.clear();
    marksSpace = spaceIndex;
  } else if (snapshot.valid && snapshot.space == spaceIndex) {
    // Only the addresses in both the old and the new read are compared, so rows that merely scroll
    // into view are not marked. Reads of 0x0400..0x04FF and then 0x0480..0x057F are compared over
    // 0x0480..0x04FF; without an overlap the loop does not run.
    const uint32_t from = std::max(snapshot.first, next.first);
    const uint32_t to = std::min(snapshot.first + uint32_t(snapshot.bytes.size()), next.first + uint32_t(next.bytes.size()));
    for (uint32_t a = from; a < to; ++a)
      if (snapshot.bytes[a - snapshot.first] != next.bytes[a - next.first]) changeMarks[a] = t;
  }
  // A mark lasts 1.6 seconds after the latest change to its byte. erase returns the next entry, so
  // the iterator is advanced only when an entry is kept.
  for (auto it = changeMarks.begin(); it != changeMarks.end();) {
    if (t - it->second > 1.6) it = changeMarks.erase(it);
    else ++it;
  }
  if (activity && countsFresh) {
    readHeat.resize(s->size, 0.0f);
    writeHeat.resize(s->size, 0.0f);
    // The fade depends on the time passed and not on the frame rate: after 0.1 seconds about 75
    // percent of the heat is left. The lower limit of 0 keeps a clock that steps back from raising
    // the heat.
    const float decay = float(std::exp(-std::max(t - heatTime, 0.0) / 0.35));
    const float ln256 = std::log(256.0f);
    for (size_t i = 0; i < s->size; ++i) {
      readHeat[i] *= decay;
      writeHeat[i] *= decay;
      // A logarithmic scale, so that single accesses show beside busy loops: one read gives about
      // 0.43, 255 reads give 1.0. Taking the maximum keeps a small new count from cooling a byte
      // that is still hotter. Writes start higher, at about 0.52 for one.
      if (readCounts[i]) readHeat[i] = std::max(readHeat[i], 0.35f + 0.65f * std::log1p(float(readCounts[i])) / ln256);
      if (writeCounts[i])
        writeHeat[i] = std::max(writeHeat[i], 0.45f + 0.55f * std::log1p(float(writeCounts[i])) / ln256);
    }
    countsFresh = false;
  } else if (!activity) {
    // Empty heat arrays tell paintMap to draw the plain values.
    readHeat.clear();
    writeHeat.clear();
  }
  heatTime = t;
  // The bytes were copied in the callback; the sums are worked out here, so the machine is not
  // held up for them.
  if (statsDue) {
    stats.space = spaceIndex;
    stats.first = selectionLow();
    stats.last = selectionHigh();
    stats.time = t;
    stats.length = statBytes.size();
    stats.figures = memory::figuresOf(statBytes.data(), statBytes.size());
  }
  // Has to follow the comparison above, which needs the old snapshot.
  snapshot = std::move(next);
  // The other modes forget the last target, so following an expression again moves the caret even
  // if the address is the same as before.
  if (follow != FollowExpression) expressionFollowed.reset();
  if (snapshot.followValid) {
    const uint32_t target = snapshot.followTarget;
    if (!inSpace(target)) {
      for (size_t i = 0; i < spaces.size(); ++i) {
        if (spaces[i].code && spaces[i].base <= target && target < spaces[i].base + spaces[i].size) {
          // The snapshot just taken belongs to the space left behind. Its index no longer matches
          // spaceIndex, so byteAt gives nothing until the next take.
          selectSpace(i);
          break;
        }
      }
    }
    if (inSpace(target)) reveal(target);
    // An expression names a byte, which nothing else marks: the caret goes
    // there each time it points elsewhere, and stays for the keys between.
    if (follow == FollowExpression && inSpace(target) && expressionFollowed != target) {
      caret = anchor = target;
      highNibbleTyped = false;
      expressionFollowed = target;
    }
  }
  if (viewMode == BitmapView && t - bitmapPaintTime > 1.0 / 30.0) {
    const memory::Picture picture = memory::paintBitmap(bitmap, bitmapBytes, ui::isDark());
    showTexture(bitmapTexture, bitmapTextureWidth, bitmapTextureHeight, picture.rgba, picture.width, picture.height);
    bitmapPaintTime = t;
  }
  if (viewMode == ScreenView && rendered)
    showTexture(pageTexture, pageTextureWidth, pageTextureHeight, pagePixels, pageWidth, pageHeight);
  // Comes last, so the map is painted with this frame's heat.
  if (mapDirty) paintMap();
}

// Replaces a texture with new pixels of four bytes each. A size of zero, too few pixels or a
// missing createTexture leaves the old texture and its size in place. Nearest sampling keeps the
// pixels sharp when they are enlarged.
void MemoryViewer::showTexture(uint64_t& texture, int& width, int& height, const std::vector<uint8_t>& pixels, int w,
                               int h) {
  if (w <= 0 || h <= 0 || !platform.createTexture || pixels.size() < size_t(w) * size_t(h) * 4) return;
  if (texture != 0 && platform.destroyTexture) platform.destroyTexture(texture);
  texture = platform.createTexture(pixels.data(), w, h);
  if (texture != 0 && platform.sampleNearest) platform.sampleNearest(texture);
  width = w;
  height = h;
}

// Draws one pixel a byte, 256 to a row, so a row is a page and 64K makes a square. The flag is
// cleared before the early return, so a platform without textures does not try again every frame.
void MemoryViewer::paintMap() {
  mapDirty = false;
  if (!platform.createTexture || wholeCopy.empty()) return;
  const bool dark = ui::isDark();
  const size_t n = wholeCopy.size();
  // Rounds up: 300 bytes need two rows, and the unused pixels of the second stay transparent.
  const int height = int((n + 255) / 256);
  std::vector<uint8_t> rgba(size_t(height) * 256 * 4, 0);
  // Heat is indexed by offset, so it is used only when it covers exactly the bytes of this copy.
  const bool heat = readHeat.size() == n && writeHeat.size() == n;
  for (size_t i = 0; i < n; ++i) {
    auto c = memory::valueColour(wholeCopy[i], dark);
    float rgb[3] = {float(c[0]), float(c[1]), float(c[2])};
    if (heat) {
      const float toRead[3] = {60, 190, 255}, toWrite[3] = {255, 150, 40};
      for (int ch = 0; ch < 3; ++ch) {
        // Reads pull the colour towards blue and stop at 0.85, leaving a trace of the value's own
        // colour. Writes are mixed in afterwards, towards orange, and so cover the reads at a byte
        // that has both.
        rgb[ch] += (toRead[ch] - rgb[ch]) * std::min(0.85f * readHeat[i], 1.0f);
        rgb[ch] += (toWrite[ch] - rgb[ch]) * std::min(writeHeat[i], 1.0f);
      }
    }
    uint8_t* px = &rgba[i * 4];
    for (int ch = 0; ch < 3; ++ch) px[ch] = uint8_t(std::clamp(rgb[ch], 0.0f, 255.0f));
    px[3] = 255;
  }
  showTexture(mapTexture, mapWidth, mapHeight, rgba, 256, height);
}

// ---------------------------------------------------------------------------
// Spaces and addresses

const host::MemorySpace* MemoryViewer::space() const {
  // Null while the list is empty, which callers have to test. The pointer holds only until take
  // exchanges the list.
  return spaceIndex < spaces.size() ? &spaces[spaceIndex] : nullptr;
}

// One past the last address, or 0 without a space.
uint32_t MemoryViewer::spaceEnd() const {
  const host::MemorySpace* s = space();
  return s ? s->base + s->size : 0;
}

uint32_t MemoryViewer::rowCount() const {
  const host::MemorySpace* s = space();
  return s ? s->size / uint32_t(bytesPerRow) : 0;
}

uint32_t MemoryViewer::rowAddress(uint32_t row) const {
  const host::MemorySpace* s = space();
  return (s ? s->base : 0) + row * uint32_t(bytesPerRow);
}

// Rows count from the base of the space: with 16 bytes to a row and the base at 0x010000, 0x010123
// is in row 18. An address below the base gives row 0; one past the end gives a row past the last,
// which reveal and scrollTo limit.
uint32_t MemoryViewer::rowOf(uint32_t address) const {
  const host::MemorySpace* s = space();
  if (s == nullptr || address < s->base) return 0;
  return (address - s->base) / uint32_t(bytesPerRow);
}

bool MemoryViewer::inSpace(uint32_t address) const {
  const host::MemorySpace* s = space();
  return s != nullptr && s->base <= address && address < s->base + s->size;
}

// Answers from the last snapshot without asking the machine. Nothing comes back when the snapshot
// is of another space or the address is outside the rows it read.
std::optional<uint8_t> MemoryViewer::byteAt(uint32_t address) const {
  if (!snapshot.valid || snapshot.space != spaceIndex) return std::nullopt;
  // The first test guards the subtraction, which is unsigned and would wrap for an address below
  // the rows.
  if (address < snapshot.first || address - snapshot.first >= snapshot.bytes.size()) return std::nullopt;
  return snapshot.bytes[address - snapshot.first];
}

std::string MemoryViewer::formatAddress(uint32_t address) const { return memory::formatAddress(address, iigs); }

uint32_t MemoryViewer::stackAddress() const {
  const host::CpuState& cpu = snapshot.cpu;
  if (!iigs || (cpu.widths & 1)) return 0x0100u + (cpu.s & 0xFF);
  return cpu.s;
}

// The stack grows downwards and S points at the next free byte, so the used part lies above it:
// with S at 0xF8, 0x01F9 to 0x01FF. With a 16-bit S nothing counts as used, since the stack then
// has no fixed top.
bool MemoryViewer::onUsedStack(uint32_t address) const {
  const bool pageOneStack = !iigs || (snapshot.cpu.widths & 1);
  return pageOneStack && address >= 0x0100 && address <= 0x01FF && (address & 0xFF) > (snapshot.cpu.s & 0xFF);
}

// The symbols are looked up by address alone, which several spaces can share; namesHere then
// rejects a name that does not fit the space shown.
std::optional<MemoryViewer::Symbol> MemoryViewer::symbolAt(uint32_t address) const {
  std::optional<Symbol> symbol = debugger.symbols.lookup(address);
  if (symbol && !namesHere(address, symbol->category)) return std::nullopt;
  return symbol;
}

std::optional<MemoryViewer::Symbol> MemoryViewer::placeAt(uint32_t address) const {
  const std::optional<DebugSymbols::Nearest> place = debugger.symbols.placeOf(address);
  if (!place || !namesHere(address, place->category)) return std::nullopt;
  return Symbol{debugger.symbols.placeName(address), place->text, place->category};
}

// The well-known names of the I/O page and of main memory do not name the
// RAM behind them, in the language card's RAM or the auxiliary bank.
bool MemoryViewer::namesHere(uint32_t address, int category) const {
  const host::MemorySpace* s = space();
  // Imported names and labels hold in any space, as do all names where the space has code set.
  if (!s || s->code || category == DebugSymbols::CATEGORY_IMPORTED || category == DebugSymbols::CATEGORY_LABEL)
    return true;
  const uint32_t low = address & 0xFFFF;
  // In main RAM only $C000 to $CFFF loses its names: $C030 is refused there, while $0400 keeps its
  // name. In auxiliary RAM the whole range is refused.
  return !((s->kind == Kind::MainRam && low >= 0xC000 && low <= 0xCFFF) || s->kind == Kind::AuxRam);
}

// The spaces a program the processor runs lies in: what the processor sees
// and the main RAM of an 8-bit machine, a RAM bank of the IIgs.
bool MemoryViewer::holdsPrograms(const host::MemorySpace& s) const {
  // Bank 0x02 passes if it is writable; banks 0xE0 and 0xE1 do not.
  if (iigs) return s.writable && (s.base >> 16) < 0xE0;
  return s.kind == Kind::Processor || s.kind == Kind::MainRam;
}

// A build's segments stand for memory while it holds that build: while the
// segment the program starts in still has the build's bytes, each other
// marked segment while it has its own, and the data. Segments without marks
// (a debug file imported by hand) are taken at their word.
std::vector<DebugSymbols::Segment> MemoryViewer::heldSegments(host::MachineHost& host,
                                                             const host::MemorySpace& space) const {
  const std::vector<DebugSymbols::Segment>& all = debugger.symbols.activeSegments();
  // Starts as true, so in a build with marks a segment without one, such as its data, stands or
  // falls with the entry segment alone.
  std::vector<bool> held(all.size(), true);
  bool marked = false, started = false;
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < all.size(); ++i) {
    const DebugSymbols::Segment& segment = all[i];
    if (!segment.mark) continue;
    marked = true;
    // A marked segment must lie wholly inside this space before its bytes can be compared. end is
    // exclusive, so end - start is the length.
    held[i] = segment.start >= space.base && segment.end <= space.base + space.size;
    if (held[i]) {
      bytes.resize(segment.end - segment.start);
      host.readSpace(space, segment.start, bytes.data(), bytes.size());
      held[i] = DebugSymbols::markOf(bytes.data(), bytes.size()) == *segment.mark;
    }
    // If the entry segment no longer matches, started stays false and the loop below drops every
    // segment, including those whose own bytes still match.
    if (segment.entry) started = held[i];
  }
  std::vector<DebugSymbols::Segment> out;
  for (size_t i = 0; i < all.size(); ++i)
    if (!marked || (started && held[i])) out.push_back(all[i]);
  return out;
}

// The fixed map of the space, under what a running program keeps in it:
// Applesoft's ranges between its pointers, then the segments the program's
// linker placed.
std::vector<MemoryViewer::Region> MemoryViewer::regions() const {
  const host::MemorySpace* s = space();
  if (s == nullptr || profile == nullptr) return {};
  std::vector<Region> over;
  // The pointers and segments describe the space the snapshot was read from. Right after a change
  // of space they are left out until the next take.
  const bool current = snapshot.valid && snapshot.space == spaceIndex;
  if (current && snapshot.basic) over = memory::basicRegions(*snapshot.basic);
  if (current && holdsPrograms(*s)) {
    const uint32_t bank = s->base & 0xFF0000;
    for (const DebugSymbols::Segment& segment : snapshot.segments) {
      // Segments end exclusively, regions inclusively. In bank 0x02 a segment from 0x01F000 up to
      // 0x028000 is cut to 0x020000..0x027FFF; one wholly in another bank gives first > last and
      // is dropped.
      const uint32_t first = std::max(segment.start, bank), last = std::min(segment.end - 1, bank | 0xFFFF);
      // An end of 0 would wrap in the subtraction above and pass for the top of memory, so it is
      // tested by itself.
      if (segment.end == 0 || first > last) continue;
      over.push_back({first, last, segment.writable ? "Program data" : "Program", -1});
    }
  }
  // The order in over matters: a later range takes addresses from earlier ones, so the segments
  // lie above Applesoft's ranges.
  return memory::overlaid(memory::regionsFor(*profile, *s), over);
}

// ---------------------------------------------------------------------------
// Navigation

void MemoryViewer::setCaret(uint32_t address, bool extend) {
  const host::MemorySpace* s = space();
  if (s == nullptr) return;
  // The anchor is the fixed end of the selection. With extend it stays and the selection runs from
  // it to the caret in either direction; otherwise it follows and the selection is the caret's
  // byte.
  caret = std::clamp(address, s->base, s->base + s->size - 1);
  if (!extend) anchor = caret;
  // Moving the caret ends a half-typed byte, so the next digit is a high nibble again.
  highNibbleTyped = false;
}

// Scrolls no further than needed, for small steps. With topRow 100 and 30 visible rows, rows 101
// to 127 move nothing, row 128 makes topRow 101, and row 99 makes it 98.
void MemoryViewer::reveal(uint32_t address) {
  const int r = int(rowOf(address));
  const int t = topRow, v = visibleRows;
  if ((t < r && r <= t + v - 3) || (r == t && pixelOffset == 0.0f)) return;
  if (t < r) {
    // The view may run two rows past the end at most, and stays at row 0 when the space is shorter
    // than the view.
    topRow = std::max(std::min(r - v + 3, std::max(int(rowCount()) - v + 2, 0)), 0);
  } else {
    topRow = std::max(r - 1, 0);
  }
  pixelOffset = 0.0f;
}

// Keeps the caret's offset from the base, limited to the size of the new space: 0x012345 in a
// space at 0x010000 becomes 0xE02345 in one at 0xE00000. Search results and heat belong to the old
// space and are dropped.
void MemoryViewer::selectSpace(size_t index) {
  if (index >= spaces.size() || index == spaceIndex) return;
  const host::MemorySpace* old = space();
  const uint32_t offset = old && caret >= old->base ? caret - old->base : 0;
  spaceIndex = index;
  const host::MemorySpace& s = spaces[index];
  caret = anchor = s.base + std::min(s.size - 1, offset);
  topRow = std::max(int(rowOf(caret)) - visibleRows / 4, 0);
  pixelOffset = 0.0f;
  highNibbleTyped = false;
  clearSearch();
  readHeat.clear();
  writeHeat.clear();
  markChanged();
}

// Spaces with code set are tried first, so they win when several spaces share an address.
std::optional<size_t> MemoryViewer::spaceHolding(uint32_t address) const {
  for (size_t i = 0; i < spaces.size(); ++i)
    if (spaces[i].code && spaces[i].base <= address && address < spaces[i].base + spaces[i].size) return i;
  for (size_t i = 0; i < spaces.size(); ++i)
    if (spaces[i].base <= address && address < spaces[i].base + spaces[i].size) return i;
  return std::nullopt;
}

// Meant for jumps: a row already in view stays put, any other lands a quarter of the way down,
// with some context above it. With 40 visible rows, a jump to row 500 of a long space makes topRow
// 490.
void MemoryViewer::scrollTo(uint32_t address) {
  const int r = int(rowOf(address));
  const int t = topRow, v = visibleRows;
  if (t < r && r <= t + v - 3) return;
  topRow = std::max(std::min(r - v / 4, std::max(int(rowCount()) - v + 2, 0)), 0);
  pixelOffset = 0.0f;
}

// Changes the space only if the current one lacks the address. With record, the place left goes on
// the back history; back and forward pass false because they move entries between the two lists
// themselves.
void MemoryViewer::goTo(uint32_t address, bool record) {
  address &= addressMask();
  if (inSpace(address)) {
    if (record) {
      if (address != caret) backHistory.push_back(caret);
      forwardHistory.clear();
    }
  } else {
    const std::optional<size_t> index = spaceHolding(address);
    // Tested before the history is touched, so a jump that fails leaves no entry.
    if (!index) {
      setStatus("Nothing answers at $" + formatAddress(address));
      return;
    }
    // Has to come before selectSpace, which moves the caret.
    if (record) backHistory.push_back(caret);
    if (*index != spaceIndex) {
      selectSpace(*index);
      if (record) forwardHistory.clear();
    }
  }
  caret = anchor = address;
  highNibbleTyped = false;
  scrollTo(address);
}

// The current caret goes on the other list first, so that forward can return to it. Only addresses
// are kept, so goTo finds the space anew, trying the current one first.
void MemoryViewer::back() {
  if (backHistory.empty()) return;
  forwardHistory.push_back(caret);
  const uint32_t to = backHistory.back();
  backHistory.pop_back();
  goTo(to, false);
}

void MemoryViewer::forward() {
  if (forwardHistory.empty()) return;
  backHistory.push_back(caret);
  const uint32_t to = forwardHistory.back();
  forwardHistory.pop_back();
  goTo(to, false);
}

std::optional<uint32_t> MemoryViewer::resolve(const std::string& text) const {
  return debugger.symbols.resolve(text, addressMask());
}

// On the IIgs a bare offset means the bank on show: 2000 becomes 0x022000 in bank 0x02. Text with
// a slash names its own bank, so 00/2000 stays in bank 0.
uint32_t MemoryViewer::withCurrentBank(uint32_t value, const std::string& text) const {
  const host::MemorySpace* s = space();
  if (iigs && value < 0x10000 && text.find('/') == std::string::npos && s) return (s->base & 0xFF0000) | value;
  return value;
}

// ---------------------------------------------------------------------------
// Reading and writing

std::vector<uint8_t> MemoryViewer::read(uint32_t address, size_t length) {
  // Asks the machine itself, under the lock, for bytes the snapshot may not hold. An empty result
  // means there is no space or nothing was asked for.
  const host::MemorySpace* s = space();
  if (length == 0 || s == nullptr) return {};
  const host::MemorySpace copy = *s;
  std::vector<uint8_t> bytes(length);
  locked(emulation, [&](host::MachineHost& host) { host.readSpace(copy, address, bytes.data(), bytes.size()); });
  return bytes;
}

// Reads the old bytes and writes the new ones in one call on the machine, so that before holds
// what the write replaced. It returns true as soon as one byte was accepted, so a range that runs
// partly over ROM succeeds. Undo and redo pass false for record, or they would add steps of their
// own.
bool MemoryViewer::write(uint32_t address, const std::vector<uint8_t>& bytes, bool record) {
  const host::MemorySpace* s = space();
  if (s == nullptr || bytes.empty()) return false;
  if (!s->writable) {
    setStatus(s->name + " cannot be written");
    return false;
  }
  Edit edit{spaceIndex, address, std::vector<uint8_t>(bytes.size()), bytes};
  const host::MemorySpace copy = *s;
  const size_t accepted = locked(emulation, [&](host::MachineHost& host) {
    host.readSpace(copy, address, edit.before.data(), edit.before.size());
    size_t count = 0;
    for (size_t i = 0; i < bytes.size(); ++i)
      if (host.pokeSpace(copy, address + uint32_t(i), bytes[i])) ++count;
    return count;
  });
  if (accepted == 0) {
    setStatus("That is I/O or ROM, and cannot be written");
    return false;
  }
  if (record) {
    // The oldest step goes when the list is too long. A new edit also ends the redo list, whose
    // steps were made on top of other bytes.
    undoStack.push_back(std::move(edit));
    if (undoStack.size() > UNDO_LIMIT) undoStack.erase(undoStack.begin());
    redoStack.clear();
  }
  // The copies are brought up to date at once, so the second digit in typeNibble finds the first
  // one without waiting for a take.
  patchCaches(address, bytes);
  mapDirty = true;
  // A time in the past makes the figures due at the next take even though the selection is
  // unchanged.
  stats.time = -10.0;
  return true;
}

void MemoryViewer::patchCaches(uint32_t address, const std::vector<uint8_t>& bytes) {
  const host::MemorySpace* s = space();
  if (s == nullptr || s->size == 0) return;
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Addresses past the end wrap to the start: in a space of 0x10000 bytes at 0, 0x10002 patches
    // offset 2. Since the snapshot then already holds the new byte, take does not mark an accepted
    // edit as a change.
    const uint32_t at = s->base + (address + uint32_t(i) - s->base) % s->size;
    if (snapshot.valid && snapshot.space == spaceIndex && at >= snapshot.first &&
        at - snapshot.first < snapshot.bytes.size())
      snapshot.bytes[at - snapshot.first] = bytes[i];
    if (wholeSpace == spaceIndex && at - s->base < wholeCopy.size()) wholeCopy[at - s->base] = bytes[i];
  }
}

void MemoryViewer::undo() {
  if (undoStack.empty()) return;
  Edit step = std::move(undoStack.back());
  undoStack.pop_back();
  // The step's space has to be selected first, because write works on the current one.
  if (step.space < spaces.size()) selectSpace(step.space);
  write(step.address, step.before, false);
  setCaret(step.address, false);
  reveal(caret);
  redoStack.push_back(std::move(step));
}

// Mirrors undo: writes the step's new bytes and puts the step back on the undo stack.
void MemoryViewer::redo() {
  if (redoStack.empty()) return;
  Edit step = std::move(redoStack.back());
  redoStack.pop_back();
  if (step.space < spaces.size()) selectSpace(step.space);
  write(step.address, step.written, false);
  setCaret(step.address, false);
  reveal(caret);
  undoStack.push_back(std::move(step));
}

// Two digits make a byte. The first sets the high nibble and leaves the caret, the second sets the
// low one and moves on: over 0x3F, A and then 5 write 0xAF and then 0xA5.
void MemoryViewer::typeNibble(int value) {
  const host::MemorySpace* s = space();
  if (s == nullptr) return;
  value &= 15;
  // The snapshot is tried first; the machine is read only when the caret lies outside the rows it
  // holds.
  std::optional<uint8_t> current = byteAt(caret);
  if (!current) {
    const std::vector<uint8_t> one = read(caret, 1);
    if (one.empty()) return;
    current = one[0];
  }
  if (!highNibbleTyped) {
    const uint8_t byte = uint8_t(value << 4 | (*current & 0x0F));
    if (write(caret, {byte}, true)) highNibbleTyped = true;
    return;
  }
  const uint8_t byte = uint8_t((*current & 0xF0) | value);
  // The second digit makes no step of its own but completes the step of the first, so a single
  // undo brings back the whole byte.
  if (write(caret, {byte}, false) && !undoStack.empty() && undoStack.back().address == caret)
    undoStack.back().written = {byte};
  highNibbleTyped = false;
  // On the last byte of the space the caret stays where it is.
  if (caret < spaceEnd() - 1) caret = anchor = caret + 1;
  reveal(caret);
}

// Takes printable ASCII only. Each character is written as an undo step of its own.
void MemoryViewer::typeCharacter(int character) {
  if (character < 32 || character > 126 || space() == nullptr) return;
  const bool lowerCase = profile != nullptr && profile->hasLowerCaseKeys;
  const uint8_t byte = memory::typedByte(char(character), appleText, lowerCase);
  if (!write(caret, {byte}, true)) return;
  if (caret < spaceEnd() - 1) caret = anchor = caret + 1;
  highNibbleTyped = false;
  reveal(caret);
}

void MemoryViewer::pasteHex(const std::string& text) {
  const std::vector<int> values = memory::parseHex(text, false);
  if (values.empty()) {
    setStatus("Nothing on the clipboard reads as hex");
    return;
  }
  // What would run past the end is dropped: with the caret at 0xFFFE in a space that ends at
  // 0xFFFF, only two values are written.
  const size_t room = spaceEnd() > caret ? spaceEnd() - caret : 0;
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < values.size() && i < room; ++i) bytes.push_back(uint8_t(values[i]));
  const uint32_t start = caret;
  if (!write(start, bytes, true)) return;
  // Leaves the pasted bytes selected, with the caret on the last.
  anchor = start;
  caret = start + uint32_t(bytes.size()) - 1;
  char text2[48];
  std::snprintf(text2, sizeof text2, "Pasted %zu bytes", bytes.size());
  setStatus(text2);
}

// Repeats the pattern from the low end of the selection and cuts the last repeat short: A9 00 over
// five bytes gives A9 00 A9 00 A9.
bool MemoryViewer::fill(const std::string& patternText) {
  const std::vector<int> pattern = memory::parseHex(patternText, false);
  if (pattern.empty()) return false;
  const uint32_t low = selectionLow(), high = selectionHigh();
  const size_t n = size_t(high - low) + 1;
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = uint8_t(pattern[i % pattern.size()]);
  if (!write(low, bytes, true)) return false;
  setStatus("Filled " + std::to_string(n) + (n == 1 ? " byte" : " bytes"));
  return true;
}

// ---------------------------------------------------------------------------
// Search and copying

void MemoryViewer::runSearch() {
  searchResults.clear();
  currentMatch = -1;
  searchDirty = false;
  const host::MemorySpace* s = space();
  if (s == nullptr || searchText.empty()) return;
  std::vector<int> pattern;
  if (searchMode == 1) {
    for (char c : searchText) pattern.push_back(static_cast<unsigned char>(c));
  } else {
    pattern = memory::parseHex(searchText, true);
  }
  if (pattern.empty()) {
    nothingFound = true;
    return;
  }
  const std::vector<uint8_t> bytes = read(s->base, s->size);
  const size_t n = pattern.size();
  // Advances one byte at a time, so overlapping matches count: AA AA is found twice in AA AA AA.
  // The results come out in ascending order, which search relies on.
  for (size_t i = 0; i + n <= bytes.size() && searchResults.size() < SEARCH_LIMIT; ++i) {
    bool match = true;
    for (size_t k = 0; k < n && match; ++k) {
      if (searchMode == 1) {
        // Case and bit 7 are ignored, so a typed a also finds 0xC1, an A with its high bit set.
        match = std::toupper(pattern[k]) == std::toupper(bytes[i + k] & 0x7F);
      } else {
        match = pattern[k] < 0 || pattern[k] == bytes[i + k];
      }
    }
    if (match) searchResults.push_back(s->base + uint32_t(i));
  }
  patternLength = n;
  nothingFound = searchResults.empty();
}

// Goes to the nearest match above or below the selection's low end and wraps at either end. With
// matches at 0x300, 0x400 and 0x500 and the selection at 0x400, forward gives 0x500 and backward
// 0x300; forward again from 0x500 gives 0x300.
void MemoryViewer::search(int direction) {
  if (searchDirty) runSearch();
  if (searchResults.empty()) return;
  const uint32_t s = selectionLow();
  int index = -1;
  if (direction > 0) {
    const auto it = std::upper_bound(searchResults.begin(), searchResults.end(), s);
    index = it == searchResults.end() ? 0 : int(it - searchResults.begin());
  } else {
    const auto it = std::lower_bound(searchResults.begin(), searchResults.end(), s);
    index = it == searchResults.begin() ? int(searchResults.size()) - 1 : int(it - searchResults.begin()) - 1;
  }
  currentMatch = index;
  const uint32_t match = searchResults[size_t(index)];
  if (match != s) backHistory.push_back(caret);
  goTo(match, false);
  // goTo leaves a single byte selected, so the match is selected after it.
  anchor = match + uint32_t(patternLength) - 1;
  caret = match;
}

// Copies at most STATS_LIMIT bytes from the low end. The text is also returned, which serves a
// caller without an ImGui context, where no clipboard is set.
std::string MemoryViewer::copySelection(int format) {
  const size_t length = std::min<size_t>(selectionHigh() - selectionLow() + 1, STATS_LIMIT);
  const std::vector<uint8_t> bytes = read(selectionLow(), length);
  if (bytes.empty()) return {};
  const std::string text =
      memory::copyText(bytes, static_cast<memory::CopyFormat>(std::clamp(format, 0, 4)), appleText);
  if (ImGui::GetCurrentContext() != nullptr) ImGui::SetClipboardText(text.c_str());
  setStatus("Copied " + std::to_string(bytes.size()) + (bytes.size() == 1 ? " byte" : " bytes"));
  return text;
}

void MemoryViewer::moveCaretKey(int amount, bool shift) {
  const host::MemorySpace* s = space();
  if (s == nullptr) return;
  // Added in 64 bits, so a step up from address 0 gives a negative number to clamp and does not
  // wrap.
  const int64_t target = std::clamp<int64_t>(int64_t(caret) + amount, s->base, int64_t(s->base) + s->size - 1);
  caret = uint32_t(target);
  if (!shift) anchor = caret;
  highNibbleTyped = false;
  reveal(caret);
  // Otherwise the next take would scroll back to the followed address.
  follow = FollowOff;
}

// ---------------------------------------------------------------------------
// Commands

void MemoryViewer::addBreakpoint(int kind, bool watchMessage) {
  static constexpr Breakpoint::Kind KINDS[] = {Breakpoint::Exec, Breakpoint::Read, Breakpoint::Write,
                                               Breakpoint::ReadWrite};
  // The range test stands first, so a kind outside the table never indexes it.
  const bool added = kind >= 0 && kind <= 3 && debugger.addBreakpoint(KINDS[kind], selectionLow(), selectionHigh());
  if (watchMessage) {
    setStatus(added ? "The machine will stop on a write here" : "There is already a breakpoint there");
  } else {
    setStatus(added ? "Breakpoint added" : "There is already one there");
  }
}

// The list stays sorted and free of duplicates, which the binary search needs; readSetting inserts
// in the same way.
void MemoryViewer::toggleBookmark(uint32_t address) {
  const auto it = std::lower_bound(bookmarks.begin(), bookmarks.end(), address);
  if (it != bookmarks.end() && *it == address) {
    bookmarks.erase(it);
  } else {
    bookmarks.insert(it, address);
  }
  markChanged();
}

void MemoryViewer::disassembleHere(uint32_t address) { navigator.showInDebugger(address); }

void MemoryViewer::setView(int mode) {
  mode = std::clamp(mode, 0, 2);
  // Entering the bitmap view starts it at the caret; choosing it again leaves its address alone.
  if (mode == BitmapView && viewMode != BitmapView) bitmapAddress = caret;
  // Makes a picture due at the next take.
  if (mode == ScreenView) renderTime = -10.0;
  viewMode = mode;
  markChanged();
}

void MemoryViewer::setColumns(int bytes) {
  if (bytes != 8 && bytes != 16 && bytes != 32) return;
  // Keeps the same bytes at the top: row 100 of 16 bytes starts at offset 0x640, which is row 50
  // of 32 bytes. It needs the old bytesPerRow and so comes before the assignment.
  topRow = topRow * bytesPerRow / bytes;
  bytesPerRow = bytes;
  markChanged();
}

// ---------------------------------------------------------------------------
// Settings

void MemoryViewer::writeSettings(std::string& out) const {
  // Holds only the lines made from numbers; the space's name and the expression are appended
  // directly, so their length does not matter.
  char line[160];
  const auto add = [&](const char* format, int value) {
    std::snprintf(line, sizeof line, format, value);
    out += line;
  };
  add("Columns=%d\n", bytesPerRow);
  add("Apple=%d\n", appleText ? 1 : 0);
  add("Activity=%d\n", activitySwitch ? 1 : 0);
  add("Follow=%d\n", follow);
  // Until the first snapshot applies them, the restored caret and space are
  // kept as read, so a session without the window open does not lose them.
  std::snprintf(line, sizeof line, "Caret=%06X\n", unsigned(caretPending ? pendingCaret : caret));
  out += line;
  if (const host::MemorySpace* s = space()) {
    out += "Space=" + s->name + "\n";
  } else if (!wantedSpace.empty()) {
    out += "Space=" + wantedSpace + "\n";
  }
  add("View=%d\n", viewMode);
  add("BitmapFormat=%d\n", bitmap.format);
  add("BitmapWidth=%d\n", bitmap.width);
  add("BitmapTiles=%d\n", bitmap.tiles ? 1 : 0);
  add("BitmapColour=%d\n", bitmap.colour ? 1 : 0);
  add("BitmapZoom=%d\n", bitmapZoom);
  add("ScreenPage=%d\n", screenPage);
  add("ScreenPage2=%d\n", screenPage2 ? 1 : 0);
  add("ScreenColours=%d\n", decoding);
  if (!followExpression.empty()) out += "FollowExpression=" + followExpression + "\n";
  for (uint32_t b : bookmarks) {
    std::snprintf(line, sizeof line, "Bookmark=%06X\n", unsigned(b));
    out += line;
  }
}

// Takes one line at a time. A known key with an unreadable number is used up without changing its
// setting. Numbers are clamped on the way in, since later code uses them as indices, sizes and
// divisors.
void MemoryViewer::readSetting(const char* line) {
  if (line == nullptr) return;
  int v = 0;
  unsigned h = 0;
  if (int r = readInt(line, "Columns=", v)) {
    // Anything but 8 or 32 becomes 16, so the divisions by bytesPerRow never meet 0.
    if (r > 0) bytesPerRow = (v == 8 || v == 32) ? v : 16;
    return;
  }
  if (int r = readInt(line, "Apple=", v)) {
    if (r > 0) appleText = v != 0;
    return;
  }
  if (int r = readInt(line, "Activity=", v)) {
    if (r > 0) activitySwitch = v != 0;
    return;
  }
  if (int r = readInt(line, "View=", v)) {
    if (r > 0) viewMode = std::clamp(v, 0, 2);
    return;
  }
  if (int r = readInt(line, "BitmapFormat=", v)) {
    if (r > 0) bitmap.format = std::clamp(v, 0, 4);
    return;
  }
  if (int r = readInt(line, "BitmapWidth=", v)) {
    if (r > 0) bitmap.width = std::clamp(v, 1, 80);
    return;
  }
  if (int r = readInt(line, "BitmapTiles=", v)) {
    if (r > 0) bitmap.tiles = v != 0;
    return;
  }
  if (int r = readInt(line, "BitmapColour=", v)) {
    if (r > 0) bitmap.colour = v != 0;
    return;
  }
  if (int r = readInt(line, "BitmapZoom=", v)) {
    if (r > 0) bitmapZoom = std::clamp(v, 1, 8);
    return;
  }
  // The equals sign is part of the key, so ScreenPage= does not match a ScreenPage2 line and the
  // order of the two tests is free. The same goes for Follow= and FollowExpression=.
  if (int r = readInt(line, "ScreenPage2=", v)) {
    if (r > 0) screenPage2 = v != 0;
    return;
  }
  if (int r = readInt(line, "ScreenPage=", v)) {
    if (r > 0) screenPage = std::clamp(v, 0, 6);
    return;
  }
  if (int r = readInt(line, "ScreenColours=", v)) {
    if (r > 0) decoding = std::clamp(v, 0, 2);
    return;
  }
  if (int r = readInt(line, "Follow=", v)) {
    if (r > 0) follow = std::clamp(v, 0, 3);
    return;
  }
  if (int r = readHex(line, "Caret=", h)) {
    if (r > 0) {
      // Held back until take knows the spaces and can clamp it.
      pendingCaret = h & 0xFFFFFF;
      caretPending = true;
    }
    return;
  }
  if (std::strncmp(line, "Space=", 6) == 0) {
    // take compares the whole name, so the line has to arrive without its newline.
    wantedSpace = line + 6;
    return;
  }
  if (std::strncmp(line, "FollowExpression=", 17) == 0) {
    followExpression = std::string(line + 17).substr(0, 95);
    return;
  }
  if (readHex(line, "Bookmark=", h) > 0) {
    const uint32_t address = h & 0xFFFFFF;
    const auto it = std::lower_bound(bookmarks.begin(), bookmarks.end(), address);
    if (it == bookmarks.end() || *it != address) bookmarks.insert(it, address);
  }
}

// ---------------------------------------------------------------------------
// Memory files

void MemoryViewer::saveSelection() {
  if (!platform.savePanel || space() == nullptr) return;
  const uint32_t low = selectionLow();
  // Read now and shared with the callback, so the file holds memory as it was when the command was
  // given, however long the panel stays open.
  auto bytes = std::make_shared<std::vector<uint8_t>>(read(low, size_t(selectionHigh() - low) + 1));
  std::string name = "memory-" + formatAddress(low) + ".bin";
  // On the IIgs the address contains a slash, as in 02/2000, which would read as a folder in the
  // file name.
  std::replace(name.begin(), name.end(), '/', '-');
  platform.savePanel("Save Memory", name, {"bin"}, [this, bytes](const std::string& path) {
    // An empty path ends the save without a message.
    if (path.empty()) return;
    int failure = 0;
    if (writeFile(path, bytes->data(), bytes->size(), &failure)) {
      setStatus("Saved " + std::to_string(bytes->size()) + " bytes");
    } else {
      setStatus("Could not write the file: " + writeFailure(failure, path));
    }
  });
}

void MemoryViewer::loadFile() {
  if (!platform.openPanel) return;
  platform.openPanel("Load Into Memory", {}, [this](const std::string& path) {
    if (!path.empty()) stageFile(path);
  });
}

// The first half of a load: keeps the file's bytes and proposes an address, the one in the file
// name if there is one and the caret otherwise. Memory is not touched until loadStaged.
bool MemoryViewer::stageFile(const std::string& path) {
  std::optional<std::vector<uint8_t>> bytes = readFile(path);
  if (!bytes || bytes->empty()) {
    setStatus("Could not read the file");
    return false;
  }
  stagedBytes = std::move(*bytes);
  stagedName = baseName(path);
  loadAddressText = formatAddress(caret);
  if (const auto proposed = memory::loadAddressFromName(stagedName)) loadAddressText = *proposed;
  openLoad = true;
  return true;
}

void MemoryViewer::discardStaged() {
  stagedBytes.clear();
  stagedName.clear();
}

// The second half of a load. The staged bytes are dropped on every way out, so another try has to
// stage the file again.
bool MemoryViewer::loadStaged(const std::string& addressText) {
  const std::optional<uint32_t> resolved = resolve(addressText);
  if (!resolved || stagedBytes.empty()) {
    discardStaged();
    return false;
  }
  const uint32_t address = withCurrentBank(*resolved, addressText) & addressMask();
  // write works on the current space, so that has to hold the address first. If no space does,
  // goTo sets the status and the test below fails.
  if (!inSpace(address)) goTo(address, true);
  bool loaded = false;
  if (inSpace(address)) {
    // What lies beyond the end of the space is left out; the message counts
    // what was loaded.
    const size_t room = spaceEnd() - address;
    if (stagedBytes.size() > room) stagedBytes.resize(room);
    if (write(address, stagedBytes, true)) {
      const size_t count = stagedBytes.size();
      goTo(address, true);
      // Set after goTo, which leaves only one byte selected; the loaded range ends up selected.
      anchor = address;
      caret = address + uint32_t(count) - 1;
      setStatus("Loaded " + std::to_string(count) + " bytes at $" + formatAddress(address));
      loaded = true;
    }
  }
  discardStaged();
  return loaded;
}

// ---------------------------------------------------------------------------
// Screen view

std::optional<memory::ScreenCell> MemoryViewer::screenCellAt(int x, int y) const {
  // x and y are pixels of the last rendered picture, whose size goes along with them.
  return memory::screenCellAt(screenPage, screenPage2, x, y, pageWidth, pageHeight);
}

void MemoryViewer::goToScreenCell(const memory::ScreenCell& cell) {
  if (iigs) {
    // On the IIgs the cell lies in bank E0, or E1 for the auxiliary half: an auxiliary cell at
    // 0x2000 goes to E1/2000.
    goTo((cell.auxiliary ? 0xE10000u : 0xE00000u) | (cell.address & 0xFFFF), true);
    return;
  }
  // Main and auxiliary RAM share their addresses, so the address alone does not say which is
  // meant. The space is chosen by kind first, and goTo then stays in it if it holds the address.
  const Kind wanted = cell.auxiliary ? Kind::AuxRam : Kind::MainRam;
  for (size_t i = 0; i < spaces.size(); ++i) {
    if (spaces[i].kind != wanted) continue;
    selectSpace(i);
    goTo(cell.address, true);
    return;
  }
  // Without a space of the wanted kind, goTo looks for the address wherever it can be found.
  goTo(cell.address, true);
}

}  // namespace k7m::native
