#include "app/controller/app.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>

#include "app/platform/file_helpers.h"
#include "app/ui/about_box.h"
#include "app/ui/dock_layout.h"
#include "app/ui/menu_bar.h"
#include "app/ui/redraw.h"
#include "app/screen/screen_renderer.h"
#include "app/ui/toolbar.h"
#include "app/ui/widgets.h"
#include "app/ui/window_frame.h"

namespace k7m::native {

namespace {

// How much of a window's title bar, from its left end, is kept in sight of
// the windows opened after it: its buttons and room to grab it.
constexpr float TITLE_BAR_GRAB = 160.0f;

// The interface's own time stands still between frames; pacing needs the clock.
double steadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

App::App(std::string dir, Platform p)
    : settingsDir(std::move(dir)),
      iniPath(settingsDir + "/layout.ini"),
      settingsFile(iniPath),
      platform(std::move(p)),
      emulation(),
      media(emulation, platform, settingsDir + "/Media"),
      equalizerWindow(&emulation.equalizer) {
  // A finished picture wakes the interface, which otherwise sleeps while
  // nothing moves.
  emulation.frameReady = platform.wake;
  // A texture made anew may take the name of one just dropped, so a frame
  // that draws it in the same place draws something else all the same.
  if (auto create = platform.createTexture) {
    platform.createTexture = [this, create](const uint8_t* rgba, int width, int height) {
      ++screen.textureChanges;
      return create(rgba, width, height);
    };
  }
  if (auto destroy = platform.destroyTexture) {
    platform.destroyTexture = [this, destroy](uint64_t texture) {
      ++screen.textureChanges;
      destroy(texture);
    };
  }
  // Unless the host brings its own, every open and save panel is ours.
  if (!platform.openPanel) {
    platform.openPanel = [this](const std::string& message, const std::vector<std::string>& extensions,
                                std::function<void(const std::string&)> done) {
      fileDialog.open(message, extensions, std::move(done));
    };
  }
  if (!platform.savePanel) {
    ownSavePanel = true;
    platform.savePanel = [this](const std::string& message, const std::string& defaultName,
                                const std::vector<std::string>& extensions,
                                std::function<void(const std::string&)> done) {
      fileDialog.save(message, defaultName, extensions, std::move(done));
    };
  }
  fileDialog.holderOf = [this](const std::string& path) { return media.holderOfFile(path); };
  fileDialog.letGo = [this](const std::string& path, std::function<void()> then) {
    media.letGoOfFile(path, std::move(then));
  };
  SaveStates::Hooks hooks;
  hooks.currentProfile = [this] { return started ? currentProfile : nullptr; };
  const auto keepMedia = [this] {
    writeBackMedia();
    media.keepChangesBeforeLoad();
  };
  hooks.switchMachine = [this, keepMedia](MachineId id) {
    keepMedia();
    return switchMachine(id);
  };
  hooks.beforeLoad = keepMedia;
  hooks.symbols = [this] { return workbench ? workbench->symbolsMark() : std::string(); };
  hooks.names = [this] { return workbench ? workbench->symbolsText() : std::string(); };
  hooks.putNamesBack = [this](host::MachineHost& host, const std::string& names) {
    return workbench && workbench->putNamesBack(host, names);
  };
  hooks.earlierBuild = [this](const std::string& label, bool built) {
    if (workbench) workbench->earlierBuildLoaded(label, built);
  };
  hooks.afterLoad = [this] {
    // A loaded state brings its own cards: the slots take what they can
    // before the drive panels look at the machine again.
    if (workbench) workbench->stateLoaded();
    media.syncWithMachine();
  };
  saveStates = std::make_unique<SaveStates>(emulation, platform, settingsDir + "/States", std::move(hooks));
  handlers.addMainSection(settings, noSlotClock, [this] { return saveStates->autosave; });
  removeStaleTemporaries();
}

void App::removeStaleTemporaries() {
  // What a crash left beside the user's files is known by the notes kept
  // here; the program's own folders are looked through as well.
  noteTemporariesIn(settingsDir + "/Writes");
  finishNotedWrites();
  for (const char* file : {"/layout.ini", "/display-profiles.ini", "/iigs-battery-ram.bin"})
    removeStaleTemporary(settingsDir + file);
  for (DrivePanelCore* panel : media.list()) panel->removeStaleTemporaries();
  saveStates->store.removeStaleTemporaries();
}

void App::loadSettings() {
  if (!settingsFile.load()) {
    dialogs.settingsUnsaved = true;
    dialogs.settingsErrorText = "The settings in " + iniPath +
                                " could not be read, so the program starts with its defaults and leaves that file as it is.";
    dialogs.settingsErrorPending = true;
    return;
  }
  if (settingsFile.damagedLine() == 0) return;
  const std::string line = "Line " + std::to_string(settingsFile.damagedLine()) + " of the settings in " + iniPath;
  if (settingsFile.keptCopy().empty()) {
    dialogs.settingsUnsaved = true;
    dialogs.settingsErrorText = line + " could not be read, so the program starts with what it could read and leaves "
                                       "that file as it is: settings changed now are not kept.";
  } else {
    dialogs.settingsErrorText = line + " could not be read, so the program starts with what it could read. The file "
                                       "as it was is kept in " + settingsFile.keptCopy() + ".";
  }
  dialogs.settingsErrorPending = true;
}

bool App::saveSettings() { return settingsWritten(settingsFile.save()); }

bool App::settingsWritten(bool saved) {
  if (!saved && !dialogs.settingsUnsaved) {
    dialogs.settingsErrorText = "Could not write the settings to " + iniPath +
                        ". They are written again after the next change, and when you quit.";
    dialogs.settingsErrorPending = true;
  }
  dialogs.settingsUnsaved = !saved;
  return saved;
}

void App::saveSettingsAtExit() {
  if (!saveSettings()) std::fprintf(stderr, "Tessan: the settings could not be written to %s\n", iniPath.c_str());
}

App::~App() {
  shutdown();
  stopDuties();
}

void App::markSettingsChanged() { ImGui::MarkIniSettingsDirty(); }

void App::mainWindowChanged(const MainWindowState& state) {
  if (settings.mainWindow == state) return;
  settings.mainWindow = state;
  markSettingsChanged();
}

// The file dialog opens where it was last, across starts too.
void App::keepFileFolder() {
  if (fileDialog.keptFolder().empty()) {
    // A request that shows a folder of its own keeps showing it: the first
    // one of a run would otherwise name its file from the current folder.
    if (!fileDialog.showing()) fileDialog.folder = settings.fileFolder;
  } else if (fileDialog.keptFolder() != settings.fileFolder) {
    settings.fileFolder = fileDialog.keptFolder();
    markSettingsChanged();
  }
}

std::vector<std::string> App::unsavedMedia() const { return media.unsaved(); }

void App::writeBackMedia() { media.writeBackAll(); }

void App::quit() {
  if (mayQuit()) dialogs.quitRequested = true;
}

bool App::mayQuit() {
  if (!started || dialogs.quitApproved) return true;
  // Whatever changed since the last write-back goes to its file now, taken
  // as its drive rests, so that the question lists exactly the media that
  // would be lost; and what the quit saves is saved now, while a failure can
  // still be shown. A drive in the middle of a write is let finish first.
  dialogs.quitWriting = media.finishWrites();
  dialogs.quitUnsaved = unsavedMedia();
  // A disk held back from its file is listed apart: the session the next
  // start resumes keeps it.
  dialogs.quitHeldBack = media.heldBack();
  for (const std::string& name : dialogs.quitHeldBack)
    if (const auto at = std::find(dialogs.quitUnsaved.begin(), dialogs.quitUnsaved.end(), name);
        at != dialogs.quitUnsaved.end())
      dialogs.quitUnsaved.erase(at);
  dialogs.quitFailures = saveForQuit();
  dialogs.quitWaiting = media.waitingDisks();
  if (dialogs.quitUnsaved.empty() && dialogs.quitHeldBack.empty() && dialogs.quitFailures.empty() &&
      dialogs.quitWriting.empty() && dialogs.quitWaiting.empty())
    return true;
  dialogs.quitQuestion = true;
  return false;
}

std::vector<std::string> App::saveForQuit() {
  std::vector<std::string> failed;
  // The quit question names what failed; the savers' own messages would
  // cover it, so they are dropped.
  // Each with the system's reason, where there is one.
  const auto in = [this](std::string what, int error) {
    what += saveStates->store.dir;
    if (error != 0) what += ": " + writeFailure(error, saveStates->store.dir + "/");
    return what;
  };
  const bool autosaved = saveStates->autosaveNow(false);
  if (!autosaved) failed.push_back(in("The autosave, in ", saveStates->writeError));
  const bool remembered = saveStates->rememberForNextLaunch();
  if (!remembered)
    failed.push_back(in("The machine as it is, to resume at the next start, in ", saveStates->writeError));
  if (!autosaved || !remembered) saveStates->errorPending = false;
  if (!saveBatteryRamIfChanged()) failed.push_back("The IIgs battery RAM, in " + settingsDir);
  if (!saveSettings()) {
    failed.push_back("The settings, in " + iniPath);
    dialogs.settingsErrorPending = false;
  }
  return failed;
}

void App::shutdown() {
  if (!started) return;
  releaseKeys();
  if (input.mouseCaptured) setMouseCaptured(false);
  // The machine runs no more but for what the drives' last moment takes, so
  // that the disks go to their files, and the machine to its state, as they
  // stand when their drives rest.
  emulation.stop();
  // A drive in the middle of a write is let finish, or its file keeps the
  // disk as its last write-back gave it.
  std::vector<std::string> failed = media.finishWrites();
  if (dialogs.quitApproved) {
    writeBackMedia();
  } else {
    // Nobody was asked (the session is ending from outside): changes no file
    // can take are kept as copies in the drives' recent lists.
    media.keepChangesBeforeLoad();
  }
  for (std::string& line : media.unwritten()) failed.push_back(std::move(line));
  // Each with the system's reason, where there is one.
  const auto because = [this](std::string what) {
    what += " could not be saved";
    if (saveStates->writeError != 0) what += ": " + writeFailure(saveStates->writeError, saveStates->store.dir + "/");
    return what;
  };
  if (!saveStates->autosaveNow(false)) failed.push_back(because("the autosave"));
  if (!saveStates->rememberForNextLaunch()) failed.push_back(because("the machine's state for the next start"));
  if (!saveBatteryRamIfChanged()) failed.push_back("the IIgs battery RAM could not be saved");
  emulation.stop();
  started = false;
  // No frame will show a message now.
  for (const std::string& what : failed) std::fprintf(stderr, "Tessan: %s\n", what.c_str());
}

void App::menuChosen(const std::string& id) {
  chosenActions.push_back(id);
  ImGuiIO& io = ImGui::GetIO();
  for (int button = 0; button < 5; ++button) io.AddMouseButtonEvent(button, false);
}

void App::runMenuActions() {
  std::vector<std::string> chosen = std::move(chosenActions);
  chosenActions.clear();
  for (const std::string& id : chosen) {
    const auto found = actions.find(id);
    if (found != actions.end()) found->second();
  }
}

void App::frame() {
  if (!started) startEmulation();
  screen.frameSteady = steadySeconds();
  screen.frameImGuiTime = ImGui::GetTime();
  // Key equivalents pressed since the last frame run now, with the entries
  // chosen in the menus and the toolbar.
  input.textInputAtFrameStart = ImGui::GetIO().WantTextInput;
  takeShortcuts();
  // While the screen holds the keyboard, Control is the machine's and the
  // menus' keys take Super: their labels say so, also in a menu opened over
  // the screen, which has the keyboard again once the menu closes.
  labelCommandAsSuper(screenKeepsKeyboard() && !commandIsOpenApple());
  runMenuActions();
  updateScreenSource();
  media.update(ImGui::GetTime());
  saveStates->update(ImGui::GetTime());
  if (const std::optional<bool> written = settingsFile.takeWritten()) settingsWritten(*written);
  updateMouse();

  ui::SetWindowDocking(settings.windowDocking);
  screen.windowName = nullptr;
  screen.menusDrawn = screen.fullPage || !menus.empty();
  screen.sizing.frameStarted();
  if (screen.fullPage) {
    drawFullPage();
  } else {
    drawMenuBarAndToolbar();
    if (settings.showStatusBar) drawStatusBar();
    ui::drawDockSpace(screen.dockSpaceReady, "Screen");
    // The first frame has no menus yet, so the screen window waits for the
    // work area below the menu bar and toolbar before it takes its place.
    if (settings.showScreen && !menus.empty()) drawScreenWindow();
  }
  drawToolWindows();
  drawSwitchConfirmation();
  drawBatteryResetQuestion();
  drawMemoryQuestion();
  drawQuitQuestion();
  drawAboutBox(&dialogs.about);
  drawSettingsError();
  drawOpenRefusals();
  fileDialog.draw();
  drawNotice();
  ui::KeepQuestionInFront();
  keepFileFolder();
  routeKeyboard();
  releaseChord(false);
  buildMenus();
  // What this pass changed goes to the file whether or not another comes.
  settingsFile.catchChange();
}

void App::drawMenuBarAndToolbar() {
  const auto chosen = [this](const std::string& id) { menuChosen(id); };
  StandardMenuActions standard;
  standard.about = [this] { dialogs.about = true; };
  standard.quit = [this] { quit(); };
  standard.minimise = platform.minimise;
  standard.zoom = platform.zoom;
  drawMenuBar(menus, chosen, standard);
  drawToolbar(toolbarState, menus, chosen);
}

double App::untilNextDraw(bool input, bool hidden) {
  // A picture taken now supersedes one taken earlier and not yet shown,
  // and a change in that one counts as its own.
  if (const FrameQueue::Frame* taken = emulation.frames.take()) {
    screen.waitingChanged = taken->changed || (screen.waitingFrame != nullptr && screen.waitingChanged);
    screen.waitingFrame = taken;
  }
  const bool powered = emulation.powered.load();
  if (!screen.pictureDue) {
    ScreenFeed::Frame frame;
    if (screen.waitingFrame != nullptr)
      frame = {screen.waitingFrame->pixels.data(), screen.waitingFrame->width, screen.waitingFrame->height,
               screen.waitingChanged};
    screen.pictureDue = screen.feed.wouldChange(powered, screen.waitingFrame != nullptr ? &frame : nullptr);
  }
  screen.hidden = hidden;
  return screen.pacing.untilPass(steadySeconds(), redrawFacts(input, hidden));
}

RedrawPacing::Facts App::redrawFacts(bool input, bool hidden) const {
  RedrawPacing::Facts facts;
  facts.hidden = hidden;
  facts.input = input;
  facts.newPicture = screen.pictureDue;
  facts.machineFrame = screen.waitingFrame != nullptr;
  facts.held = userHolds();
  facts.moving = somethingMoves();
  facts.changeAt = screen.changeAt;
  return facts;
}

bool App::userHolds() const {
  if (!started || screen.sizing.liveResize) return true;
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  for (const bool down : g.IO.MouseDown)
    if (down) return true;
  // A held key repeats.
  for (int key = ImGuiKey_NamedKey_BEGIN; key < ImGuiKey_NamedKey_END; ++key)
    if (ImGui::IsKeyDown(static_cast<ImGuiKey>(key))) return true;
  // A text field in use only blinks its caret, which wakes the loop by itself.
  return g.ActiveId != 0 && g.ActiveId != g.InputTextState.ID;
}

bool App::somethingMoves() const {
  const bool running = emulation.powered.load() && !(workbench && workbench->debuggerPaused());
  return (running && platform.renderer != nullptr && platform.renderer->animated()) || media.plattersTurnInSight();
}

bool App::pictureWhole() const {
  if (!started || !screen.menusDrawn) return false;
  if (screen.windowName == nullptr) return !screen.fullPage && !settings.showScreen;
  // A window Dear ImGui has not placed yet is hidden in its first frame.
  const ImGuiWindow* window = ImGui::FindWindowByName(screen.windowName);
  return window != nullptr && window->Active && !window->Hidden;
}

bool App::showFrame(bool forced) {
  const ui::DrawnPicture drawn = ui::drawnPicture();
  uint64_t fingerprint = drawn.fingerprint ^ (screen.textureChanges * 0x9E3779B97F4A7C15ull);
  if (platform.renderer != nullptr) fingerprint ^= platform.renderer->drawCount() * 0xC2B2AE3D27D4EB4Full;
  // What a hidden window would show is shown once it is back.
  const bool show = forced || (!screen.hidden && (drawn.texturesPending || fingerprint != screen.shownFingerprint));
  if (show || !screen.hidden) screen.shownFingerprint = fingerprint;
  const double changeAt = ui::takeChangeTime();
  screen.changeAt = changeAt == RedrawPacing::NEVER ? RedrawPacing::NEVER
                                                    : screen.frameSteady + (changeAt - screen.frameImGuiTime);
  screen.pacing.passed(steadySeconds(), show);
  return show;
}

void App::updateScreenSource() {
  // The oldest waiting picture, or the newest when three wait.
  const FrameQueue::Frame* taken = emulation.frames.take();
  bool changed = taken != nullptr && taken->changed;
  if (screen.waitingFrame != nullptr) {
    changed = changed || screen.waitingChanged;
    if (taken == nullptr) taken = screen.waitingFrame;
  }
  screen.waitingFrame = nullptr;
  screen.pictureDue = false;
  if (platform.renderer == nullptr) return;
  ScreenFeed::Frame frame;
  if (taken != nullptr) frame = {taken->pixels.data(), taken->width, taken->height, changed};
  screen.feed.update(*platform.renderer, emulation.powered.load(), taken != nullptr ? &frame : nullptr,
                    currentProfile);
}

void App::drawScreenWindow() {
  // Undocked, the window keeps the picture's shape as its edges are dragged.
  if (!screen.sizing.screenDocked && screen.sizing.screenAspect > 0.0f)
    ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0), ImVec2(FLT_MAX, FLT_MAX), keepScreenShape,
                                        screen.sizing.shapeCallbackData());
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
  ui::nextWindowWithoutTabBar();
  const bool open = ui::BeginWindow("Screen", &settings.showScreen,
                                    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  ImGui::PopStyleVar();
  if (open) {
    screen.windowName = "Screen";
    drawScreen();
  }
  ImGui::End();
}

void App::drawFullPage() {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->Pos);
  ImGui::SetNextWindowSize(viewport->Size);
  ImGui::SetNextWindowViewport(viewport->ID);
  if (screen.focusFullPage) {
    screen.focusFullPage = false;
    ImGui::SetNextWindowFocus();
  }
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                                 ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                                 ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoDocking;
  if (ImGui::Begin("##FullPage", nullptr, flags)) {
    screen.windowName = "##FullPage";
    drawScreen();
    if (ui::BeginPopupInFront(ImGui::GetID("##FullPageMenu"), [] { return ImGui::BeginPopupContextWindow("##FullPageMenu"); })) {
      if (ImGui::MenuItem("Leave Full Page", "Ctrl+Esc")) screen.fullPage = false;
      if (ImGui::MenuItem("Display Settings")) {
        settings.showDisplaySettings = !settings.showDisplaySettings;
        markSettingsChanged();
      }
      ImGui::EndPopup();
    }
  }
  ImGui::End();
  ImGui::PopStyleVar(3);
}

