// The memory section of the IIgs save state.
#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>

#include "core/iigs/iigs_memory.h"
#include "core/state_stream.h"

namespace k7m::iigs {

namespace {

// The registers between the cycle counters and the chips, in file order.
struct Registers {
  uint64_t cycles = 0;
  uint64_t slowAccesses = 0;
  double cycleFraction = 0.0;
  uint8_t shadow = 0, speed = 0, newVideo = 0, slotRomSelect = 0, diskRegister = 0, textColour = 0;
  uint8_t borderColour = 0, interruptEnable = 0, vgcInterruptEnable = 0;
  bool vbl = false, scanLine = false, quarterSecond = false, oneSecond = false;
  uint64_t lastQuarterSecond = 0, lastSecond = 0;
};

// Takes the fields one statement at a time in the order serialize() writes them, so a field added
// there needs adding here at the same place. A short stream is not reported from here; both
// callers test in.failed() before using the result.
Registers readRegisters(StateReader& in) {
  Registers r;
  r.cycles = in.u64();
  r.slowAccesses = in.u64();
  r.cycleFraction = std::bit_cast<double>(in.u64());
  r.shadow = in.u8();
  r.speed = in.u8();
  r.newVideo = in.u8();
  r.slotRomSelect = in.u8();
  r.diskRegister = in.u8();
  r.textColour = in.u8();
  // Only the low four bits count, as when saving: 0xF5 loads as 0x05.
  r.borderColour = in.u8() & 0x0F;
  r.interruptEnable = in.u8();
  r.vgcInterruptEnable = in.u8();
  r.vbl = in.u8() != 0;
  r.scanLine = in.u8() != 0;
  r.quarterSecond = in.u8() != 0;
  r.oneSecond = in.u8() != 0;
  r.lastQuarterSecond = in.u64();
  r.lastSecond = in.u64();
  return r;
}

}  // namespace

void IIgsMemory::serialize(StateWriter& out) const {
  out.u32(static_cast<uint32_t>(fastRam.size()));
  out.bytes(fastRam.data(), fastRam.size());
  megaII->serialize(out);
  out.u64(cycles);
  out.u64(slowAccesses);
  // The double travels as its 64-bit pattern, so the stream costs it no precision.
  out.u64(std::bit_cast<uint64_t>(cycleFraction()));
  out.u8(shadow);
  out.u8(speed);
  out.u8(newVideo);
  out.u8(slotRomSelect);
  out.u8(diskRegister);
  out.u8(textColour);
  out.u8(borderColour & 0x0F);
  out.u8(interruptEnable);
  out.u8(vgcInterruptEnable);
  out.u8(vblPending ? 1 : 0);
  out.u8(scanLinePending ? 1 : 0);
  out.u8(quarterSecondPending ? 1 : 0);
  out.u8(oneSecondPending ? 1 : 0);
  out.u64(lastQuarterSecond);
  out.u64(lastSecond);
  adb.serialize(out);
  clock.serialize(out);
  scc.serialize(out);
  sound.serialize(out);
}

// Walks the section in the same order as deserialize() but leaves this machine untouched.
// deserialize() overwrites live memory as it reads and can still fail partway, so checking here
// first catches a bad length, fraction or chip section while the old state is intact.
bool IIgsMemory::checkState(StateReader& in) const {
  const uint32_t fastLength = in.u32();
  if (in.failed() || fastLength != fastRam.size()) return false;
  in.bytes(fastLength);
  // The Mega II section is stepped over by its fixed size; its contents are not examined here.
  in.bytes(MMU::STATE_SIZE);
  const Registers r = readRegisters(in);
  // The fraction of a 1 MHz cycle carried between steps; anything else
  // would stall or race the clock.
  if (in.failed() || !std::isfinite(r.cycleFraction) || r.cycleFraction < 0.0 || r.cycleFraction >= 1.0) return false;
  // The chips check their own sections on spare instances.
  IIgsADB adbProbe;
  IIgsClock clockProbe;
  IIgsSCC sccProbe;
  auto soundProbe = std::make_unique<IIgsSound>();
  // Each probe has to consume its own section for the next to start at the right byte, hence the
  // order of serialize().
  return adbProbe.deserialize(in) && clockProbe.deserialize(in) && sccProbe.deserialize(in) &&
         soundProbe->deserialize(in) && !in.failed();
}

bool IIgsMemory::deserialize(StateReader& in) {
  const uint32_t fastLength = in.u32();
  if (in.failed() || fastLength != fastRam.size()) return false;
  if (!in.bytesInto(fastRam.data(), fastRam.size())) return false;
  // The bulk copy above replaced RAM in one go, so the counter is moved on by hand.
  ++superHiResWrites;
  if (!megaII->deserialize(in)) return false;
  const Registers r = readRegisters(in);
  if (in.failed()) return false;
  cycles = r.cycles;
  slowAccesses = r.slowAccesses;
  // Held as a fraction; states saved when it was one keep its nearest part.
  cycleParts = std::min(static_cast<uint32_t>(std::lround(r.cycleFraction * CYCLE_PARTS)), CYCLE_PARTS - 1);
  shadow = r.shadow;
  speed = r.speed;
  dropSpeedVerdict();
  newVideo = r.newVideo;
  // The callback may be unset. When set it is told the restored value even if that equals the old
  // one.
  if (newVideoChanged) newVideoChanged(newVideo);
  slotRomSelect = r.slotRomSelect;
  diskRegister = r.diskRegister;
  textColour = r.textColour;
  if (textColourChanged) textColourChanged(textColour);
  borderColour = r.borderColour;
  interruptEnable = r.interruptEnable;
  vgcInterruptEnable = r.vgcInterruptEnable;
  vblPending = r.vbl;
  scanLinePending = r.scanLine;
  quarterSecondPending = r.quarterSecond;
  oneSecondPending = r.oneSecond;
  lastQuarterSecond = r.lastQuarterSecond;
  lastSecond = r.lastSecond;
  // Runs after the registers above are replaced, so it works from the restored values.
  syncMap();
  // The chips come last in the section; a failure here returns false with RAM and registers
  // already replaced.
  return adb.deserialize(in) && clock.deserialize(in) && scc.deserialize(in) && sound.deserialize(in);
}

}  // namespace k7m::iigs
