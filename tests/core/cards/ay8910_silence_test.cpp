// A chip whose recent mixer values are all zero skips the resampler: these
// cases check the samples against the resampler itself as a note dies away.
#include <bit>
#include <cstdint>

#include <gtest/gtest.h>

#include "core/cards/ay8910.h"
#include "core/cards/resampler.h"

namespace {

using k7m::AY8910;

void setReg(AY8910& ay, uint8_t reg, uint8_t value) {
    ay.setRegisterAddress(reg);
    ay.writeRegister(value);
}

TEST(AY8910Silence, TheTailRingsUntilTheRingIsZeroThenGivesPlusZero) {
    for (double phase : {0.0, 0.37, 0.99}) {
        SCOPED_TRACE(phase);
        AY8910 ay;
        setReg(ay, 7, 0x3F);
        setReg(ay, 8, 15);
        for (int i = 0; i < 80; ++i) ay.tick();
        const float level = ay.computeMixerOutput();
        ASSERT_GT(level, 0.0f);
        setReg(ay, 8, 0);
        ay.advance(phase);
        for (int silent = 0; silent <= 70; ++silent) {
            // The ring as the chip holds it, newest value last before slot 0.
            float ring[AY8910::HISTORY_SIZE];
            for (int k = 0; k < AY8910::HISTORY_SIZE; ++k) ring[(-1 - k) & 63] = k < silent ? 0.0f : level;
            const float expected = k7m::resampleHistory(ring, 0, ay.getTickPhase());
            const float got = ay.sampleNow();
            ASSERT_EQ(std::bit_cast<uint32_t>(got), std::bit_cast<uint32_t>(expected)) << silent;
            EXPECT_EQ(ay.historyIsSilent(), silent >= AY8910::HISTORY_SIZE) << silent;
            if (silent < AY8910::HISTORY_SIZE) {
                EXPECT_NE(got, 0.0f) << silent;
            }
            ay.tick();
        }
        // A new note ends the shortcut at once.
        setReg(ay, 8, 15);
        ay.tick();
        EXPECT_FALSE(ay.historyIsSilent());
        ay.tick();  // the newest value meets a zero tap at phase 0
        EXPECT_NE(ay.sampleNow(), 0.0f);
    }
}

}  // namespace
