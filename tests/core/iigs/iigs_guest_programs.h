#pragma once

// Small 65816 programs of our own that keep the IIgs's sound hardware
// interrupting, put in a system ROM of two banks in place of the real one.

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/iigs/iigs_memory.h"

namespace k7m::iigs::test {

// A program put together by hand at its origin; relative branches name a
// label, resolved once all are known.
class Code {
 public:
  explicit Code(uint16_t origin) : origin_(origin) {}
  Code& op(std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) bytes_.push_back(b);
    return *this;
  }
  Code& label(const std::string& name) {
    labels_[name] = static_cast<uint16_t>(origin_ + bytes_.size());
    return *this;
  }
  Code& branch(uint8_t opcode, const std::string& to) {
    bytes_.push_back(opcode);
    branches_.emplace_back(bytes_.size(), to);
    bytes_.push_back(0);
    return *this;
  }
  uint16_t origin() const { return origin_; }
  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> out = bytes_;
    for (const auto& [at, to] : branches_) {
      const int offset = labels_.at(to) - (origin_ + static_cast<int>(at) + 1);
      out[at] = static_cast<uint8_t>(offset);
    }
    return out;
  }

 private:
  uint16_t origin_;
  std::vector<uint8_t> bytes_;
  std::map<std::string, uint16_t> labels_;
  std::vector<std::pair<size_t, std::string>> branches_;
};

// Banks $FE-$FF with the program started at reset and the interrupt handler
// (both in bank $FF, seen in bank $00), and any data tables.
inline std::vector<uint8_t> romRunning(const Code& main, const Code& handler,
                                const std::vector<std::pair<uint16_t, std::vector<uint8_t>>>& data = {}) {
  std::vector<uint8_t> rom(2 * IIgsMemory::BANK_SIZE, 0xEA);
  auto place = [&rom](uint16_t address, const std::vector<uint8_t>& bytes) {
    std::copy(bytes.begin(), bytes.end(), rom.begin() + static_cast<std::ptrdiff_t>(IIgsMemory::BANK_SIZE + address));
  };
  place(main.origin(), main.bytes());
  place(handler.origin(), handler.bytes());
  for (const auto& [address, bytes] : data) place(address, bytes);
  auto vector = [&place](uint16_t at, uint16_t to) {
    place(at, {static_cast<uint8_t>(to), static_cast<uint8_t>(to >> 8)});
  };
  for (uint16_t at : {0xFFEE, 0xFFFA, 0xFFFE}) vector(at, handler.origin());
  vector(0xFFFC, main.origin());
  return rom;
}

