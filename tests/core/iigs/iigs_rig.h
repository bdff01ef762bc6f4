/*
 * Runs programs around one clock, memory.cycles, which the disk controller and the picture read
 * through callbacks. The constructor installs those callbacks; powerOn() then loads the ROM and
 * resets, and has to come before the first step(). Each step() moves the clock, brings the devices
 * up to it, draws as far as the beam has come and closes the frame when due, and runCycles()
 * repeats it.
 */
#pragma once

// The smallest wiring of a IIgs the memory map and the picture need to run
// real programs: the 65C816 on the 24-bit bus, the Mega II picture and the
// super hi-res frame, the IWM in the Mega II's slot 6, and a step that
// charges each instruction's cycles the way the machine does (slow accesses
// at 1 MHz, the rest at the speed the speed register allows) and raises the
// frame and scan-line interrupts.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

#include "core/disk/iwm.h"
#include "core/iigs/cpu65816.h"
#include "core/iigs/iigs_memory.h"
#include "core/iigs/iigs_video.h"
#include "core/video.h"

namespace k7m::iigs::test {

// The callbacks capture this object's address, so it must stay where it was built: a copy's
// callbacks would still reach the original.
struct IIgsRig {
  explicit IIgsRig(size_t fastRamBytes)
      : memory(fastRamBytes),
        cpu([this](uint32_t a) { return memory.read(a); }, [this](uint32_t a, uint8_t v) { memory.write(a, v); }),
        video(*memory.megaII),
        iigsVideo(video, memory) {
    cpu.irqLine = [this] { return memory.interruptPending(); };
    cpu.vectorRead = [this](uint16_t vector) {
      return static_cast<uint16_t>(memory.read(0xFF0000u | vector) | memory.read(0xFF0000u + vector + 1u) << 8);
    };
    memory.beamPosition = [this] {
      const uint64_t d = elapsedCycles(memory.cycles, frameStart);
      return IIgsMemory::Beam{static_cast<int32_t>((d / IIgsMemory::CYCLES_PER_LINE) % IIgsMemory::LINES_PER_FRAME),
                              static_cast<int32_t>(d % IIgsMemory::CYCLES_PER_LINE)};
    };
    memory.newVideoChanged = [this](uint8_t value) { video.doubleHiResMono = (value & 0x20) != 0; };
    memory.textColourChanged = [this](uint8_t value) {
      video.iigsTextForeground = IIgsVideo::vgcColourARGB(value >> 4);
      video.iigsTextBackground = IIgsVideo::vgcColourARGB(value & 0x0F);
      video.iigsTextColours = true;
    };
    // Called once by hand so that the picture has the register's colours before a program writes
    // to it.
    memory.textColourChanged(memory.textColour);
    MMU::Hooks& hooks = memory.megaII->hooks;
    hooks.keyboardRead = [this] { return memory.adb.keyLatch; };
    hooks.keyboardStrobe = [this] {
      memory.adb.keyLatch &= 0x7F;
      if (!memory.adb.keyQueue.empty()) memory.adb.keyQueue.pop_front();
    };
    hooks.anyKeyDown = [this] { return memory.adb.anyKeyDown; };
    hooks.currentCycle = [this] { return memory.cycles; };
    hooks.videoSwitchChanged = [this] { video.onVideoSwitchChanged(); };
    video.currentCycle = [this] { return memory.cycles; };

    // The plain pointer is taken before the move, which leaves disk empty.
    auto disk = std::make_unique<IWM>();
    iwm = disk.get();
    iwm->setCycleCallback([this] { return memory.cycles; });
    memory.megaII->insertCard(6, std::move(disk));
    memory.diskRegisterChanged = [this](uint8_t value) { iwm->setDiskRegister(value); };
    memory.slotMotorOn = [this](int slot) { return slot == 6 && iwm->isFiveInchMotorOn(); };
  }

