#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/debugger/cpu_debugger.h"
#include "app/debugger/navigator.h"
#include "app/memory/memory_format.h"
#include "app/platform/platform.h"
#include "core/machine_profile.h"
#include "host/emulation.h"
#include "host/machine_host.h"

namespace k7m::native {

// The "Memory Viewer" window: a hex editor and explorer of every memory space
// the machine offers. It reaches the machine only under the emulation's lock:
// one snapshot a frame while open, and short locked calls to read and write.
// Reading for display goes through the host's peek paths only, so viewing
// $C000-$C0FF flips no switch.
class MemoryViewer {
 public:
  using Region = memory::Region;

  // A name of the debugger's symbols: category 0 zero page .. 6 other I/O,
  // 7 imported, 8 user label.
  using Symbol = DebugSymbols::Symbol;

  struct Edit {
    size_t space = 0;
    uint32_t address = 0;
    std::vector<uint8_t> before;
    std::vector<uint8_t> written;
  };

  struct Switches {
    bool text = true, mixed = false, page2 = false, hires = false, col80 = false, altChar = false;
    bool store80 = false, ramRd = false, ramWrt = false, intCxRom = false, altZp = false, slotC3Rom = false;
    bool lcRead = false, lcBank2 = false, lcWrite = false;
  };

  struct Snapshot {
    bool valid = false;
    size_t space = size_t(-1);
    bool paused = false;
    host::CpuState cpu;
    int pcLength = 1;
    uint32_t first = 0;
    std::vector<uint8_t> bytes;
    bool activity = false;
    uint8_t caretBytes[8] = {};
    Switches switches;
    bool switchesValid = false;
    uint32_t followTarget = 0;
    bool followValid = false;
    // Applesoft's pointers, where they describe its memory in this space.
    std::optional<memory::BasicPointers> basic;
    // The program's segments that memory holds as the build put them.
    std::vector<DebugSymbols::Segment> segments;
  };

  struct SelectionFigures {
    size_t space = size_t(-1);
    uint32_t first = 0, last = 0;
    double time = -10.0;
    size_t length = 0;
    memory::Figures figures;
  };

  enum Follow { FollowOff = 0, FollowPc = 1, FollowStack = 2, FollowExpression = 3 };
  enum View { HexView = 0, BitmapView = 1, ScreenView = 2 };

  static constexpr size_t UNDO_LIMIT = 500;
  static constexpr size_t SEARCH_LIMIT = 20000;
  static constexpr size_t STATS_LIMIT = 65536;

  // The debugger gives the viewer its symbols and breakpoint list; the
  // navigator shows an address in the debugger's listing.
  MemoryViewer(Emulation& emulation, Platform& platform, CpuDebugger& debugger, Navigator& navigator);
  ~MemoryViewer();
  MemoryViewer(const MemoryViewer&) = delete;
  MemoryViewer& operator=(const MemoryViewer&) = delete;

  void setMachine(const MachineProfile& profile);
  void update(bool open);
  // The same with the user-interface clock given (seconds).
  void update(bool open, double now);
  void draw(bool* open);

  // Spaces and addresses.
  const host::MemorySpace* space() const;
  uint32_t spaceEnd() const;
  uint32_t rowCount() const;
  uint32_t rowAddress(uint32_t row) const;
  uint32_t rowOf(uint32_t address) const;
  bool inSpace(uint32_t address) const;
  std::optional<uint8_t> byteAt(uint32_t address) const;
  std::string formatAddress(uint32_t address) const;
  uint32_t stackAddress() const;
  // A byte of the page-$01 stack below its top, on an 8-bit machine or a
  // IIgs in emulation mode, whose stack is page $01 of bank $00.
  bool onUsedStack(uint32_t address) const;
  std::optional<Symbol> symbolAt(uint32_t address) const;
  // The name the address goes by (a symbol's, with how far into it),
  // where symbolAt would name its own; its text and category those of the
  // symbol.
  std::optional<Symbol> placeAt(uint32_t address) const;
  bool namesHere(uint32_t address, int category) const;
  std::vector<Region> regions() const;
  bool holdsPrograms(const host::MemorySpace& space) const;
  std::vector<DebugSymbols::Segment> heldSegments(host::MachineHost& host, const host::MemorySpace& space) const;
  uint32_t addressMask() const { return iigs ? 0xFFFFFF : 0xFFFF; }
  bool hasSelection() const { return caret != anchor; }
  uint32_t selectionLow() const { return std::min(caret, anchor); }
  uint32_t selectionHigh() const { return std::max(caret, anchor); }

  // Navigation.
  void setCaret(uint32_t address, bool extend);
  void reveal(uint32_t address);
  void selectSpace(size_t index);
  void goTo(uint32_t address, bool record);
  void back();
  void forward();
  std::optional<uint32_t> resolve(const std::string& text) const;
  // A resolved go-to text: on the IIgs a bankless value takes the current bank.
  uint32_t withCurrentBank(uint32_t value, const std::string& text) const;

  // Machine access.
  std::vector<uint8_t> read(uint32_t address, size_t length);
  bool write(uint32_t address, const std::vector<uint8_t>& bytes, bool record);
  void undo();
  void redo();
  void typeNibble(int value);
  void typeCharacter(int character);
  void pasteHex(const std::string& text);
  bool fill(const std::string& pattern);

  // Search and copying.
  void runSearch();
  void search(int direction);
  std::string copySelection(int format);
  void moveCaretKey(int amount, bool shift);

