#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <imgui.h>

#include "app/media/disk35_drives.h"
#include "app/media/disk_drives.h"
#include "app/controller/equalizer_window.h"
#include "app/controller/redraw_pacing.h"
#include "app/ui/file_dialog.h"
#include "app/media/hard_drives.h"
#include "app/ui/host_keys.h"
#include "app/ui/menu_model.h"
#include "app/platform/platform.h"
#include "app/platform/settings_file.h"
#include "app/states/save_states.h"
#include "app/screen/screen_feed.h"
#include "app/screen/screen_renderer.h"
#include "app/screen/screen_sizing.h"
#include "app/controller/settings.h"
#include "app/controller/settings_handlers.h"
#include "app/controller/status_bar.h"
#include "app/controller/tool_window.h"
#include "core/machine_profile.h"
#include "host/emulation.h"

namespace k7m::native {

// Where a drop goes: kind 0 nowhere, 1 a 5.25-inch drive, 2 a SmartPort
// device, 3 a 3.5-inch drive; unit 0 or 1.
struct DropPlan {
  int kind = 0;
  int unit = 0;
  std::string path;
};

// Nothing larger than the largest image any drive takes is read whole: a
// SmartPort image of 65,535 blocks with its 2IMG header fits in 32 MiB.
constexpr uint64_t kMaxOpenedFileBytes = 32ull * 1024 * 1024;

// The front end's controller: owns the settings, the emulation and the panel
// windows, and runs one user-interface pass per display frame.
class App {
 public:
  struct KeyChange {
    bool down = false;
    CoreKeyEvent event;
  };

  // What the menus reach of the libraries above the controller. Each library
  // fills its record when it is installed; an entry left empty reads as
  // false (or 0) and leaves the menu entries that need it disabled.

  // The CPU debugger: its last snapshot's pause state, its run control and
  // the back and forward history of its code listing.
  struct DebugControls {
    std::function<bool()> paused;
    std::function<void()> continueOrPause;
    std::function<void()> stepOver;
    std::function<void()> stepInto;
    std::function<void()> stepOut;
    std::function<bool()> canGoBack;
    std::function<bool()> canGoForward;
    std::function<void()> back;
    std::function<void()> forward;
  };
  // The profiler window.
  struct ProfilerControls {
    std::function<bool()> recording;
    std::function<void()> toggleRecording;
  };
  // What the hardware inspectors found at their last update.
  struct InspectorFacts {
    std::function<bool()> mockingboard;
    std::function<bool()> ensoniq;
    std::function<int()> mouseKind;  // 0 none, 1 a mouse card, 2 the IIc's own
  };
  // The project window.
  struct DevelopControls {
    std::function<bool()> watch;
    std::function<void(bool)> setWatch;
    std::function<bool()> projectOpen;
    std::function<bool()> buildInFlight;
    std::function<void()> chooseProject;
    std::function<void()> buildAndRun;
    std::function<void()> runAgain;
    std::function<void()> closeProject;
  };
  // The SmartPort and 3.5-inch drive panels (units 0 and 1).
  struct DrivePanels {
    std::function<bool()> smartPortPresent;
    std::function<bool(int)> hardDriveHasImage;
    std::function<void(int)> chooseHardDriveImage;
    std::function<void(int)> ejectHardDrive;
    std::function<bool(int)> disk35HasDisk;
    std::function<void(int)> chooseDisk35;
    std::function<void(int)> ejectDisk35;
  };

  App(std::string settingsDir, Platform platform);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  void frame();
  // Seconds until the next frame is worth drawing (0 or less: now), told
  // whether input arrived since the last frame.
  double untilNextDraw(bool input);
  // What the status bar shows now.
  StatusFacts statusFacts() const;
  void shutdown();
  bool mayQuit();
  // The menu bar's Quit: asks about unsaved disks first.
  void quit();
  void openFiles(const std::vector<std::string>& paths);
  void menuChosen(const std::string& id);
  void releaseKeys();
  bool commandKeysToWindow() const;
  // The shell's hooks while the main window is resized or zoomed.
  bool mainContentSizeFor(float proposedWidth, float proposedHeight, float currentWidth, float currentHeight,
                          float& width, float& height) const;
  bool mainContentSizeWithin(float maxWidth, float maxHeight, float& width, float& height) const;
  void beginLiveResize(bool byWidth);
  void endLiveResize();
  bool commandIsOpenApple() const;
  // The status bar's reminder of the host keys that stand for the model's own.