  void powerOn(const uint8_t* systemRom, size_t romSize, const uint8_t* charRom = nullptr, size_t charSize = 0) {
    memory.loadROM(systemRom, romSize);
    if (charRom) memory.megaII->loadROM(nullptr, 0, charRom, charSize);
    memory.reset();
    frameStart = 0;
    nextScanLine = 0;
    lastCycle = 0;
    frames = 0;
    iigsVideo.linesDrawn = 0;
    video.beginNewFrame(0);
    cpu.reset();
  }

  // One instruction and what follows from it; returns its processor cycles.
  int step() {
    cpu.executeInstruction();
    const int processorCycles = cpu.cycles;
    iwm->update(processorCycles);
    const uint64_t slow = memory.slowAccesses;
    // Cleared so that the next instruction is charged for its own slow accesses alone.
    memory.slowAccesses = 0;
    double fast = processorCycles > static_cast<int64_t>(slow) ? static_cast<double>(processorCycles - slow) : 0.0;
    // Speed and bank are read after the instruction, so a jump into bank $F0 or above is already
    // charged without the refresh factor. At 1,023/2,800 and a factor of 1.1, four fast cycles in
    // bank $00 make about 1.6076: one is added and 0.6076 carried on.
    if (memory.isFastSpeed()) {
      fast *= IIgsMemory::FAST_CYCLE_RATIO * (cpu.pbr <= 0xEF ? IIgsMemory::REFRESH_FACTOR : 1.0);
    }
    fast += memory.cycleFraction;
    const double whole = std::floor(fast);
    memory.cycles += static_cast<uint64_t>(whole);
    memory.cycleFraction = fast - whole;
    const uint32_t elapsed = static_cast<uint32_t>(memory.cycles) - static_cast<uint32_t>(lastCycle);
    lastCycle = memory.cycles;
    // Two fast cycles come to about 0.8, so the clock may not have moved; the fraction waits for a
    // later step.
    if (elapsed == 0) return processorCycles;

    memory.tickClocks();
    memory.sound.advance(elapsed);
    memory.scc.advance(elapsed);
    video.renderUpToCycle(memory.cycles);
    const uint64_t sinceFrame = elapsedCycles(memory.cycles, frameStart);
    const int line = static_cast<int>(std::min<uint64_t>(sinceFrame / IIgsMemory::CYCLES_PER_LINE, 262));
    if (memory.newVideo & 0x80) {
      const int reached = std::min(line, IIgsVideo::SUPER_HIRES_LINES);
      for (int l = nextScanLine; l < reached; ++l) {
        if (memory.peek(0xE19D00u + static_cast<uint32_t>(l)) & 0x40) memory.scanLinePending = true;
      }
      nextScanLine = std::max(nextScanLine, reached);
    } else {
      // One step without super hi-res gives up the scan-line interrupts for the rest of the frame.
      nextScanLine = IIgsVideo::SUPER_HIRES_LINES;
    }
    iigsVideo.drawLinesTo(line);
    if (sinceFrame >= IIgsMemory::CYCLES_PER_FRAME) {
      // Advancing by a whole frame, not to the present cycle, counts the last instruction's
      // overrun in the next frame.
      frameStart += IIgsMemory::CYCLES_PER_FRAME;
      nextScanLine = 0;
      video.renderFrame();
      iigsVideo.finishFrame();
      video.beginNewFrame(frameStart);
      memory.vblPending = true;
      ++frames;
    }
    return processorCycles;
  }

  // May overshoot by part of the last instruction. Once the processor has stopped, the clock jumps
  // to the target with no device served.
  void runCycles(uint64_t count) {
    const uint64_t target = memory.cycles + count;
    while (memory.cycles < target) {
      if (cpu.stopped) {
        memory.cycles = target;
        break;
      }
      step();
    }
  }

  // Declared first because the members below are built on it.
  IIgsMemory memory;
  CPU65816 cpu;
  Video video;
  IIgsVideo iigsVideo;
  IWM* iwm = nullptr;  // owned by the Mega II's slot 6
  uint64_t frameStart = 0;
  int nextScanLine = 0;
  uint64_t lastCycle = 0;
  uint64_t frames = 0;
};

}  // namespace k7m::iigs::test
