/*
 * Saves a paused machine's stop as a tagged, versioned section of a state stream and reads it
 * back. The writer emits the tag, a layout byte, one byte of packed flags and then fields of fixed
 * width; the reader takes the same fields in the same order, so the two must change together.
 * Reading runs on a copy of the caller's reader, which moves on only after the whole section has
 * been read.
 */
#include "core/machine_stop_state.h"

#include <algorithm>
#include <span>

namespace k7m {

namespace {

constexpr uint8_t STOP_TAG[4] = {'S', 'T', 'O', 'P'};
// Layout 1 ends at the switch hit; 2 adds the BASIC stop.
constexpr uint8_t STOP_LAYOUT = 2;
constexpr uint8_t FIRST_STOP_LAYOUT = 1;
constexpr uint8_t BASIC_HIT = 1;

// These bits are stored in saved states, so renumbering one would misread older sections. All
// eight are taken; a further flag needs a new field and a new layout.
enum : uint8_t {
  TEMP_HIT = 1,
  BREAKPOINT_HIT = 2,
  WATCH_HIT = 4,
  WATCH_WRITE = 8,
  STACK_HIT = 16,
  BEAM_HIT = 32,
  SWITCH_HIT = 64,
  EXEC_HIT = 128,
};

}  // namespace

StopRecord stopRecordOf(const MachineDebug& d) { return static_cast<const StopRecord&>(d); }

void restoreStop(const StopRecord& s, MachineDebug& d) {
  // Assigning through the base reference replaces the stop fields and leaves the rest of the
  // debugger alone. adoptHits follows because it works on the hits just stored.
  static_cast<StopRecord&>(d) = s;
  d.adoptHits();
}

void writeStopState(StateWriter& out, const StopRecord& s, const BasicStop& basic) {
  out.bytes(STOP_TAG, sizeof STOP_TAG);
  out.u8(STOP_LAYOUT);
  // A watch hit on a write packs as 4 + 8 = 12.
  out.u8(static_cast<uint8_t>((s.tempHit ? TEMP_HIT : 0) | (s.breakpointHit ? BREAKPOINT_HIT : 0) |
                              (s.watchHit ? WATCH_HIT : 0) | (s.watchHitIsWrite ? WATCH_WRITE : 0) |
                              (s.stackHit ? STACK_HIT : 0) | (s.beamHit ? BEAM_HIT : 0) |
                              (s.switchHit ? SWITCH_HIT : 0) | (s.execHit ? EXEC_HIT : 0)));
  out.u32(s.breakpointHitAddress);
  out.u32(s.watchHitAddress);
  out.u8(s.watchHitValue);
  out.u32(s.stackHitLow);
  // Signed values travel as unsigned ones of the same width: an id of -1 is stored as 0xFFFFFFFF
  // and cast back to -1 by the reader.
  out.u32(static_cast<uint32_t>(s.beamHitId));
  out.u16(static_cast<uint16_t>(s.beamHitLine));
  out.u16(static_cast<uint16_t>(s.beamHitHpos));
  out.u32(static_cast<uint32_t>(s.switchHitId));
  out.u64(s.switchHitPrevious);
  out.u64(s.switchHitValue);
  out.u32(s.switchHitPc);
  out.u32(s.switchHitAddress);
  out.u64(s.switchHitMask);
  out.u8(basic.hit ? BASIC_HIT : 0);
  out.u16(basic.line);
  out.u32(static_cast<uint32_t>(basic.ruleId));
}

std::optional<SavedStop> readStopState(StateReader& in) {
  if (in.failed() || in.remaining() < sizeof STOP_TAG) return std::nullopt;
  StateReader section = in;
  const std::span<const uint8_t> tag = section.bytes(sizeof STOP_TAG);
  if (tag.size() != sizeof STOP_TAG || !std::equal(tag.begin(), tag.end(), STOP_TAG)) return std::nullopt;
  const uint8_t layout = section.u8();
  if (layout < FIRST_STOP_LAYOUT || layout > STOP_LAYOUT) return std::nullopt;
  SavedStop saved;
  StopRecord& s = saved.record;
  const uint8_t flags = section.u8();
  s.tempHit = (flags & TEMP_HIT) != 0;
  s.breakpointHit = (flags & BREAKPOINT_HIT) != 0;
  s.watchHit = (flags & WATCH_HIT) != 0;
  s.watchHitIsWrite = (flags & WATCH_WRITE) != 0;
  s.stackHit = (flags & STACK_HIT) != 0;
  s.beamHit = (flags & BEAM_HIT) != 0;
  s.switchHit = (flags & SWITCH_HIT) != 0;
  s.execHit = (flags & EXEC_HIT) != 0;
  s.breakpointHitAddress = section.u32() & MachineDebug::ADDRESS_MASK;
  s.watchHitAddress = section.u32() & MachineDebug::ADDRESS_MASK;
  s.watchHitValue = section.u8();
  s.stackHitLow = section.u32();
  s.beamHitId = static_cast<int32_t>(section.u32());
  s.beamHitLine = static_cast<int16_t>(section.u16());
  s.beamHitHpos = static_cast<int16_t>(section.u16());
  s.switchHitId = static_cast<int32_t>(section.u32());
  s.switchHitPrevious = section.u64();
  s.switchHitValue = section.u64();
  s.switchHitPc = section.u32() & MachineDebug::ADDRESS_MASK;
  s.switchHitAddress = section.u32();
  s.switchHitMask = section.u64();
  if (layout >= 2) {
    saved.basic.hit = (section.u8() & BASIC_HIT) != 0;
    saved.basic.line = section.u16();
    saved.basic.ruleId = static_cast<int32_t>(section.u32());
  }
  // One check covers the reads above; on failure the caller's reader still stands where it was.
  if (section.failed()) return std::nullopt;
  in = section;
  return saved;
}

}  // namespace k7m