  // Commands of the context menu and the cards.
  void addBreakpoint(int kind, bool watchMessage);
  void toggleBookmark(uint32_t address);
  void disassembleHere(uint32_t address);
  void setView(int mode);
  void setColumns(int bytes);

  // Settings and files.
  void writeSettings(std::string& out) const;
  void readSetting(const char* line);
  void saveSelection();
  void loadFile();
  // Stages a file's bytes for the load pop-up; false (with the status message
  // said) when the file cannot be read, is empty or is larger than a space.
  bool stageFile(const std::string& path);
  bool loadStaged(const std::string& addressText);
  void discardStaged();

  void setStatus(const std::string& text);

  // Screen view.
  std::optional<memory::ScreenCell> screenCellAt(int x, int y) const;
  void goToScreenCell(const memory::ScreenCell& cell);

  std::function<void()> settingsChanged;

  Emulation& emulation;
  Platform& platform;
  CpuDebugger& debugger;
  Navigator& navigator;

  Emulation::FrameRead frameRead;
  const MachineProfile* profile = nullptr;
  bool iigs = false;
  bool open = false;

  std::vector<host::MemorySpace> spaces;
  size_t spaceIndex = 0;
  std::string wantedSpace;
  uint32_t pendingCaret = 0;
  bool caretPending = false;

  Snapshot snapshot;
  std::unordered_map<uint32_t, double> changeMarks;
  size_t marksSpace = size_t(-1);

  int bytesPerRow = 16;
  int topRow = 0;
  float pixelOffset = 0.0f;
  int visibleRows = 32;

  bool appleText = true;
  bool activitySwitch = false;
  bool activityOn = false;

  int follow = FollowOff;
  std::string followExpression;
  // Where the followed expression last pointed, while it is followed.
  std::optional<uint32_t> expressionFollowed;

  uint32_t caret = 0;
  uint32_t anchor = 0;
  int typingColumn = 0;  // 0 hex, 1 text
  bool highNibbleTyped = false;
  bool dragging = false;
  bool gridFocused = false;
  uint32_t hovered = 0;
  bool hoveredValid = false;
  uint32_t menuAddress = 0;

  std::vector<uint32_t> backHistory;
  std::vector<uint32_t> forwardHistory;
  std::vector<Edit> undoStack;
  std::vector<Edit> redoStack;
  std::vector<uint32_t> bookmarks;

  int searchMode = 0;  // 0 hex, 1 text
  std::string searchText;
  bool nothingFound = false;
  std::vector<uint32_t> searchResults;
  size_t patternLength = 0;
  int currentMatch = -1;
  bool searchDirty = true;

  std::string gotoText;
  bool gotoFailed = false;
  std::string fillText = "00";
  bool openFill = false;
  // A right-click in the grid asked for the context menu.
  bool openMenu = false;

  std::vector<uint8_t> stagedBytes;
  std::string stagedName;
  std::string loadAddressText;
  bool openLoad = false;

  std::string status;
  double statusTime = -10.0;
  double now = 0.0;

  SelectionFigures stats;

  std::vector<float> readHeat, writeHeat;
  std::vector<uint8_t> readCounts, writeCounts;
  bool countsFresh = false;
  double heatTime = 0.0;

  std::vector<uint8_t> wholeCopy;
  size_t wholeSpace = size_t(-1);
  double wholeTime = -10.0;
  bool mapDirty = false;
  uint64_t mapTexture = 0;
  int mapWidth = 0, mapHeight = 0;
  bool mapDrag = false;

  int viewMode = HexView;
  uint32_t bitmapAddress = 0;
  memory::BitmapLayout bitmap;
  int bitmapZoom = 3;
  std::vector<uint8_t> bitmapBytes;
  uint32_t bitmapBytesAddress = 0;
  uint64_t bitmapTexture = 0;
  int bitmapTextureWidth = 0, bitmapTextureHeight = 0;
  double bitmapPaintTime = -10.0;

  int screenPage = 4;
  bool screenPage2 = false;
  int decoding = 0;
  uint32_t availablePages = 0;
  std::vector<uint8_t> pagePixels;
  int pageWidth = 0, pageHeight = 0;
  uint64_t pageTexture = 0;
  int pageTextureWidth = 0, pageTextureHeight = 0;
  double renderTime = -10.0;

 private:
  void take(double now);
  void forgetMachine();
  void markChanged();
  void clearSearch();
  void patchCaches(uint32_t address, const std::vector<uint8_t>& bytes);
  void scrollTo(uint32_t address);
  std::optional<size_t> spaceHolding(uint32_t address) const;
  void paintMap();
  void showTexture(uint64_t& texture, int& width, int& height, const std::vector<uint8_t>& pixels, int w, int h);

  // Drawing, in memory_viewer_window_draw*.cpp.
  void drawToolbar();
  void drawSearchBar();
  void drawViewOptions();
  void drawGrid(float width, float height);
  void drawBitmap(float width, float height);
  void drawScreenView(float width, float height);
  void drawMap(float x, float y, float width, float height);
  void drawStatus(float width);
  void drawSidebar(float width, float height);
  void drawInspector(float width);
  void drawSelectionCard(float width);
  void drawBanking(float width);
  void drawPlaces(float width);
  void drawContextMenu();
  void drawFillPopup();
  void drawLoadPopup();
  void handleGridKeys();
  float viewWidth() const;
};

}  // namespace k7m::native
