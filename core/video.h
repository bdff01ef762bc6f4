#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

#include "core/ntsc.h"

namespace k7m {

// Offset of text row 0-23 within a text page: the machine's three-way interleave.
constexpr uint16_t textRowOffset(int row) { return static_cast<uint16_t>((row & 7) * 0x80 + (row >> 3) * 0x28); }

struct MachineProfile;
struct SoftSwitches;

// What the picture reads of the machine: display memory, the character
// generator, the display switches and the model. The memory manager is one;
// the picture needs nothing else of it.
class VideoMemory {
 public:
  // The 64 KB of main or auxiliary RAM and the 8 KB character generator,
  // read only, at addresses that stay put for the memory's whole life (the
  // picture reads them for every byte it draws).
  virtual const uint8_t* displayRAM(bool aux) const = 0;
  virtual const uint8_t* characterROM() const = 0;
  virtual const SoftSwitches& switches() const = 0;
  virtual const MachineProfile& profile() const = 0;

 protected:
  ~VideoMemory() = default;
};

// The display switches that shape the picture, one byte each (0 or 1).
struct VideoSwitchState {
  uint8_t text = 0;
  uint8_t mixed = 0;
  uint8_t page2 = 0;
  uint8_t hires = 0;
  uint8_t col80 = 0;
  uint8_t altChar = 0;
  uint8_t store80 = 0;
  uint8_t an3 = 0;

  bool operator==(const VideoSwitchState& other) const;
  bool operator!=(const VideoSwitchState& other) const { return !(*this == other); }
};
static_assert(sizeof(VideoSwitchState) == 8);

enum class VideoColorMode : uint8_t {
  Monochrome = 0,
  IdealColor = 1,
  IdealColorSmoothed = 2,
  CompositeColor = 3,
  SolidColor = 4,
};

// The mode the display switches select, as getCurrentMode numbers it. The
// page viewer numbers its pages otherwise (VideoPage: hi-res is 4 there).
enum class VideoMode : uint8_t {
  Text40 = 0,
  Text80 = 1,
  LoRes = 2,
  HiRes = 3,
  DoubleLoRes = 4,
  DoubleHiRes = 5,
};

// A display page for the page viewer; not numbered as VideoMode.
enum class VideoPage : uint8_t {
  Text40 = 0,
  Text80 = 1,
  LoRes = 2,
  DoubleLoRes = 3,
  HiRes = 4,
  DoubleHiRes = 5,
};

// The beam-following picture of the 8-bit machines (and of the IIgs's Mega II
// side). Each of the 192 visible lines is rendered once the beam has passed
// it, with the display switches as they stood at each point of the line, so
// mode changes in the middle of a line or frame show as on the machine. A
// line is laid out as 560 dots and then decoded by one of the NTSC models.
class Video {
 public:
  static constexpr int FRAME_WIDTH = 560;
  static constexpr int FRAME_HEIGHT = 384;
  static constexpr int LINE_REPEAT = 2;
  static constexpr size_t FRAME_BYTES = static_cast<size_t>(FRAME_WIDTH) * FRAME_HEIGHT * 4;
  static constexpr int MAX_CHANGES = 1024;

  explicit Video(const VideoMemory& memory);
  Video(const Video&) = delete;
  Video& operator=(const Video&) = delete;

  // The machine's current cycle; switch changes are logged against it.
  std::function<uint64_t()> currentCycle;

  // Set by the run loop for a frame it will not show: such a frame only
  // walks its change log.
  bool skipFrame = false;
  // Set while nothing looks at the lines as the beam passes them (the IIgs
  // showing super hi-res): a line then only walks the change log and is
  // noted, to be drawn by drawUnseenLines if it is wanted after all. The
  // owner draws them before the display memory or a setting they are drawn
  // from changes, or drops them. passUnseenUpToCycle takes the due lines so.
  bool linesUnseen = false;
  void passUnseenUpToCycle(uint64_t cycle);
  bool hasUnseenLines() const { return unseenEnd_ > unseenFirst_; }
  // The noted lines all lie in [firstUnseenLine, unseenLinesEnd).
  int firstUnseenLine() const { return unseenFirst_; }
  int unseenLinesEnd() const { return unseenEnd_; }
  // The noted lines from `first` on are drawn; all are forgotten.
  void drawUnseenLines(int first);
  void dropUnseenLines();

