// ctest-labels: real
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/basic/basic_text.h"
#include "app/basic/basic_tokenizer.h"
#include "app/basic/basic_writer.h"
#include "core/machine/emulator.h"
#include "sample_programs.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t SECOND = 1023000;
constexpr std::uint16_t PROGRAM_START = 0x0801;
constexpr std::uint16_t APPLESOFT_PRGEND = 0xAF;

// A program that runs to its end on a machine with no disk and shows a
// known screen: it answers INPUT and GET from the keys typed after RUN, and
// goes through loops, subroutines, DATA, functions, strings, ONERR and the
// display statements that leave text on the screen.
constexpr const char* RUNNABLE_PROGRAM = R"(10 REM  TESSAN: A PROGRAM THAT RUNS
20 TEXT : HOME : NORMAL
30 DIM A(10),B$(3),C%(2,2)
40 FOR I = 1 TO 9 STEP 2: A(I) = I * I: NEXT I
50 PRINT "SQUARES ";A(1);",";A(3);",";A(9)
60 INPUT "NAME? ";N$
70 IF LEN (N$) > 4 THEN N$ = LEFT$ (N$,4)
80 PRINT "HELLO, ";N$;"!"
90 READ P,Q,S$: RESTORE : READ R
100 PRINT "DATA ";P + Q + R;" ";S$
110 DATA 1, 2 ,"A:B"
120 X = 2: ON X GOSUB 500,600
130 ON X GOTO 140,150
140 PRINT "WRONG": END
150 DEF FN F(X) = X * X + 2: PRINT "FN "; FN F(3)
160 S$ = STR$ (12) + CHR$ (65) + RIGHT$ ("ABC",1) + MID$ ("ABCD",2,2)
170 PRINT S$; TAB( 12); VAL ("3") + ASC ("A")
180 POKE 768,7: PRINT "PEEK "; PEEK (768)
190 C%(1,2) = - 5: PRINT "INT "; INT (2.5) + ABS (C%(1,2)) + SGN ( - 1)
200 IF NOT 0 AND (1 OR 0) THEN PRINT "LOGIC"
210 Y = 2 ^ 3 / 4 - 1: IF Y > = 1 AND Y < = 9 THEN PRINT "POWER ";Y
220 ONERR GOTO 300
230 Z = 1 / 0
240 GOTO 310
300 PRINT "ERROR "; PEEK (222): POKE 216,0
310 GET K$: PRINT "KEY ";K$
320 INVERSE : PRINT "INV";: NORMAL : PRINT
330 FOR J=1TO3:FORK=1TO2:PRINTJ*K;:NEXTK,J:PRINT
340 HTAB 5: PRINT "HTAB"
350 GOSUB 700: ? "BACK"
360 SPEED= 255: PRINT SQR (16);" "; LOG (1);" "; COS (0)
370 PRINT "END": END
500 PRINT "GOSUB 1": RETURN
600 PRINT "GOSUB 2": RETURN
700 PRINT "SUB": RETURN)";

class ApplesoftMachine : public ::testing::Test {
 protected:
  // An enhanced IIe with no disk: the boot ROM waits for a drive for ever,
  // so Ctrl-Reset takes it to BASIC's prompt.
  void SetUp() override {
    machine = std::make_unique<k7m::Emulator>(k7m::MachineId::AppleIIe, k7m::VideoStandard::NTSC);
    machine->init();
    if (!machine->hasSystemRom()) GTEST_SKIP() << "no system ROM for the enhanced IIe";
    machine->runUntil(SECOND);
    machine->warmReset();
    ASSERT_TRUE(runUntil([this] { return screen().find(']') != std::string::npos; }, 1.0)) << screen();
  }

  std::string screen() { return machine->readScreenText(0, 0, 23, 79); }

  // Runs in 1/60-second chunks until `done` holds or the time is up.
  template <typename Done>
  bool runUntil(Done done, double seconds) {
    std::vector<float> audio(800 * 2);
    const std::uint64_t limit = machine->currentCycle() + static_cast<std::uint64_t>(seconds * SECOND);
    while (machine->currentCycle() < limit) {
      machine->generateStereoAudioSamples(audio.data(), 800);
      if (done()) return true;
    }
    return false;
  }