void App::drawScreen() {
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const ImVec2 a = ImGui::GetContentRegionAvail();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(p, p + a, IM_COL32(0, 0, 0, 255));

  float shape = 560.0f / 384.0f;
  if (currentProfile != nullptr && currentProfile->aspectHeight > 0)
    shape = static_cast<float>(currentProfile->aspectWidth) / static_cast<float>(currentProfile->aspectHeight);
  const ImGuiViewport* viewport = ImGui::GetWindowViewport();
  const float scale = viewport->FramebufferScale.x > 0.0f ? viewport->FramebufferScale.x : 1.0f;
  const PictureFit fit = fitPicture(p.x, p.y, {a.x, a.y}, shape, scale);
  const ImVec2 min(fit.left, fit.top), max(fit.left + fit.width, fit.top + fit.height);
  if (ScreenRenderer* renderer = platform.renderer.get(); renderer != nullptr && fit.pixelWidth > 0) {
    if (void* texture = renderer->render(fit.pixelWidth, fit.pixelHeight, scale))
      draw->AddImage(ImTextureRef(reinterpret_cast<ImTextureID>(texture)), min, max);
    if (const std::string error = renderer->error(); !error.empty())
      draw->AddText(p + ImVec2(8, 8), IM_COL32(0xE0, 0x3A, 0x3E, 255), error.c_str());
  }

  // The window around the picture follows its shape: the main window while
  // the screen fills it, docked alone or as the full page. With tool windows
  // docked beside it the main window keeps the size the user gave it (keeping
  // the width, a neighbour on the side would only ever shrink its height) and
  // the picture keeps its shape within its part.
  const ImGuiWindow* window = ImGui::GetCurrentWindow();
  const bool docked = window->DockIsActive;
  const ImVec2 chrome = window->Size - a;
  const ImGuiViewport* main = ImGui::GetMainViewport();
  const bool dockedAlone = docked && ImGui::DockNodeGetRootNode(window->DockNode) == window->DockNode &&
                           window->DockNode->Windows.Size == 1;
  const bool fillsMain = window->Viewport == main && (dockedAlone || screen.windowName == std::string("##FullPage"));
  if (screen.sizing.screenDrawn(shape, docked, {chrome.x, chrome.y}, fillsMain,
                               {main->Size.x - a.x, main->Size.y - a.y}))
    fitMainWindow();

  ImGui::InvisibleButton("##screen", ImVec2(std::max(a.x, 1.0f), std::max(a.y, 1.0f)));
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  const bool hovered =
      ImGui::IsItemHovered() && mouse.x >= min.x && mouse.y >= min.y && mouse.x < max.x && mouse.y < max.y;
  if (hovered && ImGui::IsItemClicked(ImGuiMouseButton_Left) && input.screenFocused && input.machineHasMouse &&
      emulation.powered.load())
    setMouseCaptured(true);
  // Focus counts only while the window's own platform window has the keyboard.
  const bool viewportFocused = (ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_ViewportsEnable) == 0 ||
                               (window->Viewport->Flags & ImGuiViewportFlags_IsFocused) != 0;
  input.screenFocused = ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows) && viewportFocused;
  drawMouseHints(min, max, hovered, input.screenFocused);
  drawScreenDrop(p, p + a);
}

