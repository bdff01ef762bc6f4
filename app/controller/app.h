#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <imgui.h>

#include "app/controller/dialogs.h"
#include "app/controller/equalizer_window.h"
#include "app/controller/input_routing.h"
#include "app/controller/machine_control.h"
#include "app/controller/screen_view.h"
#include "app/media/media_panels.h"
#include "app/controller/redraw_pacing.h"
#include "app/ui/file_dialog.h"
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
#include "app/controller/workbench.h"
#include "core/machine_profile.h"
#include "host/emulation.h"

struct ImGuiWindow;

namespace k7m::native {

// Where a file goes: the kind of drive (none when no drive takes it) and
// the drive of that kind, 0 or 1.
struct DropPlan {
  DriveKind kind = DriveKind::None;
  int unit = 0;
  std::string path;
};

// What became of a file handed to a drive: refused, waiting (for the drive
// to stop, or for the answer about the disk it replaces), or in the drive.
enum class Placed { Refused, Waiting, In };

// Nothing larger than the largest image any drive takes is read whole: a
// SmartPort image of 65,535 blocks with its 2IMG header fits in 32 MiB.
constexpr uint64_t MAX_OPENED_FILE_BYTES = 32ull * 1024 * 1024;

// The extensions of the files the program opens from the file manager, as
// the README and the desktop's file types name them: the disk file types it
// claims (diskFileTypes), saved states and projects.
std::vector<std::string> claimedExtensions();

// The front end's controller: owns the settings, the emulation and the panel
// windows, and runs one user-interface pass per display frame.
class App final : public MachineControl {
 public:
  App(std::string settingsDir, Platform platform);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  void frame();
  // Seconds until the next frame is worth making (0 or less: now; infinity:
  // only an event brings one), told whether input arrived since the last frame.
  double untilNextDraw(bool input, bool hidden = false);
  // What the pacing goes by now.
  RedrawPacing::Facts redrawFacts(bool input, bool hidden = false) const;
  // After the frame is rendered: whether it is to be drawn on the screen,
  // because it differs from the picture there or `forced`.
  bool showFrame(bool forced);
  // After the frame is rendered: whether it is the whole window, laid out:
  // the menus in their bar and the machine's screen in its place (the first
  // frames lay them out).
  bool pictureWhole() const;
  // What the status bar shows now.
  StatusFacts statusFacts() const;
  void shutdown();
  bool mayQuit();
  // The menu bar's Quit: asks about unsaved disks first.
  void quit();
  // What could not be opened of the paths a person named, in the user's
  // words, for whoever named them.
  using OpenAnswer = std::function<void(const std::vector<std::string>& refusals)>;
  // Paths the user named, whole (the shell makes them so): those named at
  // start (before the first frame) go in before the machine is switched on.
  // With `answered` (the command line, a later start) what is refused is
  // told until dismissed and handed to `answered`; without, as a drop's
  // refusal is told.
  void openFiles(const std::vector<std::string>& paths, OpenAnswer answered = nullptr);
  void menuChosen(const std::string& id);
  void releaseKeys();
  bool commandKeysToWindow() const;
  // The shell's hooks while the main window is resized or zoomed.
  bool mainContentSizeFor(float proposedWidth, float proposedHeight, float currentWidth, float currentHeight,
                          float& width, float& height) const;
  bool mainContentSizeWithin(float maxWidth, float maxHeight, float& width, float& height) const;
  void beginLiveResize(bool byWidth);
  void endLiveResize();
  // The main window's frame, kept in the settings across starts.
  void mainWindowChanged(const MainWindowState& state);
  bool commandIsOpenApple() const;
  const MachineProfile* machineProfile() const override { return currentProfile; }
  bool machineStarted() const override { return started; }
  bool screenHasKeyboard() const override { return input.keyboardToMachine; }