  bool greenMonochrome = false;
  // Glyphs from the character ROM's other set, where the model has one.
  bool alternateCharSet = false;

  // IIgs display options: text in the colours of its text colour register,
  // and double hi-res in monochrome.
  bool iigsTextColours = false;
  uint32_t iigsTextForeground = 0xFFFFFFFFu;
  uint32_t iigsTextBackground = 0xFF000000u;
  bool doubleHiResMono = false;
  // Set only by the IIgs: its video generator's 16 colours (ARGB, in
  // colour-number order), which the ideal and solid decodings show instead
  // of the NTSC palette, as its RGB output does.
  const uint32_t* rgbPalette = nullptr;

  void onVideoSwitchChanged();

  void beginNewFrame(uint64_t cycle);
  // Called after every instruction; between line ends it only compares.
  void renderUpToCycle(uint64_t cycle) {
    if (cycle >= renderDueCycle_) renderDueLines(cycle);
  }
  // Before this cycle renderUpToCycle has nothing to draw.
  uint64_t renderDueCycle() const { return renderDueCycle_; }
  const uint64_t& renderDue() const { return renderDueCycle_; }
  void renderFrame();
  void drawSkippedFrame();
  void forceRenderFrame();
  // Copies the back buffer whole to the front buffer.
  void publishFrame();
  // Moves on whenever a publish changed a line of the front buffer: a
  // picture with the same version as one seen before is that picture.
  uint64_t pictureVersion() const { return pictureVersion_; }

  // One whole display page, 560 x 192 RGBA pixels (430,080 bytes).
  void renderPage(VideoPage page, bool secondPage, VideoColorMode mode, uint8_t* out);

  void setColorMode(VideoColorMode mode);
  VideoColorMode colorMode() const { return colourMode_; }
  void setMonochrome(bool on);
  uint32_t getMonochromeColor(bool on) const;

  // A VideoMode value.
  int getCurrentMode() const;
  VideoSwitchState captureVideoState() const;
  bool isTextScanline(int line, const VideoSwitchState& state) const;

  // The glyph a screen code shows and whether its rows are complemented
  // (inverse, or flashing while the flash state is on).
  struct CharROMInfo {
    int glyph;
    bool complement;
  };

  void beginScanline();
  void endScanline(int line);

  // RGBA, 560 x 384, rows of 2,240 bytes. The back buffer is complete up to
  // the last line rendered; the front buffer holds the last published frame.
  const uint8_t* backBuffer() const { return back_.get(); }
  // Once the buffer is handed out for writing, lineDrawings() no longer
  // tells all its changes.
  uint8_t* backBuffer() {
    backBufferHandedOut_ = true;
    return back_.get();
  }
  // How many times the rows of a line of the back buffer were drawn: while
  // it stays the same, so do they. Nothing, after the buffer was handed out
  // for writing.
  std::optional<uint32_t> lineDrawings(int line) const {
    if (backBufferHandedOut_) return std::nullopt;
    return lineDrawings_[line];
  }
  const uint8_t* frontBuffer() const { return front_.get(); }

  int lastRenderedLine() const { return lastRenderedLine_; }
  int changeCount() const { return changeCount_; }
  bool colourFrame() const { return colourFrame_; }
  uint64_t frameStartCycle() const { return frameStartCycle_; }

 private:
  struct Change {
    int32_t offset;
    VideoSwitchState state;
  };

  struct WorkRows {
    uint8_t dots[ntsc::DOT_ROW_SIZE];
    // Emitters may reach four dots past the line's end; the spare entries
    // catch them so only the first 560 are ever decoded.
    ntsc::IdealKind kinds[ntsc::DOT_ROW_SIZE];
    uint8_t solid[ntsc::DOT_ROW_SIZE];
  };