void App::fitMainWindow() {
  ScreenSizing::FitInputs in;
  const ImGuiViewport* main = ImGui::GetMainViewport();
  in.viewport = {main->Size.x, main->Size.y};
  in.frameCount = ImGui::GetFrameCount();
  in.mouseDown = ImGui::IsMouseDown(ImGuiMouseButton_Left);
  // A maximised window has the size the desktop gave it; it follows the
  // screen's shape again once it is back to its own frame.
  in.canResize = static_cast<bool>(platform.resizeContent) && !(settings.mainWindow && settings.mainWindow->maximised);
  if (platform.maxContentSize) {
    const ImVec2 most = platform.maxContentSize();
    if (most.x > 0.0f && most.y > 0.0f) in.maxContent = Size2{most.x, most.y};
  }
  if (const std::optional<Size2> size = screen.sizing.fitMainWindow(in))
    platform.resizeContent(size->width, size->height);
}

bool App::mainContentSizeFor(float proposedWidth, float proposedHeight, float currentWidth, float currentHeight,
                             float& width, float& height) const {
  return screen.sizing.mainContentSizeFor(proposedWidth, proposedHeight, currentWidth, currentHeight, width, height);
}

bool App::mainContentSizeWithin(float maxWidth, float maxHeight, float& width, float& height) const {
  return screen.sizing.mainContentSizeWithin(maxWidth, maxHeight, width, height);
}