  // Machine lifecycle.
  void startEmulation();
  bool standardFor(const MachineProfile& profile) const;
  bool switchMachine(MachineId id);
  void setVideoStandard(VideoStandard standard);
  void setIIgsMemory(int kilobytes);
  void applyMockingboardSound();
  void applyMachineDisplay();
  void applySpeed();
  void updateWindowTitle();
  // False while battery RAM taken from the machine could not be written; it
  // is tried again at the next check.
  bool saveBatteryRamIfChanged(double now);
  void restoreBatteryRam();

  // The settings file: read before the first frame, written when Dear ImGui's
  // delay after a change runs out, when quitting is asked for, and last at
  // exit. A failed write is told once until a write succeeds.
  void loadSettings();
  bool saveSettings();
  void saveSettingsAtExit();
  // Writes what quitting saves (autosave, the state to resume, battery RAM,
  // settings); what could not be written, in the user's words.
  std::vector<std::string> saveForQuit();
  // Removes what interrupted writes of an earlier run left behind.
  void removeStaleTemporaries();

  // Files, pictures and notices.
  void saveScreenshot();
  void dropNotice(const std::string& text, bool error);
  DropPlan planDrop(const std::vector<std::string>& paths, std::optional<ImVec2> point) const;
  bool dragHover(std::optional<ImVec2> point, const std::vector<std::string>& paths);
  // What the drop frame over the screen says for the current plan.
  std::string dropLabel() const;
  void filesDropped(const std::vector<std::string>& paths, std::optional<ImVec2> point);

  // Keyboard and mouse.
  std::optional<HostKey> hostKeyFor(ImGuiKey key, bool macBehaviours) const;
  void sendPendingKeys(bool capsLock);
  // Control-Reset: the key changes still queued reach the machine first, so
  // the firmware sees the keys held with Reset.
  void controlReset();
  void paste();
  void copyScreenText();
  void setMouseCaptured(bool on);

  // Windows installed from the libraries above this one.
  void addToolWindow(ToolWindow window);
  bool hasToolWindow(bool Settings::*open) const;
  const ToolWindow* toolWindowNamed(const std::string& name) const;

  // Menus and toolbar, rebuilt at the end of every frame.
  void buildMenus();
  MenuItem machineMenu();
  MenuItem viewMenu();
  MenuItem windowMenu();
  MenuItem helpMenu();
  std::optional<MenuItem> debugMenu();
  MenuItem developMenu();
  bool* focusedToolWindow();
  // Looks for this frame's key equivalents and queues their entries.
  void takeShortcuts();

  std::vector<std::string> unsavedMedia() const;
  // The 5.25-inch, SmartPort and 3.5-inch panels, in the order their disks are listed.
  std::array<DrivePanelCore*, 3> drivePanelList() const;
  void writeBackMedia();

  std::string settingsDir;
  std::string iniPath;
  SettingsFile settingsFile;
  Platform platform;
  Settings settings;
  Emulation emulation;
  std::unique_ptr<DiskDrives> diskDrives;
  std::unique_ptr<HardDrives> hardDrives;
  std::unique_ptr<Disk35Drives> disk35Drives;
  std::unique_ptr<SaveStates> saveStates;
  EqualizerWindow equalizerWindow;