// The sound chip playing for an interrupt-driven program: a wave loaded
// through the GLU, eight oscillators (free-running, one-shot ending on a
// zero sample, a swapping pair, one restarted by its syncing partner, a
// larger table at another resolution, one without interrupts), a handler
// that takes each oscillator's interrupt from the chip and starts the
// one-shots again (by the control value at $0320 + its number), and a main
// loop that retunes oscillator 0 now and then.
inline std::vector<uint8_t> soundProgram() {
  Code main(0xF000);
  main.op({0x78})                                    // SEI
      .op({0xA9, 0x0A, 0x8D, 0x21, 0x03})            // LDA #$0A; STA $0321: the one-shot starts again
      .op({0xA9, 0x08, 0x8D, 0x27, 0x03})            // LDA #$08; STA $0327: so does the one ending on a zero
      .op({0xA9, 0x60, 0x8D, 0x3C, 0xC0})            // LDA #$60; STA $C03C: sound RAM, incrementing
      .op({0x9C, 0x3E, 0xC0, 0x9C, 0x3F, 0xC0})      // STZ $C03E; STZ $C03F
      .op({0xA2, 0x00})                              // LDX #0
      .label("page0")                                // page 0: X | 1
      .op({0x8A, 0x09, 0x01, 0x8D, 0x3D, 0xC0, 0xE8})  // TXA; ORA #1; STA $C03D; INX
      .branch(0xD0, "page0")                         // BNE
      .label("page1")                                // page 1: the same with a zero at $80
      .op({0x8A, 0x09, 0x01, 0xE0, 0x80})            // TXA; ORA #1; CPX #$80
      .branch(0xD0, "keep")                          // BNE
      .op({0xA9, 0x00})                              // LDA #0
      .label("keep")
      .op({0x8D, 0x3D, 0xC0, 0xE8})                  // STA $C03D; INX
      .branch(0xD0, "page1")                         // BNE
      .op({0x9C, 0x3C, 0xC0, 0xA2, 0x00})            // STZ $C03C: the registers; LDX #0
      .label("regs")
      .op({0xBD, 0x00, 0xF3, 0xC9, 0xFF})            // LDA $F300,X; CMP #$FF
      .branch(0xF0, "go")                            // BEQ
      .op({0x8D, 0x3E, 0xC0, 0xBD, 0x01, 0xF3})      // STA $C03E; LDA $F301,X
      .op({0x8D, 0x3D, 0xC0, 0xE8, 0xE8})            // STA $C03D; INX; INX
      .branch(0x80, "regs")                          // BRA
      .label("go")
      .op({0x58})                                    // CLI
      .label("loop")
      .op({0xE6, 0x10})                              // INC $10
      .branch(0xD0, "loop")                          // BNE
      .op({0xE6, 0x11, 0x78, 0x9C, 0x3C, 0xC0})      // INC $11; SEI; STZ $C03C
      .op({0xA9, 0x00, 0x8D, 0x3E, 0xC0})            // LDA #0; STA $C03E: oscillator 0's frequency
      .op({0xA5, 0x11, 0x09, 0x80, 0x8D, 0x3D, 0xC0})  // LDA $11; ORA #$80; STA $C03D
      .op({0x58})                                    // CLI
      .branch(0x80, "loop");                         // BRA
  Code handler(0xF400);
  handler.op({0x48, 0xDA, 0x9C, 0x3C, 0xC0})         // PHA; PHX; STZ $C03C
      .op({0xA9, 0xE0, 0x8D, 0x3E, 0xC0, 0xAD, 0x3D, 0xC0})  // the interrupt register into the GLU's latch
      .op({0xA9, 0xE1, 0x8D, 0x3E, 0xC0, 0xAD, 0x3D, 0xC0})  // and out of it
      .op({0x29, 0x3E, 0x4A, 0xAA, 0xFE, 0x00, 0x03})  // AND #$3E; LSR; TAX; INC $0300,X
      .op({0xBD, 0x20, 0x03})                        // LDA $0320,X: how to start it again
      .branch(0xF0, "out")                           // BEQ
      .op({0x48, 0x8A, 0x09, 0xA0, 0x8D, 0x3E, 0xC0})  // PHA; TXA; ORA #$A0; STA $C03E
      .op({0x68, 0x8D, 0x3D, 0xC0})                  // PLA; STA $C03D
      .label("out")
      .op({0xE6, 0x12, 0xFA, 0x68, 0x40});           // INC $12; PLX; PLA; RTI
  // Register, value; frequency, volume, table, size and resolution, then
  // the control register that starts the oscillator.
  const std::vector<uint8_t> registers = {
      0xE1, 0x0E,                                                                    // eight oscillators
      0x00, 0x00, 0x20, 0x02, 0x40, 0x80, 0x80, 0x00, 0xC0, 0x00, 0xA0, 0x08,  // free-running
      0x01, 0x50, 0x21, 0x01, 0x41, 0x80, 0x81, 0x01, 0xC1, 0x00, 0xA1, 0x0A,  // one-shot, page 1
      0x02, 0x00, 0x22, 0x03, 0x42, 0x60, 0x82, 0x00, 0xC2, 0x01, 0xA2, 0x0E,  // swap, running
      0x03, 0x80, 0x23, 0x03, 0x43, 0x60, 0x83, 0x00, 0xC3, 0x00, 0xA3, 0x0F,  // swap, halted
      0x04, 0x10, 0x24, 0x01, 0x44, 0x40, 0x84, 0x00, 0xC4, 0x00, 0xA4, 0x04,  // sync, no interrupt
      0x05, 0x80, 0x25, 0x01, 0x45, 0x40, 0x85, 0x00, 0xC5, 0x00, 0xA5, 0x08,  // restarted by 4
      0x06, 0x00, 0x26, 0x08, 0x46, 0x30, 0x86, 0x00, 0xC6, 0x00, 0xA6, 0x00,  // no interrupt
      0x07, 0x00, 0x27, 0x04, 0x47, 0x50, 0x87, 0x00, 0xC7, 0x0B, 0xA7, 0x08,  // 512 bytes, ends on the zero
      0xFF};
  return romRunning(main, handler, {{0xF300, registers}});
}