void App::beginLiveResize(bool byWidth) {
  screen.sizing.beginLiveResize(byWidth);
  ImGuiIO& io = ImGui::GetIO();
  // The pointer is the window manager's while an edge is dragged.
  io.ConfigFlags |= ImGuiConfigFlags_NoMouse;
  io.AddMouseButtonEvent(ImGuiMouseButton_Left, false);
  ImGuiContext& g = *ImGui::GetCurrentContext();
  if (g.MovingWindow != nullptr) g.MovingWindow = nullptr;
  ImGui::ClearActiveID();
}

void App::endLiveResize() {
  screen.sizing.endLiveResize();
  if (!input.mouseCaptured) ImGui::GetIO().ConfigFlags &= ~ImGuiConfigFlags_NoMouse;
}

void App::install(std::unique_ptr<Workbench> windows, std::vector<ToolWindow> table) {
  workbench = std::move(windows);
  toolWindows = std::move(table);
}

const ToolWindow* App::toolWindow(bool Settings::*open) const {
  for (const ToolWindow& window : toolWindows)
    if (window.open == open) return &window;
  return nullptr;
}

bool App::hasToolWindow(bool Settings::*open) const { return toolWindow(open) != nullptr; }

void App::showWindow(bool Settings::*open) {
  settings.*open = true;
  // The window comes to the front when it is next drawn, after the click
  // that asked for it is done with the window it was made in.
  raiseNext = open;
  markSettingsChanged();
}

