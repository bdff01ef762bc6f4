// ctest-labels: real
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/cpu6502.h"
#include "core/machine_profile.h"
#include "core/mmu.h"
#include "support/testdata.h"

namespace {

using k7m::CPU6502;
using k7m::MachineProfile;
using k7m::MMU;

// A bare machine: the processor on the memory manager, nothing in the slots,
// no key ever pressed. The text page is read straight from main RAM.
struct BareMachine {
    MMU mmu;
    CPU6502 cpu;

    explicit BareMachine(const MachineProfile& profile)
        : mmu(profile),
          cpu([this](uint16_t a) { return mmu.read(a); },
              [this](uint16_t a, uint8_t v) { mmu.write(a, v); }, profile.cpuVariant) {
        mmu.hooks.currentCycle = [this] {
            return cpu.totalCycles + static_cast<uint64_t>(std::max(cpu.pendingCycles - 1, 0));
        };
        mmu.hooks.keyboardRead = [] { return uint8_t{0}; };
    }

    void run(uint64_t cycles) {
        const uint64_t end = cpu.totalCycles + cycles;
        while (cpu.totalCycles < end) cpu.executeInstruction();
    }

    std::string textRow(int row) const {
        std::string line;
        const uint16_t base = static_cast<uint16_t>(0x400 + (row & 7) * 0x80 + (row >> 3) * 0x28);
        for (int col = 0; col < 40; ++col) {
            const uint8_t c = mmu.readRAM(static_cast<uint16_t>(base + col), false) & 0x7F;
            line.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : (c < 0x20 ? static_cast<char>(c + 0x40) : ' '));
        }
        return line;
    }

    bool hasPromptRow() const {
        for (int row = 0; row < 24; ++row) {
            if (textRow(row)[0] == ']') return true;
        }
        return false;
    }
};

void bootAndCheck(const MachineProfile& profile, const char* romFile, const char* banner) {
    const auto path = tessan::test::romPath(romFile);
    const auto rom = tessan::test::readBytes(path);
    ASSERT_TRUE(rom.has_value()) << path;

    BareMachine machine(profile);
    machine.mmu.loadROM(rom->data(), rom->size(), nullptr, 0);
    machine.cpu.reset();
    machine.run(3'000'000);

    std::string screen;
    for (int row = 0; row < 24; ++row) screen += machine.textRow(row) + "\n";
    if (std::getenv("MMU_SHOW_SCREEN")) std::printf("%s", screen.c_str());
    EXPECT_NE(machine.textRow(0).find(banner), std::string::npos) << screen;
    EXPECT_TRUE(machine.hasPromptRow()) << screen;
}

TEST(MmuRomBoot, EnhancedIIeReachesApplesoftPrompt) {
    TESSAN_REQUIRE_FILE(tessan::test::romPath("apple2e-enhanced.rom"));
    bootAndCheck(k7m::APPLE_IIE_PROFILE, "apple2e-enhanced.rom", "Apple //e");
}

TEST(MmuRomBoot, IIPlusReachesApplesoftPrompt) {
    TESSAN_REQUIRE_FILE(tessan::test::romPath("apple2plus.rom"));
    bootAndCheck(k7m::APPLE_II_PLUS_PROFILE, "apple2plus.rom", "APPLE ][");
}

}  // namespace
