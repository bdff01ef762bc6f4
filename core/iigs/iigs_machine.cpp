#include "core/iigs/iigs_machine.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "core/cards/mockingboard_card.h"
#include "core/disk/iwm.h"
#include "core/disk/smartport_card.h"
#include "core/iigs/disasm65816.h"
#include "core/machine_profile.h"
#include "core/mmu.h"
#include "core/soft_switch_catalogue.h"

namespace k7m::iigs {

namespace {

constexpr int SUPER_HIRES_LINES = 200;
constexpr uint32_t SCAN_LINE_CONTROL = 0xE19D00;

constexpr size_t GENERATOR_SIZE = 0x1000;
constexpr size_t MEGA_II_GLYPH_SET = 0x400;  // 128 glyphs of 8 rows

// The IIgs's character generator holds every screen code of the primary set
// and then of the alternate set, eight rows each, bit 0 the leftmost dot and
// a lit dot stored as 0. The Mega II's video reads the enhanced IIe's
// layout instead: 128 glyphs, lit dots as 1, MouseText at $40-$5F stored
// inverted. Every 1 KB of its 8 KB gets the set, so both of its set
// offsets find it.
std::vector<uint8_t> megaIIGlyphs(const uint8_t* generator) {
  std::vector<uint8_t> glyphs(0x2000);
  for (size_t i = 0; i < MEGA_II_GLYPH_SET; ++i) {
    const size_t code = i / 8;
    const bool mouseText = code >= 0x40 && code < 0x60;
    const uint8_t row = mouseText ? generator[0x800 + i] : static_cast<uint8_t>(~generator[0x400 + i] & 0x7F);
    for (size_t copy = i; copy < glyphs.size(); copy += MEGA_II_GLYPH_SET) glyphs[copy] = row;
  }
  return glyphs;
}
}  // namespace

const IIgsMachine::BankMarks IIgsMachine::NO_MARKS{};

IIgsMachine::IIgsMachine(size_t fastRamBytes) {
  marks_.fill(&NO_MARKS);
  memory = std::make_unique<IIgsMemory>(fastRamBytes);
  debug.profiler.isa = Profiler::Isa::Cpu65816;
  debug.profiler.readCode = [this](uint32_t address) {
    Profiler::Code code;
    for (uint32_t i = 0; i < 4; ++i) code.bytes[i] = memory->peek((address & 0xFF0000) | ((address + i) & 0xFFFF));
    code.accumulator8 = cpu->emulation || cpu->accumulator8();
    code.index8 = cpu->emulation || cpu->index8();
    code.recorded = true;
    return code;
  };

  debug.switchSource = [this](uint32_t address) { return readSwitchSource(address); };
  debug.conditionView = [this](MachineView& view) {
    if (!view.read) view.read = [this](uint32_t address) { return memory->peek(address & 0xFFFFFF); };
    view.pc = pc24();
    view.a = cpu->accumulator8() ? cpu->a & 0xFF : cpu->a;
    view.accumulator = cpu->a;
    view.x = cpu->x;
    view.y = cpu->y;
    view.sp = cpu->sp;
    view.p = cpu->p;
  };

  cpu = std::make_unique<CPU65816>([this](uint32_t address) { return busRead(address); },
                                   [this](uint32_t address, uint8_t value) { busWrite(address, value); });
  cpu->setDirectPages({memory->readPages(), memory->writePages(), &busObserved_});
  cpu->setInterruptLevel(&irqAsserted_);

  audio = std::make_unique<Audio>(APPLE_IIGS_PROFILE);
  video = std::make_unique<Video>(*memory->megaII);
  iigsVideo = std::make_unique<IIgsVideo>(*video, *memory);
  video->rgbPalette = IIgsVideo::vgcPaletteARGB().data();

  auto iwm = std::make_unique<IWM>();
  diskController = iwm.get();
  diskController->setCycleCallback([this] { return memory->cycles; });
  // Settled at the end of every run and step.
  diskController->pollsMayOweBits = true;
  memory->megaII->insertCard(6, std::move(iwm));

  memory->diskRegisterChanged = [this](uint8_t value) { diskController->setDiskRegister(value); };
  memory->newVideoChanged = [this](uint8_t value) {
    drawUnseenMegaIILines();
    video->doubleHiResMono = (value & 0x20) != 0;
  };
  memory->textColourChanged = [this](uint8_t value) {
    drawUnseenMegaIILines();
    video->iigsTextForeground = IIgsVideo::vgcColourARGB(value >> 4);
    video->iigsTextBackground = IIgsVideo::vgcColourARGB(value & 0x0F);
    video->iigsTextColours = true;
  };
  memory->textColourChanged(memory->textColour);
  memory->displayWriting = [this] { drawUnseenMegaIILines(); };

  cpu->vectorRead = [this](uint16_t vector) {
    return static_cast<uint16_t>(memory->read(0xFF0000u | vector) | memory->read(0xFF0000u + vector + 1u) << 8);
  };

  memory->volumeChanged = [this](uint8_t volume, uint64_t cycle) {
    if (volumeLog.size() < MAX_VOLUME_LOG) volumeLog.push_back({cycle, static_cast<uint8_t>(volume & 0x0F)});
  };
  memory->beamPosition = [this] {
    const uint64_t d = elapsedCycles(memory->cycles, frameStart);
    return IIgsMemory::Beam{static_cast<int32_t>((d / IIgsMemory::CYCLES_PER_LINE) % IIgsMemory::LINES_PER_FRAME),
                            static_cast<int32_t>(d % IIgsMemory::CYCLES_PER_LINE)};
  };
  // isFiveInchMotorOn only ever turns a running motor off: a stopped one
  // needs no asking. A motor switched off runs on for its run-on.
  memory->slotMotorRunsUntil = [this](int slot) -> uint64_t {
    if (slot != 6 || !diskController->motorOn || !diskController->isFiveInchMotorOn()) return 0;
    const uint64_t off = diskController->motorOffCycle;
    return off != 0 ? off + DiskController::MOTOR_RUN_ON_CYCLES : UINT64_MAX;
  };
  memory->dropSpeedVerdict();

  auto card = std::make_unique<SmartPortCard>();
  smartPort = card.get();
  smartPort->setSlotNumber(5);
  smartPort->setCycleCallback([this] { return memory->cycles; });
  smartPort->setStandsInForFirmware(true);
  smartPort->romGated = true;
  smartPort->romVisible = smartPort->hasAnyDevice();
  smartPort->setMemReadCallback([this](uint16_t address) { return memory->read(address); });
  smartPort->setMemWriteCallback([this](uint16_t address, uint8_t value) { memory->write(address, value); });
  smartPort->memRead24 = [this](uint32_t address) { return memory->read(address); };
  smartPort->memWrite24 = [this](uint32_t address, uint8_t value) { memory->write(address, value); };
  smartPort->setGetA([this] { return static_cast<uint8_t>(cpu->a); });
  smartPort->setSetA([this](uint8_t value) { cpu->a = static_cast<uint16_t>((cpu->a & 0xFF00) | value); });
  smartPort->setGetP([this] { return cpu->p; });
  smartPort->setSetP([this](uint8_t value) { cpu->setP(value); });
  smartPort->setGetSP([this] { return cpu->sp; });
  smartPort->setSetSP([this](uint16_t value) { cpu->sp = value; });
  smartPort->setExecutingAt([this](uint16_t address) { return cpu->pbr == 0 && cpu->pc == address; });
  smartPort->setGetPC([this] { return cpu->pc; });
  smartPort->setSetPC([this](uint16_t value) { cpu->pc = value; });
  smartPort->setSetX([this](uint8_t value) { cpu->x = static_cast<uint16_t>((cpu->x & 0xFF00) | value); });
  memory->megaII->insertCard(5, std::move(card));
  memory->firmwareCardSlot = 5;

  keyboard = std::make_unique<Keyboard>();

  MMU::Hooks& hooks = memory->megaII->hooks;
  hooks.keyboardRead = [this] { return memory->adb.keyLatch; };
  hooks.keyboardStrobe = [this] {
    memory->adb.keyLatch &= 0x7F;
    if (!memory->adb.keyQueue.empty()) memory->adb.keyQueue.pop_front();
  };
  hooks.anyKeyDown = [this] { return memory->adb.anyKeyDown; };
  hooks.readButton = [this](int button) { return buttonLine(button); };
  hooks.speakerToggle = [this] { audio->toggleSpeaker(memory->cycles); };
  hooks.currentCycle = [this] { return memory->cycles; };
  hooks.videoSwitchChanged = [this] { video->onVideoSwitchChanged(); };
  video->currentCycle = [this] { return memory->cycles; };
  refreshFittedCards();
}

IIgsMachine::~IIgsMachine() = default;

void IIgsMachine::init(const uint8_t* systemRom, size_t systemRomSize, const uint8_t* characterRom,
                       size_t characterRomSize) {
  memory->loadROM(systemRom, systemRomSize);
  if (characterRom && characterRomSize == GENERATOR_SIZE) {
    const std::vector<uint8_t> glyphs = megaIIGlyphs(characterRom);
    memory->megaII->loadROM(nullptr, 0, glyphs.data(), glyphs.size());
  } else if (characterRom) {
    memory->megaII->loadROM(nullptr, 0, characterRom, characterRomSize);
  }
  reset();
}

void IIgsMachine::clearFrameState() {
  nextScanLine = 0;
  volumeLog.clear();
  frameReady = false;
  frameCount = 0;
}

void IIgsMachine::reset() {
  memory->reset();
  audio->reset();
  pasteQueue.clear();
  keyLatchedAt = 0;
  awaitingKeyRead = false;
  volumeLog.clear();
  gluVolume = 0;
  limiterGain = 1.0f;
  frameReady = false;
  iigsVideo->linesDrawn = 0;
  std::fill(std::begin(buttons), std::end(buttons), 0);
  std::fill(std::begin(joyportSticks), std::end(joyportSticks), 0);
  joyportButtonsFrom = memory->cycles + JOYPORT_BUTTON_DELAY;
  nextPasteCycle = 0;
  frameStart = 0;
  nextScanLine = 0;
  lastCycle = 0;
  gluLevel = 0.0f;
  frameCount = 0;
  video->beginNewFrame(0);
  cpu->reset();
  cyclesAtReset = memory->cycles;
}

void IIgsMachine::warmReset() {
  memory->warmReset();
  audio->reset();
  diskController->stopMotor();
  diskController->setDiskRegister(memory->diskRegister);
  clearFrameState();
  debug.reset();
  paused = false;
  std::fill(std::begin(buttons), std::end(buttons), 0);
  std::fill(std::begin(joyportSticks), std::end(joyportSticks), 0);
  joyportButtonsFrom = memory->cycles + JOYPORT_BUTTON_DELAY;
  cpu->reset();
  cyclesAtReset = memory->cycles;
}

uint8_t IIgsMachine::startUpSpeed() const {
  // The Control Panel's "System Speed" (0 normal, else fast), and the check
  // words the firmware keeps at the end of battery RAM: the second is the
  // first with alternate bits flipped. Without them the firmware writes its
  // defaults, which run fast.
  constexpr size_t SYSTEM_SPEED = 0x20;
  constexpr size_t CHECK = 0xFC;
  const auto& ram = memory->clock.batteryRam;
  const uint16_t check = uint16_t(ram[CHECK] | ram[CHECK + 1] << 8);
  const uint16_t flipped = uint16_t(ram[CHECK + 2] | ram[CHECK + 3] << 8);
  const bool set = (check ^ 0xAAAA) == flipped;
  const bool slow = set && ram[SYSTEM_SPEED] == 0;
  return uint8_t((slow ? 0x00 : 0x80) | (memory->speed & IIgsMemory::SPEED_MOTOR_WATCH));
}

// ---------------------------------------------------------------- running

// One instruction and its service, whatever the host changed since the last.
int IIgsMachine::step() {
  busObserved_ = !debug.watchpoints.empty();
  refreshInterruptLine();
  chipsDueStale_ = true;
  const int cycles = runStretch(0);
  diskController->settleBits();
  drawUnseenMegaIILines();
  return cycles;
}

// The processor's accesses that the page tables do not serve.
uint8_t IIgsMachine::busRead(uint32_t address) {
  if (isIOAddress(address)) [[unlikely]]
    return readIOPage(address);
  const uint8_t value = memory->read(address);
  if (!debug.watchpoints.empty() && debug.onRead(address, value)) paused = true;
  return value;
}

void IIgsMachine::busWrite(uint32_t address, uint8_t value) {
  if (isIOAddress(address)) [[unlikely]]
    return writeIOPage(address, value);
  memory->write(address, value);
  if (!debug.watchpoints.empty() && debug.onWrite(address, value)) paused = true;
}

void IIgsMachine::refreshMarks() {
  if (marksVersion_ == debug.armedVersion()) return;
  marksVersion_ = debug.armedVersion();
  for (auto& table : markTables_) table.reset();
  // The entries below the first quick mark stand empty.
  quick_.assign(FULL_LOOK + 1, QuickCondition{});
  debug.forEachArmed([this](uint32_t address) {
    auto& table = markTables_[(address >> 16) & 0xFF];
    if (!table) table = std::make_unique<BankMarks>();
    uint8_t& mark = table->marks[address & 0xFFFF];
    // Without a view of the machine every stop stands; the temporary
    // breakpoint stops whatever the condition of one at its address says.
    const MachineDebug::Condition& condition = debug.breakpointCondition(address);
    QuickCondition quick;
    if (mark == 0 && condition && debug.conditionView && !(debug.tempArmed && address == debug.tempAddress) &&
        quick_.size() <= UINT8_MAX && ConditionEvaluator::quickForm(*condition, quick, MachineDebug::ADDRESS_MASK)) {
      mark = static_cast<uint8_t>(quick_.size());
      quick_.push_back(quick);
    } else {
      mark = FULL_LOOK;
    }
  });
  // By mark, what the batch loop decides in line.
  std::array<const uint16_t*, 256> word{};
  std::array<uint32_t, 256> low{};
  std::array<uint32_t, 256> count{};
  for (size_t mark = FULL_LOOK + 1; mark < quick_.size(); ++mark) {
    const QuickCondition& quick = quick_[mark];
    const QuickCondition::Test& test = quick.tests[0];
    switch (test.source) {
      case QuickCondition::A:
        break;
      case QuickCondition::X:
        word[mark] = &cpu->x;
        break;
      case QuickCondition::Y:
        word[mark] = &cpu->y;
        break;
      case QuickCondition::SP:
        word[mark] = &cpu->sp;
        break;
      default:
        continue;
    }
    if (quick.falseWhenFirst == QuickCondition::NEVER) continue;
    // False inside [low, low + span] when the test is negated, outside it
    // otherwise; a range of all 2^32 values loses its last one, which the
    // full decision then takes.
    if (quick.falseWhenFirst == 1) {
      low[mark] = test.low;
      count[mark] = test.span == UINT32_MAX ? UINT32_MAX : test.span + 1;
    } else {
      low[mark] = test.low + test.span + 1;
      count[mark] = UINT32_MAX - test.span;
    }
  }
  for (size_t bank = 0; bank < marks_.size(); ++bank) {
    if (BankMarks* table = markTables_[bank].get()) {
      table->word = word;
      table->low = low;
      table->count = count;
    }
    marks_[bank] = markTables_[bank] ? markTables_[bank].get() : &NO_MARKS;
  }
}

namespace {

// A quick condition's values on the 65C816, as the condition language reads
// them on this machine: A as wide as M makes it, the whole accumulator, X,
// Y (which the X flag keeps to a byte) and the stack pointer, P as it
// stands, the 24-bit PC. Plain memory and RAM read as
// a look reads them; the I/O page and the slots' space answer by the clock,
// which lags inside a stretch, and are left to the look after it.
struct QuickValues {
  const CPU65816& cpu;
  const IIgsMemory& memory;
  uint32_t pc;
  uint16_t a;
  uint8_t p;