  // Types every line of `text` (control characters in the {...} notation
  // typed as themselves) and waits until the last key has been taken and
  // BASIC has had time to store the last line.
  bool typeLines(const char* text) {
    const std::string keys = k7m::basic_text::decode(text);
    for (char c : keys) machine->pasteKey(c == '\n' ? 0x0D : static_cast<std::uint8_t>(c));
    machine->pasteKey(0x0D);
    if (!runUntil([this] { return machine->pasteQueueSize() == 0; }, 120.0)) return false;
    runUntil([] { return false; }, 0.5);
    return true;
  }

  std::uint16_t word(std::uint16_t address) const {
    return static_cast<std::uint16_t>(machine->peekMemory(address) | (machine->peekMemory(address + 1) << 8));
  }

  Bytes guestProgram() const {
    Bytes bytes;
    const std::uint16_t end = word(APPLESOFT_PRGEND);
    for (std::uint32_t a = PROGRAM_START; a < end && a < 0xC000; ++a) {
      bytes.push_back(machine->peekMemory(static_cast<std::uint16_t>(a)));
    }
    return bytes;
  }

  std::unique_ptr<k7m::Emulator> machine;
};

struct NamedProgram {
  const char* name;
  const char* text;
};

// Keeps CTest's names to the program's name, not its text.
void PrintTo(const NamedProgram& p, std::ostream* out) { *out << p.name; }

class TypedProgram : public ApplesoftMachine, public ::testing::WithParamInterface<NamedProgram> {};

// Byte for byte, what the ROM's own tokenizer stores for typed lines is what
// ours builds from the same text. Each program goes into a machine fresh from
// its reset: a typed NEW leaves one stray byte before the variables (the ROM
// adds the carry it was left with), which no tokenizer should copy.
TEST_P(TypedProgram, GivesTheTokenizersImage) {
  const char* program = GetParam().text;
  ASSERT_TRUE(typeLines(program));
  const k7m::BasicProgramImage image = k7m::tokenizeBasicProgram(program, PROGRAM_START);
  ASSERT_EQ(word(k7m::ApplesoftDebugger::TXTTAB), PROGRAM_START);
  EXPECT_EQ(word(APPLESOFT_PRGEND), PROGRAM_START + image.bytes.size());
  EXPECT_EQ(guestProgram(), image.bytes) << screen();
}

INSTANTIATE_TEST_SUITE_P(Programs, TypedProgram,
                         ::testing::Values(NamedProgram{"Runnable", RUNNABLE_PROGRAM},
                                           NamedProgram{"AllStatements", tessan::test::ALL_STATEMENTS_PROGRAM}),
                         [](const ::testing::TestParamInfo<NamedProgram>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(ApplesoftMachine, WrittenProgramRunsAndShowsItsOutput) {
  const k7m::BasicWriteResult result = k7m::writeBasicProgram(
      RUNNABLE_PROGRAM, [this](std::uint16_t a) { return machine->peekMemory(a); },
      [this](std::uint16_t a, std::uint8_t v) { machine->writeMemory(a, v); });
  ASSERT_EQ(result.status, k7m::BasicWriteResult::WRITTEN);
  EXPECT_EQ(word(APPLESOFT_PRGEND), PROGRAM_START + result.bytes);

  // INPUT takes a name longer than the program keeps; GET takes one key.
  machine->pasteText("RUN\rTESSAN\rY");
  ASSERT_TRUE(runUntil([this] { return screen().find("\nEND\n\n]") != std::string::npos; }, 30.0)) << screen();
  const std::string expected =
      "SQUARES 1,9,81\n"
      "NAME? TESSAN\n"
      "HELLO, TESS!\n"
      "DATA 4 A:B\n"
      "GOSUB 2\n"
      "FN 11\n"
      "12ACBC     68\n"
      "PEEK 7\n"
      "INT 6\n"
      "LOGIC\n"
      "POWER 1\n"
      "ERROR 133\n"
      "KEY Y\n"
      "INV\n"
      "122436\n"
      "    HTAB\n"
      "SUB\n"
      "BACK\n"
      "4 0 1\n"
      "END\n"
      "\n"
      "]";
  EXPECT_EQ(screen().substr(0, expected.size()), expected) << screen();
}

}  // namespace