void App::drawToolWindows() {
  const ImGuiViewport* main = ImGui::GetMainViewport();
  for (ToolWindow& window : toolWindows) {
    if (window.everyFrame) window.everyFrame();
    if (!window.draw) continue;
    bool& flag = settings.*window.open;
    const bool offered = window.available();
    bool open = flag && offered;
    const bool raise = open && raiseNext == window.open;
    if (raise) {
      raiseNext = nullptr;
      ImGui::SetNextWindowFocus();
    }
    if (open && window.firstPosition.x >= 0.0f) {
      // A window of known width is moved left as far as it needs to open
      // inside the main window.
      const float x = std::max(0.0f, std::min(window.firstPosition.x, main->WorkSize.x - window.firstWidth));
      ImGui::SetNextWindowPos(main->WorkPos + ImVec2(x, window.firstPosition.y), ImGuiCond_FirstUseEver);
    }
    const bool firstUse = open && ImGui::FindWindowByName(window.name.c_str()) == nullptr &&
                          ImGui::FindWindowSettingsByID(ImHashStr(window.name.c_str())) == nullptr;
    window.draw(&open);
    if (firstUse) keepInside(window.name.c_str(), main);
    if (raise) {
      // A docked window comes forward with its dock space, over the windows
      // that float above it.
      ImGuiWindow* drawn = ImGui::FindWindowByName(window.name.c_str());
      if (drawn != nullptr && drawn->DockIsActive) ImGui::BringWindowToDisplayFront(drawn->RootWindowDockTree);
    }
    // A window that drew nothing this frame leaves nothing to the next one.
    ImGui::GetCurrentContext()->NextWindowData.ClearFlags();
    // A window hidden because the model lacks it keeps its flag for the next
    // model that has it.
    if (offered && open != flag) {
      flag = open;
      markSettingsChanged();
    }
  }
}

