#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/screen/no_signal.h"
#include "app/screen/screen_feed.h"
#include "core/machine_profile.h"

namespace k7m::native {
namespace {

// Records what reaches the renderer.
class RecordingRenderer : public ScreenRenderer {
 public:
  void upload(const uint8_t* rgba, int width, int height) override {
    uploads.emplace_back(rgba, rgba + static_cast<size_t>(width) * height * 4);
    sizes.emplace_back(width, height);
  }
  void setParams(const CrtParams&) override {}
  void* render(int, int, float) override { return nullptr; }
  void clearPersistence() override { ++clears; }
  std::string error() const override { return {}; }
  bool readPixels(std::vector<uint8_t>&, int&, int&) override { return false; }

  std::vector<std::vector<uint8_t>> uploads;
  std::vector<std::pair<int, int>> sizes;
  int clears = 0;
};

TEST(ScreenFeed, NoSignalOncePerPowerOffAndModelChange) {
  RecordingRenderer r;
  ScreenFeed feed;
  std::vector<uint8_t> machinePicture(560 * 384 * 4, 0x55);
  ScreenFeed::Frame frame{machinePicture.data(), 560, 384};

  // Off from the start: the model's no-signal picture, once; frames taken now are dropped.
  feed.update(r, false, &frame, &APPLE_IIE_PROFILE);
  feed.update(r, false, &frame, &APPLE_IIE_PROFILE);
  ASSERT_EQ(r.uploads.size(), 1u);
  EXPECT_EQ(r.uploads[0], buildNoSignalFrame(560, 384, "IIE ENHANCED"));
  EXPECT_EQ(r.clears, 0);

  // Powered: persistence wiped once, each taken picture shown, nothing when none waited.
  feed.update(r, true, &frame, &APPLE_IIE_PROFILE);
  feed.update(r, true, nullptr, &APPLE_IIE_PROFILE);
  EXPECT_EQ(r.clears, 1);
  ASSERT_EQ(r.uploads.size(), 2u);
  EXPECT_EQ(r.uploads[1], machinePicture);

  // Off again: the no-signal picture returns.
  feed.update(r, false, &frame, &APPLE_IIE_PROFILE);
  EXPECT_EQ(r.clears, 2);
  ASSERT_EQ(r.uploads.size(), 3u);
  EXPECT_EQ(r.uploads[2], r.uploads[0]);

  // Another model while off: its own size and name.
  feed.noSignalDue();
  feed.update(r, false, nullptr, &APPLE_IIGS_PROFILE);
  ASSERT_EQ(r.uploads.size(), 4u);
  EXPECT_EQ(r.sizes[3], std::make_pair(736, 448));
  EXPECT_EQ(r.uploads[3], buildNoSignalFrame(736, 448, "IIGS"));
}

TEST(ScreenFeed, WaitsForAProfileBeforeDrawingNoSignal) {
  RecordingRenderer r;
  ScreenFeed feed;
  feed.update(r, false, nullptr, nullptr);
  EXPECT_TRUE(r.uploads.empty());
  EXPECT_TRUE(feed.showNoSignal);
  feed.update(r, false, nullptr, &APPLE_II_PLUS_PROFILE);
  ASSERT_EQ(r.uploads.size(), 1u);
  EXPECT_EQ(r.uploads[0], buildNoSignalFrame(560, 384, "II PLUS"));
}

// What decides whether the interface must draw again: a picture the machine
// marks changed, the machine's first picture after the no-signal one (even
// when the machine saw no change of its own), a change of power, a no-signal
// picture still to show. A picture marked unchanged is not uploaded again.
TEST(ScreenFeed, TellsWhetherAnUpdateWouldChangeThePicture) {
  RecordingRenderer r;
  ScreenFeed feed;
  std::vector<uint8_t> picture(560 * 384 * 4, 0x20);
  const ScreenFeed::Frame same{picture.data(), 560, 384, false};
  const ScreenFeed::Frame changed{picture.data(), 560, 384, true};
  EXPECT_TRUE(feed.wouldChange(false, nullptr));  // the no-signal picture is due
  feed.update(r, false, nullptr, &APPLE_IIE_PROFILE);
  EXPECT_FALSE(feed.wouldChange(false, &changed));
  EXPECT_TRUE(feed.wouldChange(true, nullptr));  // power on
  feed.update(r, true, nullptr, &APPLE_IIE_PROFILE);
  EXPECT_TRUE(feed.wouldChange(true, &same));  // the first picture replaces the no-signal one
  feed.update(r, true, &same, &APPLE_IIE_PROFILE);
  ASSERT_EQ(r.uploads.size(), 2u);
  EXPECT_FALSE(feed.wouldChange(true, nullptr));
  EXPECT_FALSE(feed.wouldChange(true, &same));
  feed.update(r, true, &same, &APPLE_IIE_PROFILE);
  EXPECT_EQ(r.uploads.size(), 2u);  // nothing new to upload
  EXPECT_TRUE(feed.wouldChange(true, &changed));
  feed.update(r, true, &changed, &APPLE_IIE_PROFILE);
  EXPECT_EQ(r.uploads.size(), 3u);
  EXPECT_TRUE(feed.wouldChange(false, &same));  // power off
}

}  // namespace
}  // namespace k7m::native
