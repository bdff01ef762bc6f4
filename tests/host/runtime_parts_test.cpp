/*
 * Tests the parts that carry pictures and sound from the emulated machine to the host: the frame
 * queue, the drive click mixer, the audio ring's renderer and the posting of closures to the
 * machine. Each test drives its object directly on one thread, setting counters such as ringWrite
 * and trigger by hand where a producer would. Expected values depend on earlier calls in the same
 * test, so the order of the steps matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "host/drive_sounds.h"
#include "host/emulation.h"

namespace {

using k7m::host::MachineHost;
using k7m::native::DriveSounds;
using k7m::native::Emulation;
using k7m::native::FrameQueue;

TEST(FrameQueue, KeepsThreeAndHandsTheNewestWhenThreeWait) {
  FrameQueue queue;
  uint8_t pixels[4][8];
  for (int i = 0; i < 4; ++i) std::fill(std::begin(pixels[i]), std::end(pixels[i]), uint8_t(i + 1));
  EXPECT_TRUE(queue.push(pixels[0], 2, 1));
  EXPECT_TRUE(queue.push(pixels[1], 2, 1));
  EXPECT_TRUE(queue.push(pixels[2], 2, 1));
  // The queue is full at three, so the fourth push is refused and its pixels never appear.
  EXPECT_FALSE(queue.push(pixels[3], 2, 1));
  const FrameQueue::Frame* frame = queue.take();
  ASSERT_NE(frame, nullptr);
  // The third frame comes out and the two older ones are dropped with it, leaving nothing waiting.
  EXPECT_EQ(frame->pixels[0], 3);
  EXPECT_EQ(queue.waiting(), 0);
  EXPECT_EQ(queue.take(), nullptr);
  // With one or two waiting the oldest comes first.
  EXPECT_TRUE(queue.push(pixels[0], 2, 1));
  EXPECT_TRUE(queue.push(pixels[1], 2, 1));
  EXPECT_EQ(queue.take()->pixels[0], 1);
  EXPECT_EQ(queue.take()->pixels[0], 2);
}

// A frame skipped for a newer one hands its change on: the newest is marked
// changed when any frame it stands for was.
TEST(FrameQueue, ASkippedFramesChangeCountsAsTheNewests) {
  struct Case {
    bool first, second, third, expected;
  };
  for (const Case c : {Case{false, false, false, false}, Case{true, false, false, true},
                       Case{false, true, false, true}, Case{false, false, true, true}}) {
    FrameQueue queue;
    uint8_t pixels[8] = {};
    ASSERT_TRUE(queue.push(pixels, 2, 1, c.first));
    ASSERT_TRUE(queue.push(pixels, 2, 1, c.second));
    ASSERT_TRUE(queue.push(pixels, 2, 1, c.third));
    const FrameQueue::Frame* frame = queue.take();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->changed, c.expected) << c.first << c.second << c.third;
  }
  // Taken one by one, each keeps its own mark.
  FrameQueue queue;
  uint8_t pixels[8] = {};
  ASSERT_TRUE(queue.push(pixels, 2, 1, true));
  ASSERT_TRUE(queue.push(pixels, 2, 1, false));
  EXPECT_TRUE(queue.take()->changed);
  EXPECT_FALSE(queue.take()->changed);
}

TEST(DriveSounds, TheClickIsFixedAndRestartsOnEachTrigger) {
  DriveSounds sounds(48000.0);
  // 1200 samples at 48000 Hz make a click of 25 ms, longer than the 480 frames mixed per call
  // below.
  ASSERT_EQ(sounds.click.size(), 1200u);
  EXPECT_EQ(DriveSounds(48000.0).click, sounds.click) << "the click is seeded";
  float peak = 0;
  for (float s : sounds.click) peak = std::max(peak, std::fabs(s));
  EXPECT_GT(peak, 0.05f);
  EXPECT_LT(peak, 1.0f);

  std::vector<float> out(2 * 480, 0.0f);
  sounds.mix(out.data(), 480, 1.0f);
  EXPECT_EQ(std::count(out.begin(), out.end(), 0.0f), long(out.size())) << "no trigger, no click";
  sounds.trigger.fetch_add(1);
  sounds.mix(out.data(), 480, 1.0f);
  // The output is interleaved stereo, so frame 10 lies at indexes 20 and 21, and both channels get
  // the same click sample.
  EXPECT_EQ(out[2 * 10], sounds.click[10]);
  EXPECT_EQ(out[2 * 10 + 1], sounds.click[10]);
  // A second trigger mid-click restarts it from the start.
  sounds.trigger.fetch_add(1);
  std::fill(out.begin(), out.end(), 0.0f);
  sounds.mix(out.data(), 480, 0.5f);
  // Without the restart, frame 10 would carry click sample 490, since the first mix already played
  // 480.
  EXPECT_FLOAT_EQ(out[2 * 10], 0.5f * sounds.click[10]);
  EXPECT_TRUE(sounds.playing);
  // Disabled: a trigger silences the click at once.
  sounds.enabled = false;
  sounds.trigger.fetch_add(1);
  std::fill(out.begin(), out.end(), 0.0f);
  sounds.mix(out.data(), 480, 1.0f);
  EXPECT_FALSE(sounds.playing);
  EXPECT_EQ(std::count(out.begin(), out.end(), 0.0f), long(out.size()));
}

TEST(EmulationRender, DrainsTheRingScalesByTheGainAndDropsStaleSound) {
  Emulation emulation;
  emulation.driveSounds.enabled = false;
  // The ring holds two samples per frame, while ringWrite and ringRead count frames.
  for (size_t i = 0; i < 1000 * 2; ++i) emulation.ring[i] = 0.5f;
  emulation.ringWrite.store(1000);
  emulation.setVolume(1.5f);
  // Volume is capped at 1.0, so 1.5 leaves the samples unscaled.
  EXPECT_EQ(emulation.gain.load(), 1.0f);
  // The -1 fill makes any sample that render fails to write stand out from both sound and silence.
  std::vector<float> out(2 * 600, -1.0f);
  emulation.render(out.data(), 600);
  EXPECT_EQ(out[0], 0.5f);
  EXPECT_EQ(emulation.ringRead.load(), 600u);
  // Underrun: what the ring lacks is silence.
  emulation.render(out.data(), 600);
  // The first call took 600 of 1000 frames, so this one has 400 left: frame 399 is the last with
  // sound, and ringRead stops at 1000, not 1200.
  EXPECT_EQ(out[2 * 399], 0.5f);
  EXPECT_EQ(out[2 * 400], 0.0f);
  EXPECT_EQ(emulation.ringRead.load(), 1000u);

  // Muted, the sound and the drive clicks are silent whatever the volume.
  emulation.driveSounds.enabled = true;
  emulation.driveSounds.trigger.fetch_add(1);
  emulation.ringWrite.store(1600);
  emulation.setMuted(true);
  emulation.setVolume(0.8f);
  // Setting a volume while muted must not bring the sound back.
  EXPECT_EQ(emulation.gain.load(), 0.0f);
  emulation.render(out.data(), 600);
  EXPECT_EQ(std::count(out.begin(), out.end(), 0.0f), long(out.size()));

  // A resync drops everything queued.
  emulation.ringWrite.store(5000);
  emulation.resync.store(true);
  emulation.render(out.data(), 100);
  // The read position jumps to the write position instead of advancing by the 100 frames asked
  // for, and the request is cleared once served.
  EXPECT_EQ(emulation.ringRead.load(), 5000u);
  EXPECT_FALSE(emulation.resync.load());
}

TEST(EmulationPosting, ClosuresRunInOrderAndOnesPostedWhileRunningWaitForTheNextBatch) {
  Emulation emulation;
  std::vector<int> order;
  emulation.post([&](MachineHost&) { order.push_back(1); });
  emulation.post([&](MachineHost&) {
    order.push_back(2);
    emulation.post([&](MachineHost&) { order.push_back(3); });
  });
  // withMachine runs the waiting closures before its own and returns that closure's result, so it
  // sees two entries. The third was posted mid-batch and stays queued even after this call
  // returns.
  const int result = emulation.withMachine([&](MachineHost& host) {
    EXPECT_FALSE(host.hasMachine());
    return int(order.size());
  });
  EXPECT_EQ(result, 2);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  // An empty closure is enough to run what is still queued.
  emulation.withMachine([](MachineHost&) {});
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

}  // namespace