  // Machine lifecycle.
  void startEmulation();
  bool standardFor(const MachineProfile& profile) const;
  bool switchMachine(MachineId id) override;
  void askSwitchMachine(MachineId id, std::function<void(std::optional<bool> switched)> answered) override;
  void setVideoStandard(VideoStandard standard);
  void setIIgsMemory(int kilobytes);
  void applyMockingboardSound();
  void applyMachineDisplay() override;
  void applySpeed();
  void updateWindowTitle();
  // Shows what the last model switch or memory change could not do or lost.
  void tellSwitchNotice();
  // Writes the battery RAM the machine changed, and what an earlier write
  // could not; false while that could not be written.
  bool saveBatteryRamIfChanged();
  void restoreBatteryRam();
  // Run by the emulation thread after every chunk, with the machine held:
  // every BATTERY_CHECK_SECONDS of the machine's time, battery RAM it
  // changed is taken and handed to a thread of its own, which writes it
  // whether or not the interface passes again. Armed by keepDuties once the
  // machine is built.
  static constexpr double BATTERY_CHECK_SECONDS = 2.0;
  void catchBatteryRam(host::MachineHost& host);
  void keepDuties();

  // The settings file: read before the first frame, written by its own
  // thread once Dear ImGui's pause after a change has passed (the change
  // taken in the pass that made it), when quitting is asked for, and last at
  // exit. A failed write is told once until a write succeeds.
  void loadSettings();
  bool saveSettings();
  // Tells what a write of the settings came to; `saved` back.
  bool settingsWritten(bool saved);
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
  // The one road of a file to a drive: inserts what a plan names, or says
  // why nothing takes it, and tells where the file went or waits to go.
  // With `refusal` (a file a person named), why the file was refused goes
  // there, and what no drive takes is told until dismissed rather than by
  // the passing notice.
  Placed placeFile(const DropPlan& plan, std::string* refusal = nullptr);
  // Why a disk opened with others of its kind found no drive, told until
  // dismissed.
  std::string leftOut(const DropPlan& plan);
  // Places the files named together, at start (`atStart`, before the
  // machine is switched on) or later: projects open, states load (at start
  // they are left in `states`, to load once the machine runs), and disks go
  // to drives of their kinds. A disk alone of its kind goes where a drop
  // would put it, except at start, where it takes the first drive, the
  // machine starting from it; disks of one kind opened together (or at
  // start) fill the first drive and then the second, a refused one leaving
  // its drive to the next. `named`: the files a person named, whose
  // refusals are told until dismissed. `refusals` gets, for each path, why
  // it was refused, empty when it was not. True when a disk went in or
  // waits to.
  // `point`: where they were dropped, which aims the disks.
  bool placeFiles(const std::vector<std::string>& paths, bool atStart, bool named, std::vector<std::string>& refusals,
                  std::vector<std::string>* states = nullptr, std::optional<ImVec2> point = std::nullopt);

  // Keyboard and mouse.
  std::optional<HostKey> hostKeyFor(ImGuiKey key, bool macBehaviours) const;
  void sendPendingKeys(bool capsLock);
  // Control-Reset: the key changes still queued reach the machine first, so
  // the firmware sees the keys held with Reset.
  void controlReset();
  // Keys the firmware reads, held in the machine for a moment as a hand
  // holds them, for those whose chord the desktop keeps for itself (Control
  // and Alt with a function key switch the virtual terminal): pressed in
  // order, with reset pulled while they are down when `reset` is set, and let
  // go once the machine has run CHORD_CHUNKS chunks after them.
  void holdChord(const std::vector<CoreKeyEvent>& keys, bool reset);
  static constexpr uint64_t CHORD_CHUNKS = 30;
  void paste();
  void copyScreenText();
  void setMouseCaptured(bool on);

  // The windows of the libraries above this one, assembled by the program:
  // the objects behind them and the window table. Once, before the first frame.
  void install(std::unique_ptr<Workbench> windows, std::vector<ToolWindow> table);
  bool hasToolWindow(bool Settings::*open) const;
  const ToolWindow* toolWindow(bool Settings::*open) const;
  // Opens the window of the table with this flag and gives it the focus.
  void showWindow(bool Settings::*open) override;
  void keepInside(const char* name, const ImGuiViewport* main);
  // The window a link asked for, brought to the front when next drawn.
  bool Settings::*raiseNext = nullptr;

  // Menus and toolbar, rebuilt at the end of every frame.
  void buildMenus();
  MenuItem machineMenu();
  // The Machine menu's chords the firmware reads, for the current model.
  MenuItem keyCombinationsMenu(bool powered);
  MenuItem viewMenu();
  MenuItem windowMenu();
  MenuItem helpMenu();
  std::optional<MenuItem> debugMenu();
  MenuItem developMenu();
  // A window's entry in its menu: checked while open, toggling its flag.
  MenuItem windowEntry(const ToolWindow& window);
  bool* focusedToolWindow();
  // Looks for this frame's key equivalents and queues their entries.
  void takeShortcuts();

