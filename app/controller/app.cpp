#include "app/controller/app.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/ui/menu_bar.h"
#include "app/screen/no_signal.h"
#include "app/screen/screen_renderer.h"
#include "app/ui/toolbar.h"
#include "app/ui/widgets.h"
#include "app/ui/window_frame.h"

namespace k7m::native {

App::App(std::string dir, Platform p)
    : settingsDir(std::move(dir)),
      iniPath(settingsDir + "/layout.ini"),
      settingsFile(iniPath),
      platform(std::move(p)),
      emulation(),
      diskDrives(std::make_unique<DiskDrives>(emulation, platform, settingsDir + "/Media")),
      hardDrives(std::make_unique<HardDrives>(emulation, platform, settingsDir + "/Media")),
      disk35Drives(std::make_unique<Disk35Drives>(emulation, platform, settingsDir + "/Media")),
      equalizerWindow(&emulation.equalizer) {
  // Unless the host brings its own, every open and save panel is ours.
  if (!platform.openPanel) {
    platform.openPanel = [this](const std::string& message, const std::vector<std::string>& extensions,
                                std::function<void(const std::string&)> done) {
      fileDialog.open(message, extensions, std::move(done));
    };
  }
  if (!platform.savePanel) {
    platform.savePanel = [this](const std::string& message, const std::string& defaultName,
                                const std::vector<std::string>& extensions,
                                std::function<void(const std::string&)> done) {
      fileDialog.save(message, defaultName, extensions, std::move(done));
    };
  }
  SaveStates::Hooks hooks;
  hooks.currentProfile = [this] { return started ? currentProfile : nullptr; };
  const auto keepMedia = [this] {
    writeBackMedia();
    for (DrivePanelCore* panel : drivePanelList()) panel->keepChangesBeforeLoad();
  };
  hooks.switchMachine = [this, keepMedia](MachineId id) {
    keepMedia();
    return switchMachine(id);
  };
  hooks.beforeLoad = keepMedia;
  hooks.afterLoad = [this] {
    for (DrivePanelCore* panel : drivePanelList()) panel->syncWithMachine();
  };
  saveStates = std::make_unique<SaveStates>(emulation, platform, settingsDir + "/States", std::move(hooks));
  handlers.addMainSection(settings, noSlotClock, [this] { return saveStates->autosave; });
  // The controller draws the Save States window itself, every frame, so that
  // its dialogs show while it is closed; the entry tells the menus it exists.
  addToolWindow(ToolWindow{"Save States", &Settings::showSaveStates, nullptr, [this] { drawSaveStates(); }});

  drivePanels.smartPortPresent = [this] { return hardDrives->smartPortPresent; };
  drivePanels.hardDriveHasImage = [this](int device) { return hardDrives->hasImage(device); };
  drivePanels.chooseHardDriveImage = [this](int device) { hardDrives->chooseImage(device); };
  drivePanels.ejectHardDrive = [this](int device) { hardDrives->requestEject(device); };
  drivePanels.disk35HasDisk = [this](int drive) { return disk35Drives->hasDisk(drive); };
  drivePanels.chooseDisk35 = [this](int drive) { disk35Drives->chooseDisk(drive); };
  drivePanels.ejectDisk35 = [this](int drive) { disk35Drives->requestEject(drive); };
  removeStaleTemporaries();
}

void App::removeStaleTemporaries() {
  for (const char* file : {"/layout.ini", "/display-profiles.ini", "/iigs-battery-ram.bin"})
    removeStaleTemporary(settingsDir + file);
  for (DrivePanelCore* panel : drivePanelList()) panel->removeStaleTemporaries();
  saveStates->store.removeStaleTemporaries();
}

void App::loadSettings() {
  if (settingsFile.load()) return;
  settingsUnsaved = true;
  settingsErrorText = "The settings in " + iniPath +
                      " could not be read, so the program starts with its defaults and leaves that file as it is.";
  settingsErrorPending = true;
}

bool App::saveSettings() {
  const bool saved = settingsFile.save();
  if (!saved && !settingsUnsaved) {
    settingsErrorText = "Could not write the settings to " + iniPath +
                        ". They are written again after the next change, and when you quit.";
    settingsErrorPending = true;
  }
  settingsUnsaved = !saved;
  return saved;
}

void App::saveSettingsAtExit() {
  if (!saveSettings()) std::fprintf(stderr, "Tessan: the settings could not be written to %s\n", iniPath.c_str());
}

App::~App() { shutdown(); }

void App::markSettingsChanged() { ImGui::MarkIniSettingsDirty(); }

std::array<DrivePanelCore*, 3> App::drivePanelList() const {
  return {diskDrives.get(), hardDrives.get(), disk35Drives.get()};
}

std::vector<std::string> App::unsavedMedia() const {
  std::vector<std::string> names;
  for (DrivePanelCore* panel : drivePanelList())
    for (std::string& name : panel->unsavedDisks()) names.push_back(std::move(name));
  return names;
}

void App::writeBackMedia() {
  for (DrivePanelCore* panel : drivePanelList()) panel->writeBackAll();
}

void App::quit() {
  if (mayQuit()) quitRequested = true;
}

bool App::mayQuit() {
  if (!started || quitApproved) return true;
  // Whatever changed since the last write-back goes to its file now, so that
  // the question lists exactly the media that would be lost; and what the
  // quit saves is saved now, while a failure can still be shown.
  writeBackMedia();
  quitUnsaved = unsavedMedia();
  quitFailures = saveForQuit();
  if (quitUnsaved.empty() && quitFailures.empty()) return true;
  quitQuestion = true;
  return false;
}

std::vector<std::string> App::saveForQuit() {
  std::vector<std::string> failed;
  // The quit question names what failed; the savers' own messages would
  // cover it, so they are dropped.
  const bool autosaved = saveStates->autosaveNow(false);
  const bool remembered = saveStates->rememberForNextLaunch();
  if (!autosaved) failed.push_back("The autosave, in " + saveStates->store.dir);
  if (!remembered) failed.push_back("The machine as it is, to resume at the next start, in " + saveStates->store.dir);
  if (!autosaved || !remembered) saveStates->errorPending = false;
  if (!saveBatteryRamIfChanged(-1.0)) failed.push_back("The IIgs battery RAM, in " + settingsDir);
  if (!saveSettings()) {
    failed.push_back("The settings, in " + iniPath);
    settingsErrorPending = false;
  }
  return failed;
}

void App::shutdown() {
  if (!started) return;
  releaseKeys();
  if (mouseCaptured) setMouseCaptured(false);
  if (quitApproved) {
    writeBackMedia();
  } else {
    // Nobody was asked (the session is ending from outside): changes no file
    // can take are kept as copies in the drives' recent lists.
    for (DrivePanelCore* panel : drivePanelList()) panel->keepChangesBeforeLoad();
  }
  std::vector<std::string> failed;
  if (!saveStates->autosaveNow(false)) failed.push_back("the autosave");
  if (!saveStates->rememberForNextLaunch()) failed.push_back("the machine's state for the next start");
  if (!saveBatteryRamIfChanged(-1.0)) failed.push_back("the IIgs battery RAM");
  emulation.stop();
  started = false;
  // No frame will show a message now.
  for (const std::string& what : failed) std::fprintf(stderr, "Tessan: %s could not be saved\n", what.c_str());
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
  if (!started) {
    startEmulation();
    if (!pendingOpens.empty()) {
      std::vector<std::string> paths = std::move(pendingOpens);
      pendingOpens.clear();
      openFiles(paths);
    }
  }
  // Key equivalents pressed since the last frame run now, with the entries
  // chosen in the menus and the toolbar.
  textInputAtFrameStart = ImGui::GetIO().WantTextInput;
  takeShortcuts();
  runMenuActions();
  updateScreenSource();
  diskDrives->update(ImGui::GetTime());
  hardDrives->update(ImGui::GetTime());
  disk35Drives->update(ImGui::GetTime());
  saveStates->update(ImGui::GetTime());
  saveBatteryRamIfChanged(ImGui::GetTime());
  if (SettingsFile::saveDue()) saveSettings();
  updateMouse();

  ui::SetWindowDocking(settings.windowDocking);
  screenWindowName = nullptr;
  if (fullPage) {
    drawFullPage();
    drawDiskDrives();
  } else {
    drawMenuBarAndToolbar();
    if (settings.showStatusBar) drawStatusBar();
    // The first frame has no menus yet, so the screen window waits for the
    // work area below the menu bar and toolbar before it takes its place.
    if (settings.showScreen && !menus.empty()) drawScreenWindow();
    drawDiskDrives();
  }
  drawToolWindows();
  drawSwitchConfirmation();
  drawBatteryResetQuestion();
  drawMemoryQuestion();
  drawQuitQuestion();
  drawSettingsError();
  fileDialog.draw();
  routeKeyboard();
  buildMenus();
}

void App::drawMenuBarAndToolbar() {
  const auto chosen = [this](const std::string& id) { menuChosen(id); };
  drawMenuBar(menus, chosen, [this] { quit(); });
  drawToolbar(toolbarState, menus, chosen);
}

void App::updateScreenSource() {
  ScreenRenderer* renderer = platform.renderer.get();
  const bool powered = emulation.powered.load();
  if (powered != lastPowered) {
    lastPowered = powered;
    showNoSignal = true;
    if (renderer != nullptr) renderer->clearPersistence();
  }
  // The oldest waiting picture, or the newest when three wait; one taken
  // while the machine is off is dropped.
  if (const FrameQueue::Frame* frame = emulation.frames.take(); frame != nullptr && powered) {
    if (renderer != nullptr) renderer->upload(frame->pixels.data(), frame->width, frame->height);
    return;
  }
  if (powered) return;
  if (showNoSignal && currentProfile != nullptr && renderer != nullptr) {
    showNoSignal = false;
    const int w = currentProfile->frameWidth, h = currentProfile->frameHeight;
    const std::vector<uint8_t> picture = buildNoSignalFrame(w, h, noSignalMachineName(currentProfile->displayName));
    renderer->upload(picture.data(), w, h);
  }
}

void App::drawStatusBar() {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const float height = ImGui::GetFrameHeight();
  ImGui::SetNextWindowPos(ImVec2(viewport->Pos.x, viewport->Pos.y + viewport->Size.y - height));
  ImGui::SetNextWindowSize(ImVec2(viewport->Size.x, height));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8.0f, 2.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
                                 ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoNav;
  if (ImGui::Begin("##StatusBar", nullptr, flags)) {
    const char* name = currentProfile != nullptr ? currentProfile->displayName : "";
    if (emulation.powered.load())
      ImGui::Text("%s  |  %.3f MHz", name, emulation.clockMhz.load());
    else
      ImGui::Text("%s  |  Off", name);
    ImGui::SameLine();
    ImGui::TextDisabled("  |  Open Apple: Left Alt%s  |  Closed Apple: Right Alt  |  Control-Reset: Ctrl+F12",
                        commandIsOpenApple() ? " or Super" : "");
    // With the screen holding the keyboard, Ctrl is the Apple II's Control
    // key: the menus' Ctrl shortcuts take Super instead, or, where Super is
    // Open Apple, work once the keyboard has left the screen.
    if (keyboardToMachine) {
      ImGui::SameLine(0, 0);
      ImGui::TextDisabled("  |  Menu keys: %s",
                          commandIsOpenApple() ? "click outside the screen first" : "Super, not Ctrl");
    }
  }
  ImGui::End();
  ImGui::PopStyleVar(2);
}

void App::drawScreenWindow() {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const float bar = settings.showStatusBar ? ImGui::GetFrameHeight() : 0.0f;
  ImGui::SetNextWindowPos(viewport->WorkPos, ImGuiCond_FirstUseEver);
  ImGui::SetNextWindowSize(ImVec2(viewport->WorkSize.x, viewport->WorkSize.y - bar), ImGuiCond_FirstUseEver);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
  const bool open = ui::BeginWindow("Screen", &settings.showScreen,
                                    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  ImGui::PopStyleVar();
  if (open) {
    screenWindowName = "Screen";
    drawScreen();
  }
  ImGui::End();
}

void App::drawFullPage() {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->Pos);
  ImGui::SetNextWindowSize(viewport->Size);
  if (focusFullPage) {
    focusFullPage = false;
    ImGui::SetNextWindowFocus();
  }
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                                 ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                                 ImGuiWindowFlags_NoBringToFrontOnFocus;
  if (ImGui::Begin("##FullPage", nullptr, flags)) {
    screenWindowName = "##FullPage";
    drawScreen();
    if (ImGui::BeginPopupContextWindow("##FullPageMenu")) {
      if (ImGui::MenuItem("Leave Full Page", "Ctrl+Esc")) fullPage = false;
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
  ImVec2 fitted = a.x / shape > a.y ? ImVec2(a.y * shape, a.y) : ImVec2(a.x, a.x / shape);
  float scale = ImGui::GetIO().DisplayFramebufferScale.x;
  if (scale <= 0.0f) scale = 1.0f;
  const int pw = static_cast<int>(fitted.x * scale), ph = static_cast<int>(fitted.y * scale);
  const ImVec2 size(static_cast<float>(pw) / scale, static_cast<float>(ph) / scale);
  const ImVec2 min(p.x + std::floor((a.x - size.x) / 2.0f), p.y + std::floor((a.y - size.y) / 2.0f));
  const ImVec2 max = min + size;
  if (ScreenRenderer* renderer = platform.renderer.get(); renderer != nullptr && pw > 0 && ph > 0) {
    if (void* texture = renderer->render(pw, ph, scale))
      draw->AddImage(ImTextureRef(reinterpret_cast<ImTextureID>(texture)), min, max);
    if (const std::string error = renderer->error(); !error.empty())
      draw->AddText(p + ImVec2(8, 8), IM_COL32(0xE0, 0x3A, 0x3E, 255), error.c_str());
  }
  screenAspect = shape;

  ImGui::InvisibleButton("##screen", ImVec2(std::max(a.x, 1.0f), std::max(a.y, 1.0f)));
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  const bool hovered =
      ImGui::IsItemHovered() && mouse.x >= min.x && mouse.y >= min.y && mouse.x < max.x && mouse.y < max.y;
  if (hovered && ImGui::IsItemClicked(ImGuiMouseButton_Left) && screenFocused && machineHasMouse &&
      emulation.powered.load())
    setMouseCaptured(true);
  screenFocused = ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows);
  drawMouseHints(min, max, hovered, screenFocused);
  drawScreenDrop(p, p + a);
}

void App::addToolWindow(ToolWindow window) {
  for (ToolWindow& existing : toolWindows) {
    if (existing.open == window.open) {
      existing = std::move(window);
      return;
    }
  }
  toolWindows.push_back(std::move(window));
}

bool App::hasToolWindow(bool Settings::*open) const {
  return std::any_of(toolWindows.begin(), toolWindows.end(), [open](const ToolWindow& w) { return w.open == open; });
}

const ToolWindow* App::toolWindowNamed(const std::string& name) const {
  for (const ToolWindow& window : toolWindows) {
    if (window.name == name) return &window;
  }
  return nullptr;
}

void App::drawToolWindows() {
  for (ToolWindow& window : toolWindows) {
    if (window.everyFrame) window.everyFrame();
    bool& open = settings.*window.open;
    if (!open || !window.draw) continue;
    window.draw(&open);
    if (!open) markSettingsChanged();
  }
}

void App::drawDiskDrives() {
  if (settings.showEqualizer) {
    const ImVec2 base = ImGui::GetMainViewport()->WorkPos;
    ImGui::SetNextWindowPos(base + ImVec2(300, 140), ImGuiCond_FirstUseEver);
    equalizerWindow.draw(&settings.showEqualizer);
    if (equalizerWindow.changed) {
      equalizerWindow.changed = false;
      settings.equalizer = equalizerWindow.settings;
      markSettingsChanged();
    }
  }
  if (settings.showDiskDrives) {
    const ImVec2 base = ImGui::GetMainViewport()->WorkPos;
    ImGui::SetNextWindowPos(base + ImVec2(200, 380), ImGuiCond_FirstUseEver);
  }
  // Drawn while closed too: its save prompt and messages still show.
  const bool wasShown = settings.showDiskDrives;
  diskDrives->draw(&settings.showDiskDrives);
  if (wasShown != settings.showDiskDrives) markSettingsChanged();
  // The SmartPort window exists only while the machine has a SmartPort.
  if (settings.showHardDrives && hardDrives->smartPortPresent) {
    const ImVec2 base = ImGui::GetMainViewport()->WorkPos;
    ImGui::SetNextWindowPos(base + ImVec2(260, 160), ImGuiCond_FirstUseEver);
  }
  bool hardOpen = settings.showHardDrives && hardDrives->smartPortPresent;
  hardDrives->draw(&hardOpen);
  if (hardDrives->smartPortPresent && hardOpen != settings.showHardDrives) {
    settings.showHardDrives = hardOpen;
    markSettingsChanged();
  }
  // The 3.5-inch window only on the IIgs; its flag is kept for the next one.
  bool open35 = settings.showDisk35Drives && disk35Drives->isIIgs;
  disk35Drives->draw(&open35);
  if (disk35Drives->isIIgs && open35 != settings.showDisk35Drives) {
    settings.showDisk35Drives = open35;
    markSettingsChanged();
  }
  if (disk35Drives->showInspector != settings.disk35Inspector) {
    settings.disk35Inspector = disk35Drives->showInspector;
    markSettingsChanged();
  }
  if (emulation.driveSounds.enabled != settings.driveSounds) {
    settings.driveSounds = emulation.driveSounds.enabled;
    markSettingsChanged();
  }
  if (diskDrives->showInspector != settings.diskInspector) {
    settings.diskInspector = diskDrives->showInspector;
    markSettingsChanged();
  }
}

void App::drawSaveStates() {
  if (settings.showSaveStates) {
    const ImVec2 base = ImGui::GetMainViewport()->WorkPos;
    ImGui::SetNextWindowPos(base + ImVec2(160, 60), ImGuiCond_FirstUseEver);
  }
  const bool wasShown = settings.showSaveStates;
  saveStates->draw(&settings.showSaveStates);
  if (wasShown != settings.showSaveStates || saveStates->autosave != settings.autosave ||
      saveStates->resumeOnLaunch != settings.resumeOnLaunch) {
    settings.autosave = saveStates->autosave;
    settings.resumeOnLaunch = saveStates->resumeOnLaunch;
    markSettingsChanged();
  }
}

namespace {

// A modal question of the program's shape; true while it is open.
bool beginQuestion(const char* title) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  return ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize);
}

}  // namespace