  // Everything besides the work rows that decides how a line decodes.
  struct DecodeSettings {
    VideoColorMode mode = VideoColorMode::CompositeColor;
    bool colourFrame = false;
    bool textLine = false;
    bool doubleHiResLine = false;
    bool greenMonochrome = false;
    bool iigsTextColours = false;
    bool doubleHiResMono = false;
    uint32_t iigsTextForeground = 0;
    uint32_t iigsTextBackground = 0;

    bool operator==(const DecodeSettings&) const = default;
  };

  // Everything besides its bytes that a line drawn whole in one state is
  // laid out and decoded from: the switches, the glyph set, the flash phase,
  // the model and the decoding settings, packed to compare as four words.
  struct LineKey {
    VideoSwitchState state;
    uint32_t iigsTextForeground = 0;
    uint32_t iigsTextBackground = 0;
    uint16_t glyphSet = 0;
    uint8_t flash = 0;
    uint8_t columns = 0;
    uint8_t mode = 0;
    uint8_t colourFrame = 0;
    uint8_t textLine = 0;
    uint8_t doubleHiResLine = 0;
    uint8_t greenMonochrome = 0;
    uint8_t iigsTextColours = 0;
    uint8_t doubleHiResMono = 0;
    uint8_t unused[5] = {};

    bool operator==(const LineKey& other) const {
      uint64_t a[4];
      uint64_t b[4];
      std::memcpy(a, this, sizeof a);
      std::memcpy(b, &other, sizeof b);
      return ((a[0] ^ b[0]) | (a[1] ^ b[1]) | (a[2] ^ b[2]) | (a[3] ^ b[3])) == 0;
    }
  };
  static_assert(sizeof(LineKey) == 32);

  // A line drawn whole in one state: its key and the bytes it showed.
  struct LineSource {
    LineKey key;
    uint8_t main[40] = {};
    uint8_t aux[40] = {};
  };

  // What each back-buffer line was last decoded from: a line laid out the
  // same way again (a still screen) keeps its pixels without decoding, and
  // one drawn whole from the same source is not even laid out again.
  struct DecodedLine {
    bool valid = false;
    DecodeSettings settings;
    WorkRows rows;
    bool sourceKnown = false;
    // Whether the source's bytes hold a character that flashes (on a text
    // line without the alternate set), whatever the phase.
    bool flashing = false;
    LineSource source;
  };

  // The model's beam timing and glyph sets, read once per frame rather than
  // for every line.
  struct Geometry {
    int cyclesPerLine = 0;
    int hblankCycles = 0;
    int visibleLines = 0;
    int visibleColumns = 0;
    int firstMixedTextLine = 0;
    bool textKillsColourBurst = false;
    bool hasAltCharSet = false;
    uint16_t charSetOffset = 0;
    uint16_t altCharSetOffset = 0;
  };