  // The drive panels' unsaved disks, and their changes written to their files.
  std::vector<std::string> unsavedMedia() const;
  void writeBackMedia();

  std::string settingsDir;
  std::string iniPath;
  SettingsFile settingsFile;
  Platform platform;
  Settings settings;
  Emulation emulation;
  MediaPanels media;
  std::unique_ptr<SaveStates> saveStates;
  EqualizerWindow equalizerWindow;
  // The windows above the controller; gone before the panels and the
  // emulation they use.
  std::unique_ptr<Workbench> workbench;

  bool started = false;
  const MachineProfile* currentProfile = nullptr;
  ScreenView screen;
  InputRouting input;
  Dialogs dialogs;
  // Dropped files: the pointer while dragging, what a drop there would do,
  // and paths that arrived before the machine started.
  std::optional<ImVec2> dragPoint;
  DropPlan dropPlan;
  std::vector<std::string> pendingOpens;
  // Who asked for the pending paths, in order: how many paths each named.
  std::vector<std::pair<size_t, OpenAnswer>> pendingAnswers;
  // The battery RAM's writer, guarded by `lock`; where the machine lock is
  // held too, it was taken first. `next` is the latest taken and not yet
  // written, `unwritten` what a write could not put in the file; one write
  // at a time, by the thread or the interface.
  struct BatteryWriter {
    std::mutex lock;
    std::condition_variable wake, idle;
    std::optional<std::vector<uint8_t>> next;
    std::vector<uint8_t> unwritten;
    bool writing = false;
    bool stop = false;
    // The machine's time before which it is not looked at again.
    uint64_t notBefore = 0;
    std::thread thread;
  };
  BatteryWriter battery;
  uint64_t batteryListener = 0;
  void runBatteryWriter();
  // With the writer held: writes what waits; false when it failed.
  bool writeBatteryRam(std::unique_lock<std::mutex>& held);
  void stopDuties();
  // Tool windows add their settings-file sections here when installed.
  SettingsHandlers handlers;
  // The window table, in menu order.
  std::vector<ToolWindow> toolWindows;
  // The open and save panel every part of the program asks through Platform.
  FileDialog fileDialog;
  // The save panel is the program's own file dialog.
  bool ownSavePanel = false;
  ActionMap actions;
  std::vector<MenuItem> menus;
  ToolbarState toolbarState;
  std::vector<std::string> chosenActions;
  bool noSlotClock = false;

 private:
  void runMenuActions();
  void updateScreenSource();
  void drawStatusBar();
  void drawScreenWindow();
  void drawFullPage();
  void drawScreen();
  void fitMainWindow();
  // Whether the user holds something (a button, a key, a widget, the
  // window's edge), and whether something in sight moves by itself.
  bool userHolds() const;
  bool somethingMoves() const;
  void drawToolWindows();
  void drawSwitchConfirmation();
  // Tells whoever asked for the switch question its answer, once.
  void answerSwitch(std::optional<bool> switched);
  void drawBatteryResetQuestion();
  void drawMemoryQuestion();
  void drawMenuBarAndToolbar();
  void drawQuitQuestion();
  void drawSettingsError();
  void drawOpenRefusals();
  void drawScreenDrop(ImVec2 min, ImVec2 max);
  // The passing notice over the screen's area, once every question of the
  // frame has been drawn.
  void drawNotice();
  void drawMouseHints(ImVec2 min, ImVec2 max, bool hovered, bool focused);
  void routeKeyboard();
  // Whether the keyboard goes to the machine while this window has the focus.
  bool screenTakesKeyboardFrom(const ImGuiWindow* focused) const;
  // Whether the screen has the keyboard, or has it back once the pop-ups
  // open over it (a menu) close: the key equivalents then are the ones it
  // leaves to the menus.
  bool screenKeepsKeyboard() const;
  // Lets go of a held chord's keys once their time is up.
  void releaseChord(bool now);
  void updateMouse();
  void markSettingsChanged();
  void keepFileFolder();

  // The screen's area this frame, which the notice stands over; none while
  // the screen is not drawn or a drop is aimed at it.
  std::optional<std::pair<ImVec2, ImVec2>> noticeArea;
};

}  // namespace k7m::native