void App::keepInside(const char* name, const ImGuiViewport* main) {
  // A window placed for the first time opens inside the main window's work
  // area, whatever size it chose for itself.
  ImGuiWindow* drawn = ImGui::FindWindowByName(name);
  if (drawn == nullptr || drawn->DockIsActive || drawn->Viewport != main) return;
  const ImVec2 min = main->WorkPos, max = main->WorkPos + main->WorkSize;
  // One its content sizes takes its size at the next frame, from what it
  // drew in this one.
  const ImVec2 full = (drawn->Flags & ImGuiWindowFlags_AlwaysAutoResize) != 0 ? ImGui::CalcWindowNextAutoFitSize(drawn)
                                                                              : drawn->SizeFull;
  const ImVec2 size(std::min(full.x, max.x - min.x), std::min(full.y, max.y - min.y));
  const auto inside = [&](ImVec2 place) {
    return ImVec2(std::clamp(place.x, min.x, std::max(min.x, max.x - size.x)),
                  std::clamp(place.y, min.y, std::max(min.y, max.y - size.y)));
  };
  // Nor over the title bar of a window open in the main window, where that
  // one is grabbed and its buttons are: of its own place and the places a
  // title bar's height below and right of each such window (as a desktop
  // cascades the windows it opens) or just above it, the first that covers
  // the fewest.
  std::vector<ImRect> titleBars;
  for (const ImGuiWindow* other : ImGui::GetCurrentContext()->Windows) {
    if (other == drawn || other != other->RootWindow || other->IsFallbackWindow || !(other->Active || other->WasActive) ||
        other->Hidden || other->DockIsActive || other->Viewport != main ||
        (other->Flags & (ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_Popup | ImGuiWindowFlags_Tooltip)) != 0)
      continue;
    titleBars.emplace_back(other->Pos, other->Pos + ImVec2(std::min(other->Size.x, TITLE_BAR_GRAB), other->TitleBarHeight));
  }
  const auto covered = [&](ImVec2 place) {
    const ImRect rect(place, place + size);
    return std::count_if(titleBars.begin(), titleBars.end(), [&](const ImRect& bar) { return rect.Overlaps(bar); });
  };
  ImVec2 at = inside(drawn->Pos);
  for (const ImRect& bar : titleBars) {
    for (const ImVec2 place : {bar.Min + ImVec2(drawn->TitleBarHeight, drawn->TitleBarHeight),
                               ImVec2(at.x, bar.Min.y - size.y)}) {
      if (covered(at) == 0) break;
      if (covered(inside(place)) < covered(at)) at = inside(place);
    }
  }
  if ((drawn->Flags & ImGuiWindowFlags_AlwaysAutoResize) == 0 && (size.x != full.x || size.y != full.y))
    ImGui::SetWindowSize(drawn, size);
  if (at.x != drawn->Pos.x || at.y != drawn->Pos.y) ImGui::SetWindowPos(drawn, at);
}

namespace {

// A modal question of the program's shape; true while it is open.
bool beginQuestion(const char* title) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  ui::QuestionInFront();
  return ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize);
}

}  // namespace