  // The value when it needs no call: all but memory off the page tables.
  [[gnu::always_inline]] bool atHand(const QuickCondition::Test& test, int32_t& value) const {
    if (test.source == QuickCondition::A) {
      value = p & CPU65816::FLAG_M ? a & 0xFF : a;
      return true;
    }
    switch (test.source) {
      case QuickCondition::ACCUMULATOR:
        value = a;
        return true;
      case QuickCondition::X:
        value = cpu.x;
        return true;
      case QuickCondition::Y:
        value = cpu.y;
        return true;
      case QuickCondition::SP:
        value = cpu.sp;
        return true;
      case QuickCondition::P:
        value = p;
        return true;
      case QuickCondition::PC:
        value = static_cast<int32_t>(pc);
        return true;
      case QuickCondition::FLAG:
        value = (p >> test.bit) & 1;
        return true;
      default:
        if (const uint8_t* page = memory.readPages()[test.address >> 8]) {
          value = page[test.address & 0xFF];
          return true;
        }
        return false;
    }
  }

  bool operator()(const QuickCondition::Test& test, int32_t& value) const {
    if (atHand(test, value)) return true;
    if ((test.address & 0xF000) == 0xC000) return false;
    value = memory.peek(test.address);
    return true;
  }
};

[[gnu::noinline]] bool quickIsFalse(const QuickCondition& quick, const QuickValues values, bool firstDecided) {
  return firstDecided ? quick.restIsFalse(values) : quick.isFalse(values);
}

}  // namespace

bool IIgsMachine::quicklyFalse(uint8_t mark, uint32_t pc, uint16_t a, uint8_t p) const {
  const QuickCondition& quick = quick_[mark];
  // Most often the first test decides alone, on a value at hand: the rest,
  // out of line, keeps this short.
  const QuickValues values{*cpu, *memory, pc, a, p};
  int32_t value;
  const bool atHand = values.atHand(quick.tests[0], value);
  if (atHand && quick.falseByFirst(value)) [[likely]]
    return true;
  return quickIsFalse(quick, values, atHand);
}

void IIgsMachine::serveDevices(uint64_t processorCycles) {
  IIgsMemory& mem = *memory;
  const uint32_t elapsed = static_cast<uint32_t>(mem.cycles) - static_cast<uint32_t>(lastCycle);
  lastCycle = mem.cycles;
  diskController->update(static_cast<int>(processorCycles));
  for (ExpansionCard* card : servicedCards_) card->update(static_cast<int>(elapsed));
  // A clock set back (a reset, a restored state) serves the scheduled cards
  // at once.
  if (!scheduledCards_.empty() && (mem.cycles >= nextCardCatchUp_ || mem.cycles < lastCardCatchUp_)) [[unlikely]]
    catchUpCards(mem.cycles);
  // Whether what is served here may have moved the interrupt line: the
  // cards, the clocks, a chip whose time is spent, a scan line's or the
  // frame's interrupt.
  bool lineMayMove = elapsed == 0 || !fittedCards.empty();
  if (elapsed != 0) {
    if (mem.clocksDue()) {
      mem.tickClocks();
      lineMayMove = true;
    }
    if (elapsed >= mem.sound.cyclesUntilDue() || elapsed >= mem.scc.cyclesUntilDue()) lineMayMove = true;
    // The clocks and chips are next due where they were, unless served.
    if (lineMayMove) chipsDueStale_ = true;
    mem.sound.advanceLazily(elapsed);
    mem.scc.advanceLazily(elapsed);
    // Under super hi-res the Mega II's lines are only walked as they come
    // due; one is drawn only if the picture goes back to the Mega II's
    // before its rows are.
    const bool superHiRes = (mem.newVideo & 0x80) != 0;
    if (!superHiRes) drawUnseenMegaIILines();
    video->linesUnseen = superHiRes;
    if (superHiRes) {
      video->passUnseenUpToCycle(mem.cycles);
    } else {
      video->renderUpToCycle(mem.cycles);
    }
    if (superHiRes || nextScanLine != SUPER_HIRES_LINES) {
      const bool scanLineBefore = mem.scanLinePending;
      raiseScanLineInterrupts();
      if (mem.scanLinePending != scanLineBefore) lineMayMove = true;
    }
    const uint64_t sinceFrame = elapsedCycles(mem.cycles, frameStart);
    const auto line = static_cast<int32_t>(
        std::min<uint64_t>(sinceFrame / IIgsMemory::CYCLES_PER_LINE, IIgsMemory::LINES_PER_FRAME));
    if (line > iigsVideo->linesDrawn) iigsVideo->drawLinesTo(line);
    if (sinceFrame >= IIgsMemory::CYCLES_PER_FRAME) [[unlikely]] {
      endFrame();
      lineMayMove = true;
    }
    watchUnseenRows();
  }
  if (lineMayMove) refreshInterruptLine();
  devicesDue_ = devicesDue();
}

void IIgsMachine::drawUnseenMegaIILines() {
  if (!video->hasUnseenLines()) return;
  // The frame's rows of the lines before linesDrawn are drawn already.
  video->drawUnseenLines(iigsVideo->linesDrawn - IIgsVideo::FIRST_MEGA_II_LINE);
  memory->unwatchPages();
}

namespace {
// By Mega II line, the pages (of 256 bytes, as IIgsMemory watches them) of
// the rows it may be drawn from, whatever its mode: each row lies within
// one page of each text and graphics page.
using PageSet = std::array<uint64_t, 4>;
const std::array<PageSet, Video::FRAME_HEIGHT / Video::LINE_REPEAT>& rowPages() {
  static const auto pages = [] {
    std::array<PageSet, Video::FRAME_HEIGHT / Video::LINE_REPEAT> all{};
    for (size_t line = 0; line < all.size(); ++line) {
      const uint16_t text = textRowOffset(static_cast<int>(line / 8));
      const auto graphics = static_cast<uint16_t>(text + (line % 8) * 0x0400);
      for (const int page : {0x0400 + text, 0x0800 + text, 0x2000 + graphics, 0x4000 + graphics}) {
        all[line][static_cast<size_t>(page >> 14)] |= uint64_t{1} << ((page >> 8) & 63);
      }
    }
    return all;
  }();
  return pages;
}
}  // namespace

void IIgsMachine::watchUnseenRows() {
  PageSet watched{};
  if (video->hasUnseenLines()) {
    const auto& pages = rowPages();
    const int end = std::min(video->unseenLinesEnd(), static_cast<int>(pages.size()));
    for (int line = std::max(iigsVideo->linesDrawn - IIgsVideo::FIRST_MEGA_II_LINE, video->firstUnseenLine());
         line < end; ++line) {
      for (size_t i = 0; i < watched.size(); ++i) watched[i] |= pages[static_cast<size_t>(line)][i];
    }
  }
  memory->watchPages(watched);
}

namespace {
// `now` plus `cycles`, never past the end of time.
uint64_t after(uint64_t now, uint64_t cycles) { return cycles > UINT64_MAX - now ? UINT64_MAX : now + cycles; }
}  // namespace

// When serveDevices next has something to do: everything it does depends
// only on the clock until then, unless an instruction touches a device,
// which then brings this forward.
uint64_t IIgsMachine::devicesDue() const {
  const IIgsMemory& mem = *memory;
  const uint64_t now = mem.cycles;
  if (!servicedCards_.empty()) return 0;
  // Without super hi-res, the next step that moves the clock closes the
  // frame's scan-line interrupts.
  if (!(mem.newVideo & 0x80) && nextScanLine != SUPER_HIRES_LINES) return 0;
  uint64_t due = std::min(frameStart + IIgsMemory::CYCLES_PER_FRAME, lineDue());
  due = std::min(due, video->renderDueCycle());
  if (chipsDueStale_ || !scheduledCards_.empty()) {
    // A marker ahead of the clock (a restored state) is due at once, as the
    // clocks' test takes it.
    const uint64_t quarter =
        mem.lastQuarterSecond > now ? now : mem.lastQuarterSecond + IIgsMemory::QUARTER_SECOND_CYCLES;
    const uint64_t second = mem.lastSecond > now ? now : mem.lastSecond + IIgsMemory::CLOCK_HZ;
    // The chips bank every cycle until they are due, so the cycle they are
    // due at stays put while the clock moves.
    chipsDue_ = std::min({quarter, second, after(now, mem.sound.cyclesUntilDue()), after(now, mem.scc.cyclesUntilDue())});
    chipsDueStale_ = false;
  }
  due = std::min(due, chipsDue_);
  if (!scheduledCards_.empty()) due = std::min(due, now < lastCardCatchUp_ ? now : nextCardCatchUp_);
  return due;
}

uint64_t IIgsMachine::lineDue() const {
  constexpr int FIRST_BLANK_LINE = 212;
  constexpr int FIRST_TOP_BORDER_LINE = 250;
  // Lines of the vertical blank draw nothing: the next that does is the
  // first of the top border, drawn at the frame's end.
  int line = iigsVideo->linesDrawn;
  if (line >= FIRST_BLANK_LINE && line < FIRST_TOP_BORDER_LINE) line = FIRST_TOP_BORDER_LINE;
  if ((memory->newVideo & 0x80) && nextScanLine < SUPER_HIRES_LINES) line = std::min(line, nextScanLine);
  if (line >= IIgsMemory::LINES_PER_FRAME) return UINT64_MAX;
  return frameStart + static_cast<uint64_t>(line + 1) * IIgsMemory::CYCLES_PER_LINE;
}

void IIgsMachine::refreshInterruptLine() {
  bool active = memory->interruptPending();
  for (size_t i = 0; i < fittedCards.size() && !active; ++i) active = fittedCards[i]->isIRQActive();
  irqAsserted_ = active;
}

// The sound chip and the serial controller bank the cycles of each step:
// those of the instructions before this one in the stretch are theirs
// before they are touched.
void IIgsMachine::bankChipTime() {
  IIgsMemory& mem = *memory;
  mem.commitPending();
  const uint64_t start = mem.slowAccesses != 0 ? mem.instructionStart : mem.cycles;
  if (start <= lastCycle) return;
  const auto elapsed = static_cast<uint32_t>(start - lastCycle);
  lastCycle = start;
  memory->sound.advanceLazily(elapsed);
  memory->scc.advanceLazily(elapsed);
}

namespace {
constexpr uint8_t CHIP_TIME = 1;  // the chips that bank time are reached
constexpr uint8_t LINE = 2;       // the interrupt line may move
constexpr uint8_t DUE = 4;        // when a device is next due may move

bool chipBankingTime(uint16_t offset) { return offset >= 0xC038 && offset <= 0xC03F; }
}  // namespace

// What an access to the I/O page may change besides the value read or
// written: the keyboard strobe, the ADB's queues and the interrupt
// registers move the line; the chips that bank time move it and when they
// are next due; a write of NEWVIDEO decides the frame's scan-line
// interrupts; the fitted cards move the line (the ones that keep their own
// time say when they are due themselves). Soft switches, the speed, the
// shadowing and the border change nothing the devices are served by.
[[gnu::always_inline]] inline uint8_t IIgsMachine::ioEffects(uint16_t offset, bool write) const {
  if (offset >= 0xC090) return fittedCards.empty() ? 0 : LINE;
  if (chipBankingTime(offset)) return CHIP_TIME | LINE | DUE;
  switch (offset) {
    case 0xC010:
    case 0xC024:
    case 0xC026:
    case 0xC027:
    case 0xC02E:
    case 0xC02F:
      return LINE;
    case 0xC023:
    case 0xC032:
    case 0xC041:
    case 0xC047:
      return write ? LINE : 0;
    case 0xC029:
      return write ? DUE : 0;
    default:
      return 0;
  }
}

[[gnu::always_inline]] inline uint8_t IIgsMachine::readIOPage(uint32_t address) {
  const auto offset = static_cast<uint16_t>(address);
  const uint8_t effects = ioEffects(offset, false);
  if (effects & CHIP_TIME) bankChipTime();
  const uint8_t value = memory->readIOPage(offset);
  if (!debug.watchpoints.empty() && debug.onRead(address, value)) paused = true;
  if (effects) afterIO(effects);
  return value;
}

void IIgsMachine::writeIOPage(uint32_t address, uint8_t value) {
  const auto offset = static_cast<uint16_t>(address);
  const uint8_t effects = ioEffects(offset, true);
  if (effects & CHIP_TIME) bankChipTime();
  memory->writeIOPage(offset, value);
  if (!debug.watchpoints.empty() && debug.onWrite(address, value)) paused = true;
  if (effects) afterIO(effects);
}

void IIgsMachine::afterIO(uint8_t effects) {
  if (effects & LINE) refreshInterruptLine();
  if (effects & DUE) {
    devicesDue_ = 0;
    chipsDueStale_ = true;
  }
}

void IIgsMachine::catchUpCards(uint64_t now) {
  uint64_t next = UINT64_MAX;
  for (ExpansionCard* card : scheduledCards_) next = std::min(next, card->catchUp(now));
  nextCardCatchUp_ = next;
  lastCardCatchUp_ = now;
}

void IIgsMachine::endFrame() {
  frameStart += IIgsMemory::CYCLES_PER_FRAME;
  nextScanLine = 0;
  if (!(memory->newVideo & 0x80)) drawUnseenMegaIILines();
  video->renderFrame();
  iigsVideo->finishFrame();
  video->beginNewFrame(frameStart);
  memory->vblPending = true;
  frameReady = true;
  ++frameCount;
  if (debug.profiler.recording) debug.profiler.endFrame();
}

void IIgsMachine::raiseScanLineInterrupts() {
  if (!(memory->newVideo & 0x80)) {
    nextScanLine = SUPER_HIRES_LINES;
    return;
  }
  const uint64_t line = elapsedCycles(memory->cycles, frameStart) / IIgsMemory::CYCLES_PER_LINE;
  const int32_t reached = static_cast<int32_t>(std::min<uint64_t>(line, SUPER_HIRES_LINES));
  // The control bytes in the Mega II's bank $E1, read in place.
  const uint8_t* controls = memory->megaII->displayRAM(true) + (SCAN_LINE_CONTROL & 0xFFFF);
  for (int32_t l = nextScanLine; l < reached; ++l) {
    if (controls[l] & 0x40) memory->scanLinePending = true;
  }
  if (reached > nextScanLine) nextScanLine = reached;
}

void IIgsMachine::profiledStep() {
  const uint32_t pc = pc24();
  const uint8_t opcode = memory->peek(pc);
  const uint16_t sp = cpu->sp;
  const uint32_t interrupts = cpu->interruptCount;
  // The processor's own cycles, whatever the speed.
  const uint64_t before = cpu->totalCycles;
  step();
  debug.profiler.record(pc, opcode, pc24(), sp, cpu->sp, cpu->interruptCount != interrupts,
                        static_cast<double>(cpu->totalCycles - before));
}

void IIgsMachine::runCycles(int32_t count) {
  runUntil(count);
  // Between runs the chips, the disk and the picture are up to date for
  // whoever looks at them.
  memory->sound.catchUp();
  diskController->settleBits();
  drawUnseenMegaIILines();
}

IIgsMachine::Watch IIgsMachine::watch() const {
  if (!debug.onlyAddressesArmed() || debug.tracing || !coverage.empty() || !debug.switchBreakpoints.empty() ||
      !debug.beamBreakpoints.empty() || !debug.watchpoints.empty() || !pasteQueue.empty() || awaitingKeyRead) {
    return Watch::Every;
  }
  if (debug.profiler.recording) return Watch::Profile;
  return debug.breakpoints.empty() && !debug.tempArmed ? Watch::Nothing : Watch::Addresses;
}

void IIgsMachine::runUntil(int32_t count) {
  if (paused || count <= 0) return;
  const uint64_t target = memory->cycles + static_cast<uint64_t>(count);
  const Watch watching = watch();
  if (watching != Watch::Every) {
    busObserved_ = false;
    // The host may have changed anything since the last run: the first
    // instruction is served on its own.
    refreshInterruptLine();
    devicesDue_ = 0;
    chipsDueStale_ = true;
    if (watching == Watch::Nothing) {
      // With no breakpoint armed, the test before the first instruction
      // would only have dropped the one-time skip of a resume.
      debug.skipOnce = false;
      while (!cpu->stopped) {
        runStretch(target);
        if (memory->cycles >= target) return;
      }
    } else {
      // The first instruction takes the whole test, a resume's skip
      // included; after it only an armed address can stop the machine.
      refreshMarks();
      bool passFirst = false;
      if (!cpu->stopped) {
        if (debug.shouldBreakBefore(pc24(), cpu->sp)) {
          paused = true;
          return;
        }
        passFirst = true;
      }
      while (!cpu->stopped) {
        const bool atMark = watching == Watch::Profile ? stretch<Watch::Profile>(target, passFirst)
                                                       : stretch<Watch::Addresses>(target, passFirst);
        passFirst = atMark;
        if (atMark && debug.shouldBreakBefore(pc24(), cpu->sp)) {
          paused = true;
          return;
        }
        if (memory->cycles >= target) return;
      }
    }
  } else {
    // Nothing arms an execution breakpoint while the machine runs: with none
    // armed the check before each instruction has only its first effect.
    const bool breaksArmed =
        !debug.breakpoints.empty() || !debug.ranges.empty() || !debug.stackRanges.empty() || debug.temporaryArmed();
    if (!breaksArmed) debug.shouldBreakBefore(pc24(), cpu->sp);
    while (!cpu->stopped) {
      const uint32_t pc = pc24();
      if (breaksArmed && debug.shouldBreakBefore(pc, cpu->sp)) {
        paused = true;
        return;
      }
      if (!pasteQueue.empty() || awaitingKeyRead) feedPaste();
      if (debug.tracing) recordTrace();
      if (!coverage.empty()) coverage[pc >> 3] |= static_cast<uint8_t>(1u << (pc & 7));
      if (debug.profiler.recording) {
        profiledStep();
      } else {
        step();
      }
      // Every breakpoint the instruction met is recorded before the machine
      // stops: the stop names them all, and none fires again later for it.
      bool stop = false;
      if (debug.watchHit) {
        // A watched access paused the machine; a false condition lets it
        // go on.
        stop = debug.watchHitStands();
        paused = stop;
      }
      if (!debug.switchBreakpoints.empty()) {
        stop = debug.checkSwitchBreakpoints(pc, [this](uint32_t address) { return readSwitchSource(address); }) ||
               stop;
      }
      if (!debug.beamBreakpoints.empty()) {
        uint64_t d = elapsedCycles(memory->cycles, frameStart);
        if (d >= IIgsMemory::CYCLES_PER_FRAME) d %= IIgsMemory::CYCLES_PER_FRAME;
        stop = debug.shouldBreakAtBeam(frameStart, static_cast<int32_t>(d / IIgsMemory::CYCLES_PER_LINE),
                                       static_cast<int32_t>(d % IIgsMemory::CYCLES_PER_LINE)) ||
               stop;
      }
      if (stop) {
        paused = true;
        return;
      }
      if (memory->cycles >= target) return;
    }
  }
  // A stopped processor: time passes, nothing runs.
  if (memory->cycles < target) memory->cycles = target;
}

void IIgsMachine::resumeFromPause() {
  if (paused) {
    debug.skipOnce = true;
    ++debug.runCount;
  }
  debug.clearHits();
  paused = false;
}

void IIgsMachine::setPaused(bool flag) {
  if (flag) {
    if (!paused) debug.clearTempBreakpoint();
  } else {
    resumeFromPause();
  }
  paused = flag;
}

void IIgsMachine::stepInstruction() {
  debug.clearHits();
  const uint32_t pc = pc24();
  if (debug.tracing) recordTrace();
  if (!coverage.empty()) coverage[pc >> 3] |= static_cast<uint8_t>(1u << (pc & 7));
  if (debug.profiler.recording) {
    profiledStep();
  } else {
    step();
  }
  memory->sound.catchUp();
  debug.refreshSwitchBreakpoints([this](uint32_t address) { return readSwitchSource(address); });
}

void IIgsMachine::stepOver() {
  debug.clearTempBreakpoint();
  const uint8_t opcode = memory->peek(pc24());
  if (opcode != 0x00 && flowType816(opcode) != 3) {
    stepInstruction();
    return;
  }
  const bool emu = cpu->emulation;
  const int length = instructionLength816(opcode, emu || cpu->accumulator8(), emu || cpu->index8());
  debug.setTempBreakpoint(static_cast<uint32_t>(cpu->pbr) << 16 | static_cast<uint16_t>(cpu->pc + length));
  resumeFromPause();
}

void IIgsMachine::stepOut() {
  debug.clearTempBreakpoint();
  const uint8_t opcode = memory->peek(pc24());
  const bool emu = cpu->emulation;
  auto stackByte = [this](int k, bool pageOne) {
    const uint16_t address =
        pageOne ? static_cast<uint16_t>(0x0100 | ((cpu->sp + k) & 0xFF)) : static_cast<uint16_t>(cpu->sp + k);
    return memory->peek(address);
  };
  // The routine's frame: the stack pointer just below its return address.
  // At a return it is the stack pointer itself; otherwise the nearest call's
  // return address above whatever the routine has pushed since.
  std::optional<uint16_t> frame;
  if (opcode == 0x60 || opcode == 0x6B || opcode == 0x40) {
    frame = cpu->sp;
  } else {
    const uint32_t entries = emu ? 0xFFu - (cpu->sp & 0xFF) : 256u;
    auto peek = [this](uint32_t address) { return memory->peek(address); };
    const auto byteAbove = [&](uint32_t k) { return stackByte(static_cast<int>(k), emu); };
    const uint32_t bank = static_cast<uint32_t>(cpu->pbr) << 16;
    if (const auto found = nearestStackedReturn(byteAbove, entries, bank, true, peek))
      frame = static_cast<uint16_t>(cpu->sp + found->depth);
  }
  if (frame) {
    debug.armStepOut(*frame, emu ? 0xFF : 0xFFFF);
    resumeFromPause();
    return;
  }
  // No call to be seen on the stack: the return address is read from its top.
  const uint16_t r16 = static_cast<uint16_t>(stackByte(1, emu) | stackByte(2, emu) << 8);
  const uint16_t r24Offset = static_cast<uint16_t>(stackByte(1, false) | stackByte(2, false) << 8);
  const uint8_t r24Bank = stackByte(3, false);
  const uint8_t callByte = memory->peek(static_cast<uint32_t>(r24Bank) << 16 | static_cast<uint16_t>(r24Offset - 3));
  const uint8_t shortCall = memory->peek(static_cast<uint32_t>(cpu->pbr) << 16 | static_cast<uint16_t>(r16 - 2));
  const bool isLong = callByte == 0x22 && shortCall != 0x20 && shortCall != 0xFC;
  const uint16_t offset = isLong ? r24Offset : r16;
  if (offset == 0xFFFF) {
    stepInstruction();
    return;
  }
  const uint8_t bank = isLong ? r24Bank : cpu->pbr;
  debug.setTempBreakpoint(static_cast<uint32_t>(bank) << 16 | static_cast<uint32_t>(offset + 1));
  resumeFromPause();
}

BeamPosition IIgsMachine::beam() const { return beamPosition(memory->cycles, APPLE_IIGS_PROFILE.timing); }

double IIgsMachine::slowCyclesFor(double cycles) const {
  if (!memory->isFastSpeed()) return cycles;
  return cycles * IIgsMemory::fastCycleParts(cpu->pbr) / IIgsMemory::CYCLE_PARTS;
}

// The instruction at PC, about to run; nothing for a step that enters an
// interrupt (PC then runs after the handler's RTI) or idles in WAI or STP.
void IIgsMachine::recordTrace() {
  // The line as the step will find it.
  refreshInterruptLine();
  if (!cpu->instructionComesNext()) return;
  MachineDebug::TraceEntry* entry = debug.beginTraceEntry();
  if (!entry) return;
  const uint32_t pc = pc24();
  const bool emu = cpu->emulation;
  entry->address = pc;
  entry->cycle = cpu->totalCycles;
  entry->a = cpu->a;
  entry->x = cpu->x;
  entry->y = cpu->y;
  entry->sp = cpu->sp;
  entry->d = cpu->d;
  entry->p = cpu->p;
  entry->dataBank = cpu->dbr;
  entry->opcode = memory->peek(pc);
  const bool m8 = emu || (cpu->p & CPU65816::FLAG_M);
  const bool x8 = emu || (cpu->p & CPU65816::FLAG_X);
  entry->length = static_cast<uint8_t>(instructionLength816(entry->opcode, m8, x8));
  for (int i = 0; i < 3; ++i) {
    entry->operands[i] =
        i + 1 < entry->length
            ? memory->peek(static_cast<uint32_t>(cpu->pbr) << 16 | static_cast<uint16_t>(cpu->pc + i + 1))
            : 0;
  }
  entry->widthBits = static_cast<uint8_t>(emu ? 7 : ((m8 ? 2 : 0) | (x8 ? 4 : 0)));
}

// ---------------------------------------------------------------- audio and frames

namespace {
// Whether every frame of interleaved stereo holds the first frame's pair,
// bit for bit.
bool holdsOnePair(const float* samples, int frames) {
  uint64_t first;
  std::memcpy(&first, samples, sizeof first);
  uint64_t differ = 0;
  for (int j = 1; j < frames; ++j) {
    uint64_t pair;
    std::memcpy(&pair, samples + 2 * j, sizeof pair);
    differ |= pair ^ first;
  }
  return differ == 0;
}

// What the volume's smoothing and the limiter do to one frame, as the loops
// below do it.
constexpr float GLU_LEVEL_STEP = 0.0010416667f;
constexpr float LIMIT = 0.98f;
float gluTarget(int volume) { return volume ? std::cbrt(static_cast<float>(volume) / 15.0f) : 0.0f; }
}  // namespace

int IIgsMachine::generateStereoAudioSamples(float* out, int frames) {
  if (frames <= 0) return 0;
  const int32_t n = static_cast<int32_t>(std::floor(frames * (static_cast<double>(IIgsMemory::CLOCK_HZ) / 48000.0)));
  runCycles(n);
  if (!out) return frames;

  const uint64_t t = memory->cycles;
  audio->generateStereoSamples(out, frames, t);
  docBuffer.resize(static_cast<size_t>(frames) * 2);
  const bool docSteady = memory->sound.generateSamples(docBuffer.data(), frames, 48000);
  if (docSteady && !mockingboard && volumeLog.empty() && holdsOnePair(out, frames)) {
    // One pair in, with the volume's level and the limiter's gain both
    // settled (a step leaves them as they are), is one pair out.
    const float target = gluTarget(gluVolume & 0x0F);
    const float level = gluLevel + (target - gluLevel) * GLU_LEVEL_STEP;
    const float gain = limiterGain;
    if (std::bit_cast<uint32_t>(level) == std::bit_cast<uint32_t>(gluLevel) &&
        gain + (1.0f - gain) * limiterRelease == gain) {
      float left = out[0] * level;
      float right = out[1] * level;
      left += docBuffer[0];
      right += docBuffer[1];
      if (!(gain * std::max(std::fabs(left), std::fabs(right)) > LIMIT)) {
        left *= gain;
        right *= gain;
        for (int j = 0; j < frames; ++j) {
          out[2 * j] = left;
          out[2 * j + 1] = right;
        }
        return frames;
      }
    }
  }

  const double perFrame = static_cast<double>(n) / frames;
  size_t taken = 0;
  // The level of a volume setting is the cube root of its share of 15,
  // worked out again only when the setting changes.
  int levelVolume = -1;
  float target = 0.0f;
  // Held in locals: the output may be anywhere as far as the compiler knows.
  uint8_t volume = gluVolume;
  float level = gluLevel;
  for (int j = 0; j < frames; ++j) {
    if (taken < volumeLog.size()) {
      const uint64_t when = t - static_cast<uint64_t>(n) + static_cast<uint64_t>(std::floor(perFrame * j));
      while (taken < volumeLog.size() && volumeLog[taken].cycle <= when) volume = volumeLog[taken++].volume;
    }
    if ((volume & 0x0F) != levelVolume) {
      levelVolume = volume & 0x0F;
      target = gluTarget(levelVolume);
    }
    level += (target - level) * GLU_LEVEL_STEP;
    out[2 * j] *= level;
    out[2 * j + 1] *= level;
  }
  gluVolume = volume;
  gluLevel = level;
  volumeLog.erase(volumeLog.begin(), volumeLog.begin() + static_cast<std::ptrdiff_t>(taken));

  for (size_t i = 0; i < docBuffer.size(); ++i) out[i] += docBuffer[i];

  if (mockingboard) {
    mockingboardBuffer.assign(static_cast<size_t>(frames) * 2, 0.0f);
    mockingboard->consumeStereoSamples(mockingboardBuffer.data(), frames);
    for (size_t i = 0; i < mockingboardBuffer.size(); ++i) out[i] += 0.5f * mockingboardBuffer[i];
  }

  int j = 0;
  // Once the gain has come back as far as it can (its release moves it no
  // more), it stays put until a peak pulls it down.
  if (limiterGain + (1.0f - limiterGain) * limiterRelease == limiterGain) {
    const float gain = limiterGain;
    for (; j < frames; ++j) {
      const float peak = std::max(std::fabs(out[2 * j]), std::fabs(out[2 * j + 1]));
      if (gain * peak > LIMIT) break;
      out[2 * j] *= gain;
      out[2 * j + 1] *= gain;
    }
  }
  for (; j < frames; ++j) {
    limiterGain += (1.0f - limiterGain) * limiterRelease;
    const float peak = std::max(std::fabs(out[2 * j]), std::fabs(out[2 * j + 1]));
    if (limiterGain * peak > LIMIT) limiterGain = LIMIT / peak;
    out[2 * j] *= limiterGain;
    out[2 * j + 1] *= limiterGain;
  }
  return frames;
}

uint32_t IIgsMachine::consumeFrameSamples() {
  const uint32_t count = frameCount;
  frameCount = 0;
  return count;
}

const uint8_t* IIgsMachine::framebuffer() const { return iigsVideo->output.data(); }

size_t IIgsMachine::framebufferSize() const { return iigsVideo->frame.size(); }

}  // namespace k7m::iigs