void App::drawSwitchConfirmation() {
  if (switchQuestion && !ImGui::IsPopupOpen("Switch Machine?")) {
    ImGui::OpenPopup("Switch Machine?");
    // What can go back to its file goes now; the rest is named in the question.
    writeBackMedia();
    switchUnsaved = unsavedMedia();
  }
  if (!beginQuestion("Switch Machine?")) {
    switchQuestion = false;
    return;
  }
  const MachineProfile& target = machineProfileFor(switchTarget, VideoStandard::NTSC);
  ImGui::Text("Switch to the %s?", target.displayName);
  ImGui::TextDisabled("The running machine is turned off and its disks are ejected.");
  if (!switchUnsaved.empty()) {
    ImGui::Spacing();
    ImGui::TextUnformatted(switchUnsaved.size() == 1 ? "This disk has changes that are not saved:"
                                                     : "These disks have changes that are not saved:");
    for (const std::string& name : switchUnsaved) ImGui::BulletText("%s", name.c_str());
    ImGui::TextDisabled("Eject a disk to save it. Switching now loses its changes.");
  }
  ImGui::Spacing();
  if (ui::Button("Switch", ImVec2(120, 0), ui::ButtonKind::Prominent)) {
    switchQuestion = false;
    ImGui::CloseCurrentPopup();
    switchMachine(switchTarget);
  }
  ImGui::SameLine();
  if (ui::Button("Cancel", ImVec2(120, 0)) || ImGui::IsKeyPressed(ImGuiKey_Escape, true)) {
    switchQuestion = false;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

void App::drawBatteryResetQuestion() {
  if (batteryResetQuestion && !ImGui::IsPopupOpen("Reset battery RAM?")) ImGui::OpenPopup("Reset battery RAM?");
  if (!beginQuestion("Reset battery RAM?")) {
    batteryResetQuestion = false;
    return;
  }
  ImGui::TextUnformatted("Reset the IIgs's battery RAM?");
  ImGui::TextDisabled("Every Control Panel setting goes back to its default, and the machine");
  ImGui::TextDisabled("restarts. Disks stay in their drives; anything in memory is lost.");
  ImGui::Spacing();
  if (ui::Button("Reset", ImVec2(120, 0), ui::ButtonKind::Prominent)) {
    batteryResetQuestion = false;
    ImGui::CloseCurrentPopup();
    releaseKeys();
    emulation.withMachine([](host::MachineHost& host) { return host.resetBatteryRam(); });
    saveBatteryRamIfChanged(-1.0);
  }
  ImGui::SameLine();
  if (ui::Button("Cancel", ImVec2(120, 0), ui::ButtonKind::Plain) || ImGui::IsKeyPressed(ImGuiKey_Escape, true)) {
    batteryResetQuestion = false;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

void App::drawMemoryQuestion() {
  if (memoryQuestion && !ImGui::IsPopupOpen("Change memory?")) ImGui::OpenPopup("Change memory?");
  if (!beginQuestion("Change memory?")) {
    memoryQuestion = false;
    return;
  }
  ImGui::Text("Give the IIgs %s of memory?", iigsMemoryLabel(memoryTargetKB));
  ImGui::TextDisabled("The machine restarts. Disks stay in their drives; anything in memory is lost.");
  ImGui::Spacing();
  if (ui::Button("Restart", ImVec2(120, 0), ui::ButtonKind::Prominent)) {
    memoryQuestion = false;
    ImGui::CloseCurrentPopup();
    setIIgsMemory(memoryTargetKB);
  }
  ImGui::SameLine();
  if (ui::Button("Cancel", ImVec2(120, 0), ui::ButtonKind::Plain) || ImGui::IsKeyPressed(ImGuiKey_Escape, true)) {
    memoryQuestion = false;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

void App::drawQuitQuestion() {
  if (quitQuestion && !ImGui::IsPopupOpen("Quit Tessan?")) ImGui::OpenPopup("Quit Tessan?");
  quitQuestion = false;
  if (!beginQuestion("Quit Tessan?")) return;
  if (!quitUnsaved.empty()) {
    ImGui::TextUnformatted(quitUnsaved.size() == 1 ? "This disk has changes that are not saved:"
                                                   : "These disks have changes that are not saved:");
    for (const std::string& name : quitUnsaved) ImGui::BulletText("%s", name.c_str());
    ImGui::TextDisabled("Eject a disk to save it. Quitting now loses its changes.");
  }
  if (!quitFailures.empty()) {
    if (!quitUnsaved.empty()) ImGui::Spacing();
    ImGui::TextUnformatted("These could not be written:");
    for (const std::string& what : quitFailures) ImGui::BulletText("%s", what.c_str());
    ImGui::TextDisabled("Make room on the disk or let the program write there, then quit again.");
  }
  ImGui::Spacing();
  if (ui::Button("Quit Anyway", ImVec2(120, 0), ui::ButtonKind::Plain)) {
    quitRequested = true;
    quitApproved = true;
    ImGui::CloseCurrentPopup();
  }
  ImGui::SameLine();
  if (ui::Button("Cancel", ImVec2(120, 0), ui::ButtonKind::Prominent) || ImGui::IsKeyPressed(ImGuiKey_Escape, true)) {
    // The program goes on: a state saved to resume from would be stale.
    saveStates->store.clear("resume");
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

void App::drawSettingsError() {
  if (settingsErrorPending && !ImGui::IsPopupOpen("Settings Error")) ImGui::OpenPopup("Settings Error");
  settingsErrorPending = false;
  if (!beginQuestion("Settings Error")) return;
  ImGui::PushTextWrapPos(ImGui::GetFontSize() * 32.0f);
  ImGui::TextUnformatted(settingsErrorText.c_str());
  ImGui::PopTextWrapPos();
  ImGui::Spacing();
  if (ui::Button("OK", ImVec2(120, 0), ui::ButtonKind::Prominent) || ImGui::IsKeyPressed(ImGuiKey_Enter, false) ||
      ImGui::IsKeyPressed(ImGuiKey_Escape, false))
    ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

}  // namespace k7m::native
