/*
 * Turns display memory and the video switches into an RGBA picture, one scanline at a time. Switch
 * changes are logged by their cycle within the frame, and drawing walks that log with
 * changeCursor_ and stateInForce_, so a frame's lines have to be taken in order after
 * beginNewFrame. A line is laid out as dots in rows_, decoded to colours and written to the back
 * buffer; publishFrame then copies the changed lines to the front. Lines can also be passed
 * undrawn, with their place in the log saved for drawing later.
 */
#include "core/video.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "core/machine_profile.h"
#include "core/soft_switch_record.h"

namespace k7m {

namespace {

using ntsc::DOT_ROW_LEAD;
using ntsc::IdealKind;
using ntsc::LINE_DOTS;

constexpr int MAX_LINES = Video::FRAME_HEIGHT / Video::LINE_REPEAT;  // 192
constexpr int MAX_COLUMNS = 40;
constexpr int DOTS_PER_COLUMN = 14;
constexpr size_t ROW_BYTES = static_cast<size_t>(Video::FRAME_WIDTH) * 4;

// Colours are held as 0xAARRGGBB here; writeLine puts them into R, G, B, A byte order.
constexpr uint32_t WHITE = 0xFFFFFFFFu;
constexpr uint32_t BLACK = 0xFF000000u;
constexpr uint32_t GREEN_PHOSPHOR = 0xFF33FF33u;

// Seven bits, bit 0 first, as 14 dots (each bit doubled) or 7 single dots.
struct DotPatterns {
  // The rows are wider than the 14 and 7 dots they hold; the spare entries stay zero.
  uint8_t doubled[128][16];
  uint8_t single[128][8];
};

// Value 5 gives the single dots 1,0,1,0,0,0,0 and the doubled dots 1,1,0,0,1,1 followed by zeros.
// The layouts copy a whole column from the table instead of testing bits.
constexpr DotPatterns makeDotPatterns() {
  DotPatterns p{};
  for (int v = 0; v < 128; ++v) {
    for (int b = 0; b < 7; ++b) {
      const uint8_t dot = static_cast<uint8_t>((v >> b) & 1);
      p.doubled[v][2 * b] = dot;
      p.doubled[v][2 * b + 1] = dot;
      p.single[v][b] = dot;
    }
  }
  return p;
}

constexpr DotPatterns DOT_PATTERNS = makeDotPatterns();

// Bit 3 comes round to bit 0: 9 becomes 3, and 8 becomes 1.
constexpr uint8_t rotateNibbleLeft(uint8_t n) { return static_cast<uint8_t>(((n << 1) | (n >> 3)) & 0x0F); }

// While store80 is on, page2 does not choose the displayed page, so the first page is shown
// whatever page2 says. Eight scanlines share one row of bytes.
uint16_t textRowBase(int line, const VideoSwitchState& state) {
  const bool page2 = state.page2 && !state.store80;
  return static_cast<uint16_t>((page2 ? 0x0800 : 0x0400) + textRowOffset(line / 8));
}

uint16_t hiresRowBase(int line, const VideoSwitchState& state) {
  const bool page2 = state.page2 && !state.store80;
  return static_cast<uint16_t>((page2 ? 0x4000 : 0x2000) + textRowOffset(line / 8) + (line % 8) * 0x0400);
}

}  // namespace

// Compares eight bytes of each object at once. This stands for a comparison of the fields only
// while the struct is exactly eight bytes with no padding; a ninth field would go unnoticed.
bool VideoSwitchState::operator==(const VideoSwitchState& other) const {
  uint64_t a, b;
  std::memcpy(&a, this, sizeof a);
  std::memcpy(&b, &other, sizeof b);
  return a == b;
}

// The RAM and ROM pointers are fetched once and kept, so what they point to must stay in place for
// as long as this object draws. The trailing () on the arrays makes both picture buffers start as
// zero bytes.
Video::Video(const VideoMemory& memory)
    : memory_(memory),
      mainRAM_(memory.displayRAM(false)),
      auxRAM_(memory.displayRAM(true)),
      charROM_(memory.characterROM()),
      back_(new uint8_t[FRAME_BYTES]()),
      front_(new uint8_t[FRAME_BYTES]()),
      decoded_(new DecodedLine[MAX_LINES]()) {
  takeGeometry();
}

const MachineProfile& Video::profile() const { return memory_.profile(); }

// The model can change only between frames (a new video standard starts a
// new frame), so the frame's entry points take its figures afresh.
void Video::takeGeometry() {
  const MachineProfile& p = profile();
  Geometry& g = geometry_;
  g.cyclesPerLine = p.timing.cyclesPerLine;
  g.hblankCycles = p.timing.hblankCycles;
  // The rendered lines and columns: the profile's, within what the buffers hold.
  g.visibleLines = std::min(MAX_LINES, p.timing.firstVblLine);
  g.visibleColumns = std::min(MAX_COLUMNS, p.timing.visibleColumns);
  g.firstMixedTextLine = p.timing.firstMixedTextLine;
  g.textKillsColourBurst = p.textKillsColorBurst != 0;
  g.hasAltCharSet = p.hasAltCharRomSet != 0;
  g.charSetOffset = p.charSetOffset;
  g.altCharSetOffset = p.altCharSetOffset;
}

int Video::visibleLines() const { return geometry_.visibleLines; }
int Video::visibleColumns() const { return geometry_.visibleColumns; }

// ---------------------------------------------------------------------------
// Switches and modes

VideoSwitchState Video::captureVideoState() const {
  // Each switch becomes exactly 0 or 1, so equal switches give equal bytes, as operator== needs.
  const SoftSwitches& sw = memory_.switches();
  VideoSwitchState s;
  s.text = sw.text ? 1 : 0;
  s.mixed = sw.mixed ? 1 : 0;
  s.page2 = sw.page2 ? 1 : 0;
  s.hires = sw.hires ? 1 : 0;
  s.col80 = sw.col80 ? 1 : 0;
  s.altChar = sw.altChar ? 1 : 0;
  s.store80 = sw.store80 ? 1 : 0;
  s.an3 = sw.an3 ? 1 : 0;
  return s;
}

// The mixed switch is not consulted: a hi-res picture with text lines at the bottom is still
// reported as hi-res.
int Video::getCurrentMode() const {
  const VideoSwitchState s = captureVideoState();
  VideoMode mode;
  // The double modes need col80 on and an3 off; with an3 on, graphics stay single even when col80
  // is set.
  const bool dbl = s.col80 && !s.an3;
  if (s.text) {
    mode = s.col80 ? VideoMode::Text80 : VideoMode::Text40;
  } else if (!s.hires) {
    mode = dbl ? VideoMode::DoubleLoRes : VideoMode::LoRes;
  } else {
    mode = dbl ? VideoMode::DoubleHiRes : VideoMode::HiRes;
  }
  return static_cast<int>(mode);
}

bool Video::isTextScanline(int line, const VideoSwitchState& state) const {
  // Reads the profile directly, so the answer does not wait for the next takeGeometry.
  return state.text || (state.mixed && line >= profile().timing.firstMixedTextLine);
}

void Video::setColorMode(VideoColorMode mode) {
  // A value past the last mode is refused and leaves the present mode in place.
  if (static_cast<uint8_t>(mode) > static_cast<uint8_t>(VideoColorMode::SolidColor)) return;
  colourMode_ = mode;
  // Remembered so that setMonochrome(false) can go back to the last colour mode chosen.
  if (mode != VideoColorMode::Monochrome) lastColourMode_ = mode;
}

void Video::setMonochrome(bool on) { colourMode_ = on ? VideoColorMode::Monochrome : lastColourMode_; }

uint32_t Video::getMonochromeColor(bool on) const {
  if (!on) return BLACK;
  return greenMonochrome ? GREEN_PHOSPHOR : WHITE;
}

void Video::onVideoSwitchChanged() {
  // With the log full, further changes in this frame are not recorded; the next beginNewFrame
  // captures the switches afresh.
  if (changeCount_ >= MAX_CHANGES) return;
  const VideoSwitchState now = captureVideoState();
  // The comparison is with the newest logged state, not stateInForce_, which may lag behind it. An
  // access that leaves the switches as they were takes no entry.
  const VideoSwitchState& last = changeCount_ ? changes_[changeCount_ - 1].state : frameStartState_;
  if (now == last) return;
  const uint64_t cycle = currentCycle ? currentCycle() : 0;
  // The picture follows a switch two cycles after the access that set it.
  changes_[changeCount_++] = {static_cast<int32_t>(cycle - frameStartCycle_ + 2), now};
}

// ---------------------------------------------------------------------------
// The frame

void Video::beginNewFrame(uint64_t cycle) {
  takeGeometry();
  frameStartCycle_ = cycle;
  frameStartState_ = captureVideoState();
  // Whether a frame shows colour follows what the previous frame showed.
  colourFrame_ = colourSeen_;
  // Cleared for the new frame; setLineProperties sets it again at the first line that carries a
  // colour burst.
  colourSeen_ = false;
  changeCount_ = 0;
  changeCursor_ = 0;
  lastRenderedLine_ = -1;
  // Zero lets the first call of passUnseenUpToCycle through to work out the real due cycle.
  renderDueCycle_ = 0;
  stateInForce_ = frameStartState_;
  // A skip request lasts for one frame. It is noted before it is cleared because drawSkippedFrame
  // has to know whether the lines further down are stale.
  previousFrameSkipped_ = skipFrame;
  skipFrame = false;
  // The unseen lines hold positions in the log that was just emptied, so they cannot outlive the
  // frame.
  dropUnseenLines();
}

void Video::renderDueLines(uint64_t cycle) {
  if (cycle <= frameStartCycle_) return;
  // At least one cycle per line, so that the due cycle moves forward with each line.
  const uint64_t cyclesPerLine = static_cast<uint64_t>(std::max(1, geometry_.cyclesPerLine));
  // The next line is due once the beam has passed the one after the last
  // rendered; lines only advance until the next frame begins.
  uint64_t due = frameStartCycle_ + static_cast<uint64_t>(lastRenderedLine_ + 2) * cyclesPerLine;
  renderDueCycle_ = due;
  if (cycle < due) return;
  takeKeySettings();
  const int visible = geometry_.visibleLines;
  while (lastRenderedLine_ + 1 < visible && cycle >= due) {
    renderScanlineWithChanges(lastRenderedLine_ + 1);
    ++lastRenderedLine_;
    due += cyclesPerLine;
  }
  // Past the last visible line nothing is due until the next frame begins.
  renderDueCycle_ = lastRenderedLine_ + 1 >= visible ? UINT64_MAX : due;
}

// Keeps the same timetable as renderDueLines but only walks the log, leaving each line marked for
// drawUnseenLines.
void Video::passUnseenUpToCycle(uint64_t cycle) {
  // The stored due cycle turns away calls that come too early, and its UINT64_MAX after the last
  // visible line ends the work until the next frame.
  if (cycle < renderDueCycle_ || cycle <= frameStartCycle_) return;
  const uint64_t cyclesPerLine = static_cast<uint64_t>(std::max(1, geometry_.cyclesPerLine));
  uint64_t due = frameStartCycle_ + static_cast<uint64_t>(lastRenderedLine_ + 2) * cyclesPerLine;
  const int visible = geometry_.visibleLines;
  while (lastRenderedLine_ + 1 < visible && cycle >= due) {
    passScanlineUnseen(lastRenderedLine_ + 1);
    ++lastRenderedLine_;
    due += cyclesPerLine;
  }
  renderDueCycle_ = lastRenderedLine_ + 1 >= visible ? UINT64_MAX : due;
}

void Video::renderFrame() {
  // The flash phase changes on every 16th call: fifteen calls raise the counter from 0 to 15, and
  // the next one resets it and flips flash_.
  if (flashCounter_ > 14) {
    flashCounter_ = 0;
    flash_ = !flash_;
  } else {
    ++flashCounter_;
  }
  const int visible = visibleLines();
  takeKeySettings();
  // Finishes the lines that have not been taken yet, whatever the cycle, so the frame is complete
  // before it is published.
  while (lastRenderedLine_ + 1 < visible) {
    if (linesUnseen) [[unlikely]] {
      passScanlineUnseen(lastRenderedLine_ + 1);
    } else {
      renderScanlineWithChanges(lastRenderedLine_ + 1);
    }
    ++lastRenderedLine_;
  }
  // A skipped frame has drawn nothing, so the front buffer keeps the picture it had.
  if (!skipFrame) publishFrame();
}

void Video::publishFrame() {
  // Only the lines written since the last publish can differ.
  constexpr size_t LINE_BYTES = ROW_BYTES * LINE_REPEAT;
  bool changed = false;
  for (int line = 0; line < MAX_LINES; ++line) {
    // A flag set in a frame that was not published stays set, so a later publish still copies that
    // line.
    if (!changedSincePublish_[line]) continue;
    changedSincePublish_[line] = false;
    changed = true;
    const size_t offset = static_cast<size_t>(line) * LINE_BYTES;
    std::memcpy(front_.get() + offset, back_.get() + offset, LINE_BYTES);
  }
  // Rises by one per publish however many lines changed, and stays put when none did, so a reader
  // can tell whether the picture is new.
  if (changed) ++pictureVersion_;
}

// Draws every visible line from the switches as they stand now, without using the log or moving
// lastRenderedLine_, so a frame under way can continue.
void Video::forceRenderFrame() {
  takeGeometry();
  const VideoSwitchState state = captureVideoState();
  const bool someBurst = !state.text && (!state.mixed || geometry_.firstMixedTextLine > 0);
  const bool colour = !geometry_.textKillsColourBurst || someBurst;
  // Set before the lines are drawn, since decodeLine reads it. colourSeen_ takes the same value so
  // that the next frame inherits it.
  colourFrame_ = colour;
  colourSeen_ = colour;
  const int visible = visibleLines();
  for (int line = 0; line < visible; ++line) renderWholeLine(line, state);
  // The visible lines have just been drawn, so none of them is still owed.
  dropUnseenLines();
  publishFrame();
}

void Video::drawSkippedFrame() {
  if (!skipFrame) return;
  // Must be cleared first: while it is set, renderScanlineWithChanges walks the log and returns
  // without drawing.
  skipFrame = false;
  // Walk the log again from the frame's start, drawing this time.
  changeCursor_ = 0;
  stateInForce_ = frameStartState_;
  takeKeySettings();
  // The replay stops at the last line already taken, which leaves the cursor and the state in
  // force where the skipped walk had left them.
  for (int line = 0; line <= lastRenderedLine_; ++line) renderScanlineWithChanges(line);
  if (previousFrameSkipped_) {
    // The lines below were last drawn two frames ago or never: fill them
    // with the present picture so the buffer is whole. They will be drawn
    // properly when the frame goes on, so they must not sway its colour.
    const bool seen = colourSeen_;
    const VideoSwitchState state = captureVideoState();
    const int visible = visibleLines();
    // renderWholeLine gets its state as an argument and leaves the log cursor alone, so the frame
    // can go on from where the replay ended.
    for (int line = lastRenderedLine_ + 1; line < visible; ++line) renderWholeLine(line, state);
    colourSeen_ = seen;
  }
}

// ---------------------------------------------------------------------------
// Lines

void Video::beginScanline() {
  // The layouts do not write every entry: double hi-res starts at dot 1, and text leaves the solid
  // row alone. Without clearing, remains of the previous line would reach the decoders and the
  // comparison in endScanline.
  std::memset(rows_.dots, 0, sizeof rows_.dots);
  std::memset(rows_.kinds, 0, sizeof rows_.kinds);
  std::memset(rows_.solid, 0, sizeof rows_.solid);
}

inline void Video::setLineProperties(int line, const VideoSwitchState& state) {
  textLine_ = textLineAt(line, state);
  // renderDoubleHiRes turns this on when it lays out part of the line.
  doubleHiResLine_ = false;
  // A text line suppresses the burst only on models with that circuit; on the others each line
  // counts towards a colour frame.
  if (!(geometry_.textKillsColourBurst && textLine_)) colourSeen_ = true;
}

void Video::renderWholeLine(int line, const VideoSwitchState& state) {
  beginScanline();
  setLineProperties(line, state);
  renderScanlineSegment(line, 0, visibleColumns(), state);
  endScanline(line);
}

namespace {

bool sameBytes(const uint8_t* a, const uint8_t* b, int count) {
  // The full width is compared as five 64-bit words whose differences are gathered in one value;
  // other widths go to memcmp.
  if (count != MAX_COLUMNS) return std::memcmp(a, b, static_cast<size_t>(count)) == 0;
  uint64_t differ = 0;
  for (int i = 0; i < MAX_COLUMNS; i += 8) {
    uint64_t x;
    uint64_t y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    differ |= x ^ y;
  }
  return differ == 0;
}

// Whether any byte holds a flashing screen code: bit 6 set and bit 7 clear.
bool holdsFlashing(const uint8_t* bytes) {
  // Reads 40 bytes whatever the visible width, so callers must pass a full-size buffer with its
  // unused end filled in.
  uint64_t found = 0;
  for (int i = 0; i < MAX_COLUMNS; i += 8) {
    uint64_t v;
    std::memcpy(&v, bytes + i, 8);
    // The shift puts each byte's bit 7 on its bit 6, so bit 6 survives only where bit 7 is clear:
    // $41 keeps it, $C1 loses it. Bits that cross over from the neighbouring byte land on bit 7,
    // which the mask below removes.
    found |= v & ~(v >> 1);
  }
  return (found & 0x4040404040404040ull) != 0;
}

}  // namespace

// One state for the whole line: a line whose source is what it was when last
// drawn would be laid out and decoded to the same pixels, so it is compared
// with display memory where it stands and drawn only when something differs.
inline void Video::renderLineInOneState(int line) {
  const VideoSwitchState& state = stateInForce_;
  const int columns = geometry_.visibleColumns;
  // Text and lo-res read the same rows of memory; only hi-res graphics have their own.
  const uint16_t base = (textLine_ || !state.hires) ? textRowBase(line, state) : hiresRowBase(line, state);
  const uint8_t* mainBytes = mainRAM_ + base;
  const uint8_t* auxBytes = auxRAM_ + base;
  // Only flashing characters ($40-$7F without the alternate set) follow the
  // flash phase; a line without them looks the same in both, so it is
  // marked with the phase only while that is on and it holds one.
  const bool phaseShows = flash_ && textLine_ && !state.altChar;
  const DecodedLine& last = decoded_[line];
  // The line's settings as they will stand once it is laid out.
  doubleHiResLine_ = !textLine_ && state.hires && state.col80 && !state.an3;
  // Aux bytes count only with col80 on, as no layout reads them otherwise. Returning here leaves
  // the pixels in the back buffer and does not mark the line for publishing.
  if (last.sourceKnown && last.valid && last.source.key == lineKey(state, phaseShows && last.flashing) &&
      sameBytes(last.source.main, mainBytes, columns) &&
      (!state.col80 || sameBytes(last.source.aux, auxBytes, columns))) {
    return;
  }
  redrawLineInOneState(line, mainBytes, auxBytes, phaseShows);
}

[[gnu::noinline]] void Video::redrawLineInOneState(int line, const uint8_t* mainBytes, const uint8_t* auxBytes,
                                                   bool phaseShows) {
  const VideoSwitchState& state = stateInForce_;
  const int columns = geometry_.visibleColumns;
  // Set back to false because the caller set it ahead of the layout; renderDoubleHiRes will set it
  // again if it applies.
  doubleHiResLine_ = false;
  beginScanline();
  renderScanlineSegment(line, 0, columns, state);
  endScanline(line);

  DecodedLine& last = decoded_[line];
  LineSource& source = last.source;
  // Zeroes stand for what was not copied, the aux row without col80 and columns past the visible
  // ones, so holdsFlashing finds no leftovers there.
  std::memset(source.main, 0, sizeof source.main);
  std::memset(source.aux, 0, sizeof source.aux);
  std::memcpy(source.main, mainBytes, static_cast<size_t>(columns));
  if (state.col80) std::memcpy(source.aux, auxBytes, static_cast<size_t>(columns));
  last.flashing = textLine_ && !state.altChar && (holdsFlashing(source.main) || holdsFlashing(source.aux));
  // The flash phase goes into the key only if the line really flashes; otherwise each flip would
  // redraw still text.
  source.key = lineKey(state, phaseShows && last.flashing);
  // Comes after endScanline, which clears it. From now on the recorded bytes vouch for the pixels.
  last.sourceKnown = last.valid;
}

inline void Video::renderScanlineWithChanges(int line) {
  const Geometry& g = geometry_;
  const int lineStart = g.cyclesPerLine * line;
  const int firstVisible = lineStart + g.hblankCycles;
  const int lineEnd = lineStart + g.cyclesPerLine;
  const int columns = g.visibleColumns;

  // Changes before the first visible column, including any from the end of the line above, apply
  // to the whole line.
  while (changeCursor_ < changeCount_ && changes_[changeCursor_].offset < firstVisible) {
    stateInForce_ = changes_[changeCursor_++].state;
  }
  // The line's properties follow the state at its first visible column; a change further along
  // does not alter textLine_.
  setLineProperties(line, stateInForce_);
  if (skipFrame) {
    // A skipped line still uses up its changes, so the next one begins in the right state.
    while (changeCursor_ < changeCount_ && changes_[changeCursor_].offset < lineEnd) {
      stateInForce_ = changes_[changeCursor_++].state;
    }
    return;
  }
  // No change falls within the visible part, so the comparison with the recorded source can stand
  // in for drawing.
  if (changeCursor_ >= changeCount_ || changes_[changeCursor_].offset >= lineEnd) {
    renderLineInOneState(line);
    return;
  }
  beginScanline();
  int column = 0;
  while (changeCursor_ < changeCount_ && changes_[changeCursor_].offset < lineEnd) {
    // A change after the last visible column is held to the right edge: the rest is drawn in the
    // old state and the new one waits for the next line.
    const int changeColumn = std::min(changes_[changeCursor_].offset - firstVisible, columns);
    // Several changes at the same column draw nothing between them, and the last one wins.
    if (changeColumn > column) {
      renderScanlineSegment(line, column, changeColumn, stateInForce_);
      column = changeColumn;
    }
    stateInForce_ = changes_[changeCursor_++].state;
  }
  // If the edge was already reached this segment is empty, and renderScanlineSegment returns at
  // once.
  renderScanlineSegment(line, column, columns, stateInForce_);
  endScanline(line);
}

void Video::passScanlineUnseen(int line) {
  if (line >= 0 && line < MAX_LINES) {
    if (!hasUnseenLines()) unseenFirst_ = line;
    unseen_[line] = true;
    // State and cursor are saved before the walk below moves them, so that drawUnseenLines can
    // start this line from the same point.
    unseenState_[line] = stateInForce_;
    unseenCursor_[line] = changeCursor_;
    unseenEnd_ = line + 1;
  }
  // The walk alone, as a skipped frame takes it: the line's properties
  // still decide the colour of the next frame.
  const Geometry& g = geometry_;
  const int lineStart = g.cyclesPerLine * line;
  const int firstVisible = lineStart + g.hblankCycles;
  const int lineEnd = lineStart + g.cyclesPerLine;
  while (changeCursor_ < changeCount_ && changes_[changeCursor_].offset < firstVisible) {
    stateInForce_ = changes_[changeCursor_++].state;
  }
  setLineProperties(line, stateInForce_);
  while (changeCursor_ < changeCount_ && changes_[changeCursor_].offset < lineEnd) {
    stateInForce_ = changes_[changeCursor_++].state;
  }
}

// Draws the marked lines from first onward and then forgets all marks, including those above
// first, which stay undrawn.
void Video::drawUnseenLines(int first) {
  if (!hasUnseenLines()) return;
  // The walk's position is put aside and restored afterwards, because each line below moves it to
  // its own place in the log.
  const VideoSwitchState state = stateInForce_;
  const int cursor = changeCursor_;
  takeKeySettings();
  for (int line = std::max(first, unseenFirst_); line < unseenEnd_; ++line) {
    if (!unseen_[line]) continue;
    stateInForce_ = unseenState_[line];
    changeCursor_ = unseenCursor_[line];
    // The switches are those saved when the line was passed, but the bytes come from display
    // memory as it is now.
    renderScanlineWithChanges(line);
  }
  stateInForce_ = state;
  changeCursor_ = cursor;
  dropUnseenLines();
}

void Video::dropUnseenLines() {
  // Only lines inside the marked range can be set, so the rest need no clearing.
  for (int line = unseenFirst_; line < unseenEnd_; ++line) unseen_[line] = false;
  unseenFirst_ = unseenEnd_ = 0;
}

void Video::renderScanlineSegment(int line, int firstColumn, int endColumn, const VideoSwitchState& state) {
  const int visible = visibleLines();
  firstColumn = std::max(firstColumn, 0);
  endColumn = std::min(endColumn, MAX_COLUMNS);
  // Empty and out-of-range segments end here, so callers may pass a column equal to the end.
  if (line < 0 || line >= visible || firstColumn >= endColumn) return;
  // Asks about this segment's own state, not textLine_, so one line can hold text in one part and
  // graphics in another.
  if (textLineAt(line, state)) {
    if (state.col80) {
      renderText80(line, firstColumn, endColumn, state);
    } else {
      renderText40(line, firstColumn, endColumn, state);
    }
    return;
  }
  const bool dbl = state.col80 && !state.an3;
  if (!state.hires) {
    if (dbl) {
      renderDoubleLoRes(line, firstColumn, endColumn, state);
    } else {
      renderLoRes(line, firstColumn, endColumn, state);
    }
  } else if (dbl) {
    renderDoubleHiRes(line, firstColumn, endColumn, state);
  } else {
    renderHiRes(line, firstColumn, endColumn, state);
  }
}

namespace {

// Gives the glyph number and whether its dots are inverted. Codes $01, $41 and $C1 share glyph 1,
// shown inverse, flashing and normal; $61 without the alternate set becomes glyph 33, flashing,
// while $E1 gives glyph 97.
inline Video::CharROMInfo charInfo(uint8_t code, bool altChar, bool flash) {
  if (code < 0x40) return {code, true};
  if (code < 0x80) {
    if (altChar) return {code, true};  // MouseText and inverse lower case
    return {code < 0x60 ? (code & 0x1F) : (code & 0x1F) + 32, flash};
  }
  if (code < 0xA0) return {code & 0x1F, false};
  if (code < 0xC0) return {(code & 0x1F) + 32, false};
  if (code < 0xE0) return {code & 0x1F, false};
  return {code & 0x7F, false};
}

}  // namespace

inline uint8_t Video::glyphRowFrom(uint16_t setBase, uint8_t code, int row, bool altChar) const {
  const CharROMInfo info = charInfo(code, altChar, flash_);
  // Eight bytes per glyph, one for each row: row 3 of glyph 1 is 11 bytes past the set's base. The
  // mask keeps the index within 8 KB.
  uint8_t bits = charROM_[(setBase + 8 * info.glyph + row) & 0x1FFF];
  if (info.complement) bits = static_cast<uint8_t>(~bits);
  // Inverting sets bit 7 as well; it is dropped because the dot patterns have just 128 entries.
  return bits & 0x7F;
}

void Video::renderText40(int line, int first, int end, const VideoSwitchState& state) {
  const uint16_t base = textRowBase(line, state);
  const int row = line % 8;
  const uint16_t setBase = glyphSetBase();
  for (int c = first; c < end; ++c) {
    const int x = DOTS_PER_COLUMN * c;
    const uint8_t bits = glyphRowFrom(setBase, ram(static_cast<uint16_t>(base + c), false), row, state.altChar);
    // The dots row has DOT_ROW_LEAD entries ahead of dot 0, whereas the kinds and solid rows begin
    // at dot 0.
    std::memcpy(rows_.dots + DOT_ROW_LEAD + x, DOT_PATTERNS.doubled[bits], DOTS_PER_COLUMN);
  }
  std::fill(rows_.kinds + DOTS_PER_COLUMN * first, rows_.kinds + DOTS_PER_COLUMN * end, IdealKind::Text);
}

void Video::renderText80(int line, int first, int end, const VideoSwitchState& state) {
  const uint16_t base = textRowBase(line, state);
  const int row = line % 8;
  const uint16_t setBase = glyphSetBase();
  for (int c = first; c < end; ++c) {
    const int x = DOTS_PER_COLUMN * c;
    const uint16_t address = static_cast<uint16_t>(base + c);
    // Each column holds two characters, aux on the left and main on the right: column 3 puts them
    // at dots 42 to 48 and 49 to 55.
    const uint8_t auxBits = glyphRowFrom(setBase, ram(address, true), row, state.altChar);
    const uint8_t mainBits = glyphRowFrom(setBase, ram(address, false), row, state.altChar);
    std::memcpy(rows_.dots + DOT_ROW_LEAD + x, DOT_PATTERNS.single[auxBits], 7);
    std::memcpy(rows_.dots + DOT_ROW_LEAD + x + 7, DOT_PATTERNS.single[mainBits], 7);
  }
  std::fill(rows_.kinds + DOTS_PER_COLUMN * first, rows_.kinds + DOTS_PER_COLUMN * end, IdealKind::Text);
}

void Video::renderLoRes(int line, int first, int end, const VideoSwitchState& state) {
  const uint16_t base = textRowBase(line, state);
  // The upper four lines of a row show the low nibble, the lower four the high one.
  const bool lowNibble = (line % 8) < 4;
  for (int c = first; c < end; ++c) {
    const uint8_t byte = ram(static_cast<uint16_t>(base + c), false);
    const uint8_t nibble = lowNibble ? (byte & 0x0F) : (byte >> 4);
    const int x = DOTS_PER_COLUMN * c;
    uint8_t* dots = rows_.dots + DOT_ROW_LEAD + x;
    // The nibble repeats every four dots, counted from the start of the line and not of the
    // column: column 1 starts at dot 14 and so with bit 2. Equal neighbours therefore join without
    // a seam.
    for (int k = 0; k < DOTS_PER_COLUMN; ++k) dots[k] = (nibble >> ((x + k) & 3)) & 1;
    std::memset(rows_.solid + x, nibble, DOTS_PER_COLUMN);
  }
  std::fill(rows_.kinds + DOTS_PER_COLUMN * first, rows_.kinds + DOTS_PER_COLUMN * end, IdealKind::LoRes);
}

void Video::renderDoubleLoRes(int line, int first, int end, const VideoSwitchState& state) {
  const uint16_t base = textRowBase(line, state);
  const bool lowNibble = (line % 8) < 4;
  for (int c = first; c < end; ++c) {
    const uint16_t address = static_cast<uint16_t>(base + c);
    const uint8_t auxByte = ram(address, true);
    const uint8_t mainByte = ram(address, false);
    const uint8_t auxNibble = lowNibble ? (auxByte & 0x0F) : (auxByte >> 4);
    const uint8_t mainNibble = lowNibble ? (mainByte & 0x0F) : (mainByte >> 4);
    const int x = DOTS_PER_COLUMN * c;
    uint8_t* dots = rows_.dots + DOT_ROW_LEAD;
    // Both halves sit one dot right of the column's start, aux at 1 to 7 and main at 8 to 14. The
    // last column thus writes dot 560, so the rows need room beyond their 560 dots.
    for (int d = x + 1; d <= x + 7; ++d) dots[d] = (auxNibble >> ((d - 1) & 3)) & 1;
    // Aux nibbles reach the screen rotated by a dot, main nibbles as in
    // lo-res: either way a colour shows as its double hi-res twin.
    for (int d = x + 8; d <= x + 14; ++d) dots[d] = (mainNibble >> (d & 3)) & 1;
    // Taking bit (d - 1) & 3 is the same as taking bit d & 3 of the nibble rotated left, so the
    // solid colour is the rotated nibble.
    std::memset(rows_.solid + x + 1, rotateNibbleLeft(auxNibble), 7);
    std::memset(rows_.solid + x + 8, mainNibble, 7);
  }
  std::fill(rows_.kinds + DOTS_PER_COLUMN * first, rows_.kinds + DOTS_PER_COLUMN * end, IdealKind::LoRes);
}

void Video::renderHiRes(int line, int first, int end, const VideoSwitchState& state) {
  const uint16_t base = hiresRowBase(line, state);
  uint8_t bytes[MAX_COLUMNS];
  uint8_t* dots = rows_.dots + DOT_ROW_LEAD;
  for (int c = first; c < end; ++c) {
    const uint8_t byte = ram(static_cast<uint16_t>(base + c), false);
    bytes[c] = byte;
    const int x = DOTS_PER_COLUMN * c;
    if (byte & 0x80) {
      // The delayed byte starts half a dot late; its first dot holds
      // whatever the beam was showing.
      dots[x] = c == 0 ? 0 : dots[x - 1];
      // The 14th dot lands on the first dot of the next column, which overwrites it when it is
      // drawn in turn.
      std::memcpy(dots + x + 1, DOT_PATTERNS.doubled[byte & 0x7F], DOTS_PER_COLUMN);
    } else {
      std::memcpy(dots + x, DOT_PATTERNS.doubled[byte], DOTS_PER_COLUMN);
    }
  }
  std::fill(rows_.kinds + DOTS_PER_COLUMN * first, rows_.kinds + DOTS_PER_COLUMN * end, IdealKind::HiRes);
  // Only the solid model reads the solid row, and a line is decoded in the
  // mode it was laid out in.
  if (colourMode_ != VideoColorMode::SolidColor) return;

  // Solid colours: bits numbered along the line, 7 per column.
  const int firstBit = 7 * first;
  const int endBit = 7 * end;
  auto bitSet = [&](int b) { return (bytes[b / 7] >> (b % 7)) & 1; };
  auto paint = [&](int b, uint8_t colour) {
    const int c = b / 7;
    // Each bit covers two dots, one further right when its byte is delayed: bit 23 starts at dot
    // 46, or at 47 if delayed.
    const int x = DOTS_PER_COLUMN * c + 2 * (b % 7) + (bytes[c] >> 7);
    rows_.solid[x] = colour;
    rows_.solid[x + 1] = colour;
  };
  for (int b = firstBit; b < endBit; ++b) {
    if (!bitSet(b)) continue;
    // Bits outside the segment count as clear, because bytes is filled only from first to end - 1.
    // Two set bits side by side are white.
    const bool neighbour = (b > firstBit && bitSet(b - 1)) || (b + 1 < endBit && bitSet(b + 1));
    if (neighbour) {
      paint(b, 15);
      continue;
    }
    const bool delayed = bytes[b / 7] & 0x80;
    // A bit on its own is coloured by whether its number along the line is even or odd and by its
    // byte's delay. Columns are seven bits wide, so the same byte changes colour from one column
    // to the next.
    const uint8_t colour = (b % 2 == 0) ? (delayed ? 6 : 3) : (delayed ? 9 : 12);
    paint(b, colour);
    // Bits are paired 0 with 1, 2 with 3 and so on; the lone bit lends its colour to its clear
    // partner, so the colour has no black gaps.
    const int partner = b ^ 1;
    if (partner >= firstBit && partner < endBit && !bitSet(partner)) paint(partner, colour);
  }
}

void Video::renderDoubleHiRes(int line, int first, int end, const VideoSwitchState& state) {
  doubleHiResLine_ = true;
  const uint16_t base = hiresRowBase(line, state);
  uint8_t* dots = rows_.dots + DOT_ROW_LEAD;
  for (int c = first; c < end; ++c) {
    const uint16_t address = static_cast<uint16_t>(base + c);
    const int x = DOTS_PER_COLUMN * c;
    // Bit 7 plays no part here: each byte gives seven dots, aux first, shifted by one dot as in
    // double lo-res.
    std::memcpy(dots + x + 1, DOT_PATTERNS.single[ram(address, true) & 0x7F], 7);
    std::memcpy(dots + x + 8, DOT_PATTERNS.single[ram(address, false) & 0x7F], 7);
  }
  std::fill(rows_.kinds + DOTS_PER_COLUMN * first, rows_.kinds + DOTS_PER_COLUMN * end, IdealKind::LoRes);
  if (colourMode_ != VideoColorMode::SolidColor) return;
  const int endDot = DOTS_PER_COLUMN * end;
  // Colour groups are four dots wide and aligned to the line, not the column: a segment that
  // starts at dot 14 begins with the group at 12.
  for (int g = (DOTS_PER_COLUMN * first) & ~3; g < endDot; g += 4) {
    const uint8_t nibble =
        static_cast<uint8_t>(dots[g + 1] | (dots[g + 2] << 1) | (dots[g + 3] << 2) | (dots[g + 4] << 3));
    // The group starts at a dot whose number is 1 modulo 4, so its first dot has to count as bit
    // 1. A group with only that dot lit reads as 1 and becomes colour 2, matching the lo-res
    // numbering.
    std::memset(rows_.solid + g + 1, rotateNibbleLeft(nibble), 4);
  }
}

// ---------------------------------------------------------------------------
// Decoding and output

void Video::decodeLine(uint32_t* out) const {
  // The two special cases below come before the choice of mode and give way to monochrome, where
  // the whole screen keeps one tint.
  const bool colourOn = colourMode_ != VideoColorMode::Monochrome;
  if (iigsTextColours && textLine_ && colourOn) {
    ntsc::decodeMonochrome(rows_.dots, iigsTextForeground, iigsTextBackground, out);
    return;
  }
  if (doubleHiResMono && doubleHiResLine_ && colourOn) {
    ntsc::decodeMonochrome(rows_.dots, WHITE, BLACK, out);
    return;
  }
  switch (colourMode_) {
    case VideoColorMode::Monochrome:
      ntsc::decodeMonochrome(rows_.dots, getMonochromeColor(true), BLACK, out);
      break;
    case VideoColorMode::IdealColor:
      ntsc::decodeIdeal(rows_.dots, rows_.kinds, colourFrame_, false, out, rgbPalette);
      break;
    case VideoColorMode::IdealColorSmoothed:
      ntsc::decodeIdeal(rows_.dots, rows_.kinds, colourFrame_, true, out, rgbPalette);
      break;
    case VideoColorMode::SolidColor:
      // Text does not fill the solid row, so it is drawn straight from the dots in white on black.
      if (textLine_) {
        ntsc::decodeMonochrome(rows_.dots, WHITE, BLACK, out);
      } else {
        ntsc::decodeSolid(rows_.dots, rows_.kinds, rows_.solid, out, rgbPalette);
      }
      break;
    case VideoColorMode::CompositeColor:
    default:
      ntsc::decodeComposite(rows_.dots, colourFrame_, out);
      break;
  }
}

void Video::writeLine(const uint32_t* colours, uint8_t* rgba) const {
  if constexpr (std::endian::native == std::endian::little) {
    // ARGB to bytes R, G, B, A: swap the red and blue lanes.
    uint32_t packed[LINE_DOTS];
    for (int x = 0; x < LINE_DOTS; ++x) {
      const uint32_t v = colours[x];
      // 0xFF123456 becomes 0xFF563412, which a little-endian host stores as the bytes 12 34 56 FF.
      // The other branch writes the same bytes one by one.
      packed[x] = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
    }
    std::memcpy(rgba, packed, sizeof packed);
  } else {
    for (int x = 0; x < LINE_DOTS; ++x) {
      const uint32_t v = colours[x];
      rgba[4 * x] = static_cast<uint8_t>(v >> 16);
      rgba[4 * x + 1] = static_cast<uint8_t>(v >> 8);
      rgba[4 * x + 2] = static_cast<uint8_t>(v);
      rgba[4 * x + 3] = static_cast<uint8_t>(v >> 24);
    }
  }
}

// A snapshot kept beside the line's pixels; endScanline decodes the line again when it no longer
// matches.
Video::DecodeSettings Video::decodeSettings() const {
  DecodeSettings s;
  s.mode = colourMode_;
  s.colourFrame = colourFrame_;
  s.textLine = textLine_;
  s.doubleHiResLine = doubleHiResLine_;
  s.greenMonochrome = greenMonochrome;
  s.iigsTextColours = iigsTextColours;
  s.doubleHiResMono = doubleHiResMono;
  s.iigsTextForeground = iigsTextForeground;
  s.iigsTextBackground = iigsTextBackground;
  return s;
}

void Video::endScanline(int line) {
  if (line < 0 || line >= MAX_LINES) return;
  DecodedLine& last = decoded_[line];
  // The recorded source no longer describes the line. redrawLineInOneState records it anew, while
  // a line split by a switch change stays unknown and is laid out again next time.
  last.sourceKnown = false;
  const DecodeSettings settings = decodeSettings();
  // Only the ideal and solid models read the kinds and solid rows; with
  // the same settings the same model decodes the line again.
  const bool usesKinds = settings.mode == VideoColorMode::IdealColor ||
                         settings.mode == VideoColorMode::IdealColorSmoothed ||
                         settings.mode == VideoColorMode::SolidColor;
  // Same dots and same settings mean the back buffer already holds these pixels.
  if (last.valid && last.settings == settings && std::memcmp(last.rows.dots, rows_.dots, sizeof rows_.dots) == 0 &&
      (!usesKinds || (std::memcmp(last.rows.kinds, rows_.kinds, sizeof rows_.kinds) == 0 &&
                      std::memcmp(last.rows.solid, rows_.solid, sizeof rows_.solid) == 0))) {
    return;
  }
  uint32_t colours[LINE_DOTS];
  decodeLine(colours);
  uint8_t* row = back_.get() + static_cast<size_t>(line) * LINE_REPEAT * ROW_BYTES;
  writeLine(colours, row);
  // The line is decoded once and its pixel row repeated to fill its height in the frame.
  for (int r = 1; r < LINE_REPEAT; ++r) std::memcpy(row + r * ROW_BYTES, row, ROW_BYTES);
  last.valid = true;
  last.settings = settings;
  std::memcpy(last.rows.dots, rows_.dots, sizeof rows_.dots);
  // Rows left out here cannot mislead a later comparison: changing to a mode that uses them
  // changes the settings and forces a decode.
  if (usesKinds) {
    std::memcpy(last.rows.kinds, rows_.kinds, sizeof rows_.kinds);
    std::memcpy(last.rows.solid, rows_.solid, sizeof rows_.solid);
  }
  // Reached only when new pixels were written, so publishFrame copies no more than it must.
  changedSincePublish_[line] = true;
  ++lineDrawings_[line];
}

// Draws a page of the caller's choice into out, one pixel row per line without repeats, so out
// must hold ROW_BYTES for each visible line. The picture buffers and the record of decoded lines
// are not touched.
void Video::renderPage(VideoPage page, bool secondPage, VideoColorMode mode, uint8_t* out) {
  if (!out) return;
  const int p = static_cast<int>(page);
  if (p < 0 || p > 5) return;
  // Layout and decoding work through members, so those that a frame under way depends on are saved
  // here and restored at the end.
  const WorkRows savedRows = rows_;
  const bool savedTextLine = textLine_;
  const bool savedDoubleLine = doubleHiResLine_;
  const bool savedColourFrame = colourFrame_;
  const bool savedColourSeen = colourSeen_;
  const VideoColorMode savedMode = colourMode_;

  VideoSwitchState state;
  // Pages 0 and 1 are text, 2 and 3 lo-res, 4 and 5 hi-res; the odd ones turn col80 on.
  state.text = p < 2;
  state.col80 = p & 1;
  state.hires = (p == 4 || p == 5);
  state.page2 = secondPage;
  state.altChar = memory_.switches().altChar ? 1 : 0;
  colourFrame_ = p > 1;
  // Set directly and not through setColorMode, which would also change the remembered colour mode.
  // A mode out of range keeps the present one.
  if (static_cast<uint8_t>(mode) <= static_cast<uint8_t>(VideoColorMode::SolidColor)) colourMode_ = mode;

  takeGeometry();
  const int visible = visibleLines();
  const int columns = visibleColumns();
  uint32_t colours[LINE_DOTS];
  for (int line = 0; line < visible; ++line) {
    beginScanline();
    // Set by hand because the mixed switch is not copied, so the whole page is of one kind.
    textLine_ = p < 2;
    doubleHiResLine_ = false;
    renderScanlineSegment(line, 0, columns, state);
    decodeLine(colours);
    writeLine(colours, out + static_cast<size_t>(line) * ROW_BYTES);
  }

  rows_ = savedRows;
  textLine_ = savedTextLine;
  doubleHiResLine_ = savedDoubleLine;
  colourFrame_ = savedColourFrame;
  colourSeen_ = savedColourSeen;
  colourMode_ = savedMode;
}

}  // namespace k7m