void App::drawSwitchConfirmation() {
  if (dialogs.switchQuestion && !ImGui::IsPopupOpen("Switch Machine?")) {
    if (!ui::OpenQuestion("Switch Machine?")) return;
    // What can go back to its file goes now; the rest is named in the question.
    writeBackMedia();
    dialogs.switchUnsaved = unsavedMedia();
  }
  if (!beginQuestion("Switch Machine?")) {
    if (dialogs.switchQuestion) answerSwitch(std::nullopt);
    dialogs.switchQuestion = false;
    return;
  }
  const MachineProfile& target = machineProfileFor(dialogs.switchTarget, VideoStandard::NTSC);
  ImGui::Text("Switch to the %s?", target.displayName);
  ImGui::TextDisabled("The running machine is turned off and its disks are ejected.");
  if (!dialogs.switchUnsaved.empty()) {
    ImGui::Spacing();
    ImGui::TextUnformatted(dialogs.switchUnsaved.size() == 1 ? "This disk has changes that are not saved:"
                                                             : "These disks have changes that are not saved:");
    for (const std::string& name : dialogs.switchUnsaved) ImGui::BulletText("%s", name.c_str());
    ImGui::TextDisabled("Eject a disk to save it. Switching now loses its changes.");
  }
  ImGui::Spacing();
  if (ui::Button("Switch", ImVec2(120, 0), ui::ButtonKind::Prominent) || ui::DefaultKeyPressed()) {
    dialogs.switchQuestion = false;
    ImGui::CloseCurrentPopup();
    answerSwitch(switchMachine(dialogs.switchTarget));
  }
  ImGui::SameLine();
  if (ui::Button("Cancel", ImVec2(120, 0)) || ImGui::IsKeyPressed(ImGuiKey_Escape, true)) {
    dialogs.switchQuestion = false;
    ImGui::CloseCurrentPopup();
    answerSwitch(std::nullopt);
  }
  ImGui::EndPopup();
}

void App::askSwitchMachine(MachineId id, std::function<void(std::optional<bool> switched)> answered) {
  // A newer request takes the place of one still waiting for its answer.
  answerSwitch(std::nullopt);
  dialogs.switchTarget = id;
  dialogs.switchQuestion = true;
  dialogs.switchAnswered = std::move(answered);
}

void App::answerSwitch(std::optional<bool> switched) {
  std::function<void(std::optional<bool>)> answered = std::move(dialogs.switchAnswered);
  dialogs.switchAnswered = nullptr;
  if (answered) answered(switched);
}