// Timers of both 6522s on a Mockingboard in slot 4 set going by the
// program: timer 1 of the first free-running, timer 2 of the second as a
// one-shot the handler starts again, and the second's timer 1 loaded by the
// main loop with a latch of 0-7 (due within the next instructions), every
// fourth time with interrupts masked until after it has run out.
inline std::vector<uint8_t> timerProgram() {
  Code main(0xF000);
  main.op({0x78})                                    // SEI
      .op({0xA9, 0x40, 0x8D, 0x0B, 0xC4})            // first ACR: timer 1 free-running
      .op({0xA9, 0x34, 0x8D, 0x04, 0xC4, 0xA9, 0x08, 0x8D, 0x05, 0xC4})  // its timer 1 = $0834
      .op({0xA9, 0xC0, 0x8D, 0x0E, 0xC4})            // first IER: timer 1
      .op({0xA9, 0xE0, 0x8D, 0x8E, 0xC4})            // second IER: timers 1 and 2
      .op({0xA9, 0x50, 0x8D, 0x88, 0xC4, 0xA9, 0x03, 0x8D, 0x89, 0xC4})  // its timer 2 = $0350
      .op({0x58})                                    // CLI
      .label("loop")
      .op({0xE6, 0x10})                              // INC $10
      .branch(0xD0, "loop")                          // BNE
      .op({0xE6, 0x11, 0xA5, 0x11, 0x29, 0x03})      // INC $11; LDA $11; AND #3
      .branch(0xD0, "open")                          // BNE
      .op({0x78})                                    // SEI
      .label("open")
      .op({0xA5, 0x11, 0x29, 0x07, 0x8D, 0x84, 0xC4, 0x9C, 0x85, 0xC4})  // second's timer 1 = $11 & 7
      .op({0xEA, 0xEA, 0xEA, 0x58})                  // NOP x3; CLI
      .branch(0x80, "loop");                         // BRA
  Code handler(0xF400);
  handler.op({0x48, 0xAD, 0x0D, 0xC4, 0x29, 0x40})   // PHA; LDA first IFR; AND #$40
      .branch(0xF0, "second")                        // BEQ
      .op({0xAD, 0x04, 0xC4, 0xE6, 0x20})            // LDA T1C-L: flag cleared; INC $20
      .label("second")
      .op({0xAD, 0x8D, 0xC4, 0x29, 0x20})            // LDA second IFR; AND #$20
      .branch(0xF0, "t1")                            // BEQ
      .op({0xE6, 0x21, 0xA5, 0x21, 0x8D, 0x88, 0xC4})  // INC $21; LDA $21; STA T2L
      .op({0xA9, 0x02, 0x8D, 0x89, 0xC4})            // LDA #2; STA T2H: again
      .label("t1")
      .op({0xAD, 0x8D, 0xC4, 0x29, 0x40})            // LDA second IFR; AND #$40
      .branch(0xF0, "out")                           // BEQ
      .op({0xAD, 0x84, 0xC4, 0xE6, 0x22})            // LDA T1C-L; INC $22
      .label("out")
      .op({0x68, 0x40});                             // PLA; RTI
  return romRunning(main, handler);
}