  bool started = false;
  const MachineProfile* currentProfile = nullptr;
  bool fullPage = false;
  bool focusFullPage = false;
  std::optional<ImVec2> dragPoint;
  DropPlan dropPlan;
  std::vector<std::string> pendingOpens;
  std::string noticeText;
  bool noticeIsError = false;
  double noticeUntil = 0.0;
  const char* screenWindowName = nullptr;
  // What the screen renderer shows, and the shape the windows around the
  // picture keep.
  ScreenFeed screenFeed;
  ScreenSizing screenSizing;
  bool dockSpaceReady = false;
  RedrawPacing redrawPacing;
  // A picture taken from the queue while deciding whether to draw, shown by
  // the next frame; and whether it differs from the one on the screen.
  const FrameQueue::Frame* waitingFrame = nullptr;
  bool pictureDue = true;
  double lastBatteryCheck = 0.0;
  bool quitRequested = false;
  bool quitApproved = false;
  bool quitQuestion = false;
  std::vector<std::string> quitUnsaved;
  // What the quit could not write, named in the quit question.
  std::vector<std::string> quitFailures;
  // The settings file's last write failed (or it could not be read).
  bool settingsUnsaved = false;
  std::string settingsErrorText;
  bool settingsErrorPending = false;
  // IIgs battery RAM still to be written.
  std::vector<uint8_t> batteryRamToWrite;
  bool keyboardToMachine = false;
  bool machineHasMouse = false;
  bool mouseCaptured = false;
  bool screenFocused = false;
  bool mouseButtonDown = false;
  std::chrono::steady_clock::time_point lastMouseProbe{};
  double captureTime = -10.0;
  double hoverStart = -1.0;
  ImVec2 mouseRemainder{0.0f, 0.0f};
  std::set<int> heldKeys;
  std::deque<KeyChange> pendingKeys;
  std::atomic<bool> keyBatchInFlight{false};
  std::atomic<uint64_t> lastKeyBatchChunk{0};
  // Tool windows add their settings-file sections here when installed.
  SettingsHandlers handlers;
  std::vector<ToolWindow> toolWindows;
  // The open and save panel every part of the program asks through Platform.
  FileDialog fileDialog;
  ActionMap actions;
  std::vector<MenuItem> menus;
  ToolbarState toolbarState;
  DebugControls debugControls;
  ProfilerControls profilerControls;
  InspectorFacts inspectorFacts;
  DevelopControls developControls;
  DrivePanels drivePanels;
  // Hands the display settings to the machine's video (the machine lock is
  // held); set by the display settings when they are installed.
  std::function<void(host::MachineHost&)> machineDisplay;
  // Files the libraries above take when opened or dropped (a project, for
  // one); a handler answers true when it took the file.
  std::vector<std::function<bool(const std::string& path)>> fileHandlers;
  // Run once a machine has been built (at start, after a model switch),
  // before it is powered on or reset.
  std::vector<std::function<void()>> machineBuilt;
  std::vector<std::string> chosenActions;
  bool textInputAtFrameStart = false;
  MachineId switchTarget = MachineId::AppleIIe;
  bool switchQuestion = false;
  bool batteryResetQuestion = false;
  int memoryTargetKB = 0;
  bool memoryQuestion = false;
  std::vector<std::string> switchUnsaved;
  bool noSlotClock = false;

 private:
  void runMenuActions();
  void updateScreenSource();
  void drawStatusBar();
  void drawScreenWindow();
  void drawFullPage();
  void drawScreen();
  void fitMainWindow();
  // Whether something on screen moves by itself, so every frame is drawn.
  bool frameIsBusy() const;
  bool drivesActive() const;
  void drawDiskDrives();
  void drawSaveStates();
  void drawToolWindows();
  void drawSwitchConfirmation();
  void drawBatteryResetQuestion();
  void drawMemoryQuestion();
  void drawMenuBarAndToolbar();
  void drawQuitQuestion();
  void drawSettingsError();
  void drawScreenDrop(ImVec2 min, ImVec2 max);
  void drawMouseHints(ImVec2 min, ImVec2 max, bool hovered, bool focused);
  void routeKeyboard();
  void updateMouse();
  void markSettingsChanged();

  // Keys that chose a menu entry this frame; they do not reach the machine.
  std::set<int> shortcutKeys;
};

}  // namespace k7m::native