void App::drawBatteryResetQuestion() {
  if (dialogs.batteryResetQuestion && !ui::OpenQuestion("Reset battery RAM?")) return;
  if (!beginQuestion("Reset battery RAM?")) {
    dialogs.batteryResetQuestion = false;
    return;
  }
  ImGui::TextUnformatted("Reset the IIgs's battery RAM?");
  ImGui::TextDisabled("Every Control Panel setting goes back to its default, and the machine");
  ImGui::TextDisabled("restarts. Disks stay in their drives; anything in memory is lost.");
  ImGui::Spacing();
  if (ui::Button("Reset", ImVec2(120, 0), ui::ButtonKind::Prominent) || ui::DefaultKeyPressed()) {
    dialogs.batteryResetQuestion = false;
    ImGui::CloseCurrentPopup();
    releaseKeys();
    emulation.withMachine([](host::MachineHost& host) { return host.resetBatteryRam(); });
    saveBatteryRamIfChanged();
  }
  ImGui::SameLine();
  if (ui::Button("Cancel", ImVec2(120, 0), ui::ButtonKind::Plain) || ImGui::IsKeyPressed(ImGuiKey_Escape, true)) {
    dialogs.batteryResetQuestion = false;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

void App::drawMemoryQuestion() {
  if (dialogs.memoryQuestion && !ui::OpenQuestion("Change memory?")) return;
  if (!beginQuestion("Change memory?")) {
    dialogs.memoryQuestion = false;
    return;
  }
  ImGui::Text("Give the IIgs %s of memory?", iigsMemoryLabel(dialogs.memoryTargetKB));
  ImGui::TextDisabled("The machine restarts. Disks stay in their drives; anything in memory is lost.");
  ImGui::Spacing();
  if (ui::Button("Restart", ImVec2(120, 0), ui::ButtonKind::Prominent) || ui::DefaultKeyPressed()) {
    dialogs.memoryQuestion = false;
    ImGui::CloseCurrentPopup();
    setIIgsMemory(dialogs.memoryTargetKB);
  }
  ImGui::SameLine();
  if (ui::Button("Cancel", ImVec2(120, 0), ui::ButtonKind::Plain) || ImGui::IsKeyPressed(ImGuiKey_Escape, true)) {
    dialogs.memoryQuestion = false;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

void App::drawQuitQuestion() {
  if (dialogs.quitQuestion && ui::OpenQuestion("Quit Tessan?")) dialogs.quitQuestion = false;
  if (!beginQuestion("Quit Tessan?")) {
    dialogs.quitAsking = dialogs.quitQuestion;
    return;
  }
  dialogs.quitAsking = true;
  if (!dialogs.quitUnsaved.empty()) {
    ImGui::TextUnformatted(dialogs.quitUnsaved.size() == 1 ? "This disk has changes that are not saved:"
                                                   : "These disks have changes that are not saved:");
    for (const std::string& name : dialogs.quitUnsaved) ImGui::BulletText("%s", name.c_str());
    ImGui::TextDisabled("Eject a disk to save it. Quitting now loses its changes.");
  }
  if (!dialogs.quitHeldBack.empty()) {
    if (!dialogs.quitUnsaved.empty()) ImGui::Spacing();
    const bool one = dialogs.quitHeldBack.size() == 1;
    ImGui::TextUnformatted(one ? "This disk is ahead of its file:" : "These disks are ahead of their files:");
    for (const std::string& name : dialogs.quitHeldBack) ImGui::BulletText("%s", name.c_str());
    ImGui::TextDisabled(saveStates->resumeOnLaunch
                            ? (one ? "The next start resumes with it as the machine has it. Eject it to save it as a new file."
                                   : "The next start resumes with them as the machine has them. Eject a disk to save it as a new file.")
                            : (one ? "Quitting now loses what its file lacks. Eject it to save it as a new file."
                                   : "Quitting now loses what their files lack. Eject a disk to save it as a new file."));
  }
  // The machine runs on under the question: what the files lack grows.
  if (!dialogs.quitWriting.empty()) dialogs.quitWriting = media.stillWriting();
  if (!dialogs.quitWriting.empty()) {
    if (!dialogs.quitUnsaved.empty() || !dialogs.quitHeldBack.empty()) ImGui::Spacing();
    // Paused, the machine leaves its drive in the middle of the write until
    // it runs again: only then can the program finish.
    const bool paused = emulation.withMachine([](host::MachineHost& host) { return host.isPaused(); });
    const bool one = dialogs.quitWriting.size() == 1;
    if (paused)
      ImGui::TextUnformatted(one ? "The Apple II is paused in the middle of writing to this disk:"
                                 : "The Apple II is paused in the middle of writing to these disks:");
    else
      ImGui::TextUnformatted(one ? "The Apple II is still writing to this disk:"
                                 : "The Apple II is still writing to these disks:");
    // Long lines, wrapped as the question's other text is not.
    ImGui::PushTextWrapPos(ImGui::GetFontSize() * 36.0f);
    for (const std::string& what : dialogs.quitWriting) {
      ImGui::Bullet();
      ImGui::TextWrapped("%s", what.c_str());
    }
    ImGui::TextDisabled(paused ? "Resume the Apple II and let the program finish or pause, then quit again. Quitting "
                                 "now leaves the file as it is."
                               : "Let the program finish or pause, then quit again. Quitting now leaves the file as "
                                 "it is.");
    ImGui::PopTextWrapPos();
  }
  if (!dialogs.quitFailures.empty()) {
    if (!dialogs.quitUnsaved.empty() || !dialogs.quitHeldBack.empty() || !dialogs.quitWriting.empty())
      ImGui::Spacing();
    ImGui::TextUnformatted("These could not be written:");
    for (const std::string& what : dialogs.quitFailures) ImGui::BulletText("%s", what.c_str());
    ImGui::TextDisabled("Make room on the disk or let the program write there, then quit again.");
  }
  if (!dialogs.quitWaiting.empty()) {
    if (!dialogs.quitUnsaved.empty() || !dialogs.quitHeldBack.empty() || !dialogs.quitWriting.empty() ||
        !dialogs.quitFailures.empty())
      ImGui::Spacing();
    ImGui::TextUnformatted(dialogs.quitWaiting.size() == 1 ? "This disk waits for its drive:"
                                                           : "These disks wait for their drives:");
    for (const std::string& what : dialogs.quitWaiting) ImGui::BulletText("%s", what.c_str());
    ImGui::TextDisabled("Quitting now leaves it out: open it again at the next start.");
  }
  ImGui::Spacing();
  if (ui::Button("Quit Anyway", ImVec2(120, 0), ui::ButtonKind::Plain)) {
    dialogs.quitRequested = true;
    dialogs.quitApproved = true;
    ImGui::CloseCurrentPopup();
  }
  ImGui::SameLine();
  if (ui::Button("Cancel", ImVec2(120, 0), ui::ButtonKind::Prominent) || ui::DefaultKeyPressed() ||
      ImGui::IsKeyPressed(ImGuiKey_Escape, true)) {
    // The program goes on. The state just saved to resume from stays: it is
    // the newest whole one, should the session end without a quit.
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

void App::drawOpenRefusals() {
  // It waits for a message already up (a drive's own refusal) to be
  // dismissed.
  if (dialogs.openRefusalsPending && ui::OpenQuestion("Could Not Open")) dialogs.openRefusalsPending = false;
  if (!beginQuestion("Could Not Open")) return;
  ImGui::TextUnformatted(dialogs.openRefusals.size() == 1 ? "This could not be opened:"
                                                          : "These could not be opened:");
  for (const std::string& refusal : dialogs.openRefusals) ImGui::BulletText("%s", refusal.c_str());
  ImGui::Spacing();
  // The key that dismissed the message before it does not dismiss this one too.
  const bool keys = !ImGui::IsWindowAppearing();
  if (ui::Button("OK", ImVec2(120, 0), ui::ButtonKind::Prominent) || ui::DefaultKeyPressed() ||
      (keys && ImGui::IsKeyPressed(ImGuiKey_Escape, false))) {
    dialogs.openRefusals.clear();
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

void App::drawSettingsError() {
  if (dialogs.settingsErrorPending && ui::OpenQuestion("Settings Error")) dialogs.settingsErrorPending = false;
  if (!beginQuestion("Settings Error")) return;
  ImGui::PushTextWrapPos(ImGui::GetFontSize() * 32.0f);
  ImGui::TextUnformatted(dialogs.settingsErrorText.c_str());
  ImGui::PopTextWrapPos();
  ImGui::Spacing();
  if (ui::Button("OK", ImVec2(120, 0), ui::ButtonKind::Prominent) || ImGui::IsKeyPressed(ImGuiKey_Enter, false) ||
      ImGui::IsKeyPressed(ImGuiKey_Escape, false))
    ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

}  // namespace k7m::native