// The video interrupts at fast speed: super hi-res with every eighth line's
// control byte asking for the scan-line interrupt, the VBL, quarter-second
// and one-second interrupts, a handler that counts and clears each, and a
// main loop that changes the border and a palette entry, now and then reads
// the vertical counter (which clears a scan-line interrupt) with interrupts
// masked, and every sixty-fourth time turns super hi-res off, with
// interrupts masked, until just after the next frame has begun (which then
// raises no scan-line interrupt).
inline std::vector<uint8_t> videoProgram() {
  Code main(0xF000);
  main.op({0x78})                                    // SEI
      .op({0xA9, 0x80, 0x8D, 0x36, 0xC0})            // LDA #$80; STA $C036: fast
      .op({0xA9, 0xC1, 0x8D, 0x29, 0xC0})            // LDA #$C1; STA $C029: super hi-res
      .op({0xA2, 0x00})                              // LDX #0
      .label("lines")
      .op({0xA9, 0x40, 0x9F, 0x00, 0x9D, 0xE1})      // LDA #$40; STA $E19D00,X: the scan-line interrupt
      .op({0x8A, 0x18, 0x69, 0x08, 0xAA, 0xE0, 0xC8})  // TXA; CLC; ADC #8; TAX; CPX #200
      .branch(0x90, "lines")                         // BCC
      .op({0xA9, 0x06, 0x8D, 0x23, 0xC0})            // LDA #$06; STA $C023: scan-line and one-second
      .op({0xA9, 0x18, 0x8D, 0x41, 0xC0})            // LDA #$18; STA $C041: VBL and quarter-second
      .op({0x58})                                    // CLI
      .label("loop")
      .op({0xE6, 0x10})                              // INC $10
      .branch(0xD0, "loop")                          // BNE
      .op({0xE6, 0x11, 0xA5, 0x11, 0x29, 0x0F})      // INC $11; LDA $11; AND #$0F
      .op({0x8D, 0x34, 0xC0})                        // STA $C034: the border
      .op({0x8F, 0x00, 0x9E, 0xE1})                  // STA $E19E00: a palette entry
      .op({0x78, 0xA2, 0x40})                        // SEI; LDX #$40
      .label("masked")
      .op({0xCA})                                    // DEX
      .branch(0xD0, "masked")                        // BNE
      .op({0xAD, 0x2E, 0xC0, 0x58})                  // LDA $C02E; CLI
      .op({0xA5, 0x11, 0x29, 0x3F})                  // LDA $11; AND #63
      .branch(0xD0, "loop")                          // BNE
      .op({0x78, 0xA9, 0x41, 0x8D, 0x29, 0xC0})      // SEI; LDA #$41; STA $C029: off
      .label("leave")                                // until the next frame's first line
      .op({0xAD, 0x2E, 0xC0, 0xC9, 0x80})            // LDA $C02E; CMP #$80
      .branch(0xF0, "leave")                         // BEQ
      .label("reach")
      .op({0xAD, 0x2E, 0xC0, 0xC9, 0x80})            // LDA $C02E; CMP #$80
      .branch(0xD0, "reach")                         // BNE
      .op({0xEA})                                    // NOP
      .op({0xA9, 0xC1, 0x8D, 0x29, 0xC0, 0x58})      // LDA #$C1; STA $C029: on again; CLI
      .branch(0x80, "loop");                         // BRA
  Code handler(0xF400);
  handler.op({0x48, 0xAD, 0x23, 0xC0, 0x29, 0x20})   // PHA; LDA $C023; AND #$20
      .branch(0xF0, "second")                        // BEQ
      .op({0xE6, 0x20, 0xA9, 0x40, 0x8D, 0x32, 0xC0})  // INC $20; LDA #$40; STA $C032: scan-line cleared
      .label("second")
      .op({0xAD, 0x23, 0xC0, 0x29, 0x40})            // LDA $C023; AND #$40
      .branch(0xF0, "vbl")                           // BEQ
      .op({0xE6, 0x21, 0xA9, 0x20, 0x8D, 0x32, 0xC0})  // INC $21; LDA #$20; STA $C032: one-second cleared
      .label("vbl")
      .op({0xAD, 0x46, 0xC0, 0x29, 0x08})            // LDA $C046; AND #$08
      .branch(0xF0, "quarter")                       // BEQ
      .op({0xE6, 0x22})                              // INC $22
      .label("quarter")
      .op({0xAD, 0x46, 0xC0, 0x29, 0x10})            // LDA $C046; AND #$10
      .branch(0xF0, "out")                           // BEQ
      .op({0xE6, 0x23})                              // INC $23
      .label("out")
      .op({0x8D, 0x47, 0xC0, 0x68, 0x40});           // STA $C047: VBL and quarter-second cleared; PLA; RTI
  return romRunning(main, handler);
}