  const MachineProfile& profile() const;
  void takeGeometry();
  bool textLineAt(int line, const VideoSwitchState& state) const {
    return state.text || (state.mixed && line >= geometry_.firstMixedTextLine);
  }
  void renderLineInOneState(int line);
  void redrawLineInOneState(int line, const uint8_t* mainBytes, const uint8_t* auxBytes, bool phaseShows);
  DecodeSettings decodeSettings() const;
  int visibleLines() const;
  int visibleColumns() const;
  void renderDueLines(uint64_t cycle);
  [[gnu::always_inline]] inline void renderScanlineWithChanges(int line);
  // The walk of renderScanlineWithChanges alone, the line noted as unseen.
  [[gnu::noinline]] void passScanlineUnseen(int line);
  void renderWholeLine(int line, const VideoSwitchState& state);
  [[gnu::always_inline]] inline void setLineProperties(int line, const VideoSwitchState& state);
  void renderScanlineSegment(int line, int firstColumn, int endColumn, const VideoSwitchState& state);
  void renderText40(int line, int first, int end, const VideoSwitchState& state);
  void renderText80(int line, int first, int end, const VideoSwitchState& state);
  void renderLoRes(int line, int first, int end, const VideoSwitchState& state);
  void renderDoubleLoRes(int line, int first, int end, const VideoSwitchState& state);
  void renderHiRes(int line, int first, int end, const VideoSwitchState& state);
  void renderDoubleHiRes(int line, int first, int end, const VideoSwitchState& state);
  uint16_t glyphSetBase() const {
    return (alternateCharSet && geometry_.hasAltCharSet) ? geometry_.altCharSetOffset : geometry_.charSetOffset;
  }
  // The part of a line's key that holds for every line drawn in one go
  // (the settings and the frame's colour), taken before the lines are.
  void takeKeySettings() {
    LineKey& key = keySettings_;
    key.iigsTextForeground = iigsTextForeground;
    key.iigsTextBackground = iigsTextBackground;
    key.glyphSet = glyphSetBase();
    key.columns = static_cast<uint8_t>(geometry_.visibleColumns);
    key.mode = static_cast<uint8_t>(colourMode_);
    key.colourFrame = colourFrame_ ? 1 : 0;
    key.greenMonochrome = greenMonochrome ? 1 : 0;
    key.iigsTextColours = iigsTextColours ? 1 : 0;
    key.doubleHiResMono = doubleHiResMono ? 1 : 0;
  }
  LineKey lineKey(const VideoSwitchState& state, bool flash) const {
    LineKey key = keySettings_;
    key.state = state;
    key.flash = flash ? 1 : 0;
    key.textLine = textLine_ ? 1 : 0;
    key.doubleHiResLine = doubleHiResLine_ ? 1 : 0;
    return key;
  }
  uint8_t glyphRowFrom(uint16_t setBase, uint8_t code, int row, bool altChar) const;
  void decodeLine(uint32_t* out) const;
  void writeLine(const uint32_t* colours, uint8_t* rgba) const;

  const VideoMemory& memory_;
  Geometry geometry_;
  const uint8_t* mainRAM_;
  const uint8_t* auxRAM_;
  const uint8_t* charROM_;
  uint8_t ram(uint16_t address, bool aux) const { return (aux ? auxRAM_ : mainRAM_)[address]; }
  std::unique_ptr<uint8_t[]> back_;
  std::unique_ptr<uint8_t[]> front_;
  WorkRows rows_{};
  std::unique_ptr<DecodedLine[]> decoded_;
  // Lines of the back buffer written since the last publish: the others
  // already match the front buffer.
  bool changedSincePublish_[FRAME_HEIGHT / LINE_REPEAT] = {};
  uint32_t lineDrawings_[FRAME_HEIGHT / LINE_REPEAT] = {};
  bool backBufferHandedOut_ = false;
  uint64_t pictureVersion_ = 0;

  int flashCounter_ = 0;
  bool flash_ = false;
  bool colourFrame_ = false;
  bool colourSeen_ = false;
  bool previousFrameSkipped_ = false;
  VideoColorMode colourMode_ = VideoColorMode::CompositeColor;
  VideoColorMode lastColourMode_ = VideoColorMode::CompositeColor;
  bool textLine_ = false;
  bool doubleHiResLine_ = false;

  uint64_t frameStartCycle_ = 0;
  VideoSwitchState frameStartState_{};
  Change changes_[MAX_CHANGES]{};
  int changeCount_ = 0;
  int lastRenderedLine_ = -1;
  // No line can be due before this cycle (0: work it out on the next call).
  uint64_t renderDueCycle_ = 0;
  int changeCursor_ = 0;
  VideoSwitchState stateInForce_{};
  LineKey keySettings_{};
  // The lines passed unseen, all within [unseenFirst_, unseenEnd_), and
  // where the change log stood as each began.
  int unseenFirst_ = 0;
  int unseenEnd_ = 0;
  bool unseen_[FRAME_HEIGHT / LINE_REPEAT] = {};
  VideoSwitchState unseenState_[FRAME_HEIGHT / LINE_REPEAT]{};
  int unseenCursor_[FRAME_HEIGHT / LINE_REPEAT]{};
};

}  // namespace k7m