// The sound chip watched without interrupts: one free-running oscillator
// on a ramp, and a loop that reads its sample register through the GLU and
// folds what it reads into $14 and $15, so that the chip's exact time at
// each read shows.
inline std::vector<uint8_t> docPollingProgram() {
  Code main(0xF000);
  main.op({0x78})                                    // SEI
      .op({0xA9, 0x60, 0x8D, 0x3C, 0xC0})            // LDA #$60; STA $C03C: sound RAM, incrementing
      .op({0x9C, 0x3E, 0xC0, 0x9C, 0x3F, 0xC0})      // STZ $C03E; STZ $C03F
      .op({0xA2, 0x00})                              // LDX #0
      .label("ramp")
      .op({0x8A, 0x09, 0x01, 0x8D, 0x3D, 0xC0, 0xE8})  // TXA; ORA #1; STA $C03D; INX
      .branch(0xD0, "ramp")                          // BNE
      .op({0x9C, 0x3C, 0xC0, 0xA2, 0x00})            // STZ $C03C: the registers; LDX #0
      .label("regs")
      .op({0xBD, 0x00, 0xF3, 0xC9, 0xFF})            // LDA $F300,X; CMP #$FF
      .branch(0xF0, "go")                            // BEQ
      .op({0x8D, 0x3E, 0xC0, 0xBD, 0x01, 0xF3})      // STA $C03E; LDA $F301,X
      .op({0x8D, 0x3D, 0xC0, 0xE8, 0xE8})            // STA $C03D; INX; INX
      .branch(0x80, "regs")                          // BRA
      .label("go")
      .op({0xA9, 0x60, 0x8D, 0x3E, 0xC0})            // LDA #$60; STA $C03E: oscillator 0's sample
      .label("loop")
      .op({0xAD, 0x3D, 0xC0, 0x45, 0x14, 0x85, 0x14})  // LDA $C03D; EOR $14; STA $14
      .op({0xE6, 0x10, 0xA5, 0x10, 0x29, 0x03})      // INC $10; LDA $10; AND #3
      .branch(0xD0, "loop")                          // BNE
      .op({0xAD, 0x3D, 0xC0, 0x65, 0x15, 0x85, 0x15})  // LDA $C03D; ADC $15; STA $15
      .branch(0x80, "loop");                         // BRA
  Code handler(0xF400);
  handler.op({0x40});                                // RTI
  const std::vector<uint8_t> registers = {
      0xE1, 0x02,                                                              // two oscillators
      0x00, 0x37, 0x20, 0x01, 0x40, 0x80, 0x80, 0x00, 0xC0, 0x00, 0xA0, 0x00,  // free-running
      0xFF};
  return romRunning(main, handler, {{0xF300, registers}});
}

// The Mega II's RAM reached at fast speed, in native mode, with the VBL
// interrupt counted at $22: a loop that reads and writes banks $E0 and $E1
// (a byte at a time and sixteen bits at once), counts in fast RAM at $10 and
// $11, calls a routine it put in bank $E1, and reads the vertical counter.
inline std::vector<uint8_t> megaIIProgram() {
  Code main(0xF000);
  main.op({0x78, 0x18, 0xFB})                        // SEI; CLC; XCE: native
      .op({0xA9, 0x80, 0x8D, 0x36, 0xC0})            // LDA #$80; STA $C036: fast
      .op({0xA9, 0xAF, 0x8F, 0x00, 0x30, 0xE1})      // LDA #$AF; STA $E13000
      .op({0xA9, 0x00, 0x8F, 0x01, 0x30, 0xE1})      // LDA #$00; STA $E13001
      .op({0xA9, 0x20, 0x8F, 0x02, 0x30, 0xE1})      // LDA #$20; STA $E13002
      .op({0xA9, 0xE1, 0x8F, 0x03, 0x30, 0xE1})      // LDA #$E1; STA $E13003
      .op({0xA9, 0x6B, 0x8F, 0x04, 0x30, 0xE1})      // LDA #$6B; STA $E13004: LDA $E12000; RTL
      .op({0xA9, 0x08, 0x8D, 0x41, 0xC0, 0x58})      // LDA #$08; STA $C041: VBL; CLI
      .op({0xA2, 0x00})                              // LDX #0
      .label("loop")
      .op({0xBF, 0x00, 0x20, 0xE1})                  // LDA $E12000,X
      .op({0x7F, 0x00, 0x04, 0xE0})                  // ADC $E00400,X
      .op({0x9F, 0x00, 0x20, 0xE1, 0xE8})            // STA $E12000,X; INX
      .op({0xE6, 0x10})                              // INC $10
      .branch(0xD0, "loop")                          // BNE
      .op({0xE6, 0x11, 0xC2, 0x20})                  // INC $11; REP #$20
      .op({0xAF, 0x00, 0x21, 0xE1, 0x1A})            // LDA $E12100; INC A
      .op({0x8F, 0x00, 0x21, 0xE1, 0xE2, 0x20})      // STA $E12100; SEP #$20
      .op({0x22, 0x00, 0x30, 0xE1})                  // JSL $E13000
      .op({0xAD, 0x2E, 0xC0, 0x9F, 0x00, 0x22, 0xE1})  // LDA $C02E; STA $E12200,X
      .branch(0x80, "loop");                         // BRA
  Code handler(0xF400);
  handler.op({0xE2, 0x20, 0x48, 0xE6, 0x22})         // SEP #$20; PHA; INC $22
      .op({0x8D, 0x47, 0xC0, 0x68, 0x40});           // STA $C047: VBL cleared; PLA; RTI
  return romRunning(main, handler);
}

}  // namespace k7m::iigs::test
