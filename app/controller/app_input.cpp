/*
 * Carries the user's keyboard, mouse and clipboard to the emulated machine and draws the pills
 * that explain mouse capture. Key changes found in a frame are queued in input.pendingKeys and
 * leave in small batches paced by emulation.chunkCount, so that quick typing is spread over
 * emulated time. Chords, resets, pastes and the releasing of keys skip that pacing and act on the
 * machine through emulation.withMachine, whose callbacks use the caller's locals by reference.
 * Everything shares the state in input: which keys the machine was given as held, the chord
 * waiting to come up, and whether the mouse is captured.
 */
#include "app/controller/app.h"

#include <imgui_internal.h>

#include <cmath>

namespace k7m::native {

// The physical key gives the base mapping. For a key that follows the layout, the character the
// platform reports for it then replaces the code alone, and the rest of the mapping stays. With no
// character, or one without a code, the physical mapping stands.
std::optional<HostKey> App::hostKeyFor(ImGuiKey key, bool macBehaviours) const {
  std::optional<HostKey> host = browserKeyFor(key, macBehaviours, settings.backspaceIsDelete);
  if (!host) return std::nullopt;
  if (followsLayout(key) && platform.keyChar)
    if (const char32_t character = platform.keyChar(key); character != 0)
      if (const std::optional<int> code = browserKeyForCharacter(character)) host->code = *code;
  return host;
}

// A choice stored for the current model wins, whether it is on or off; without one, only a IIgs
// defaults to true.
bool App::commandIsOpenApple() const {
  if (currentProfile == nullptr) return false;
  const auto found = settings.commandIsOpenAppleByModel.find(currentProfile->key);
  if (found != settings.commandIsOpenAppleByModel.end()) return found->second;
  return currentProfile->isIIgs;
}

// Text entry keeps the Command keys with the window, whatever the model's setting. Otherwise they
// stay there only while the machine has the keyboard and Command serves as Open Apple.
bool App::commandKeysToWindow() const {
  if (input.textInputAtFrameStart) return true;
  if (input.keyboardToMachine) return commandIsOpenApple();
  return false;
}

bool App::screenTakesKeyboardFrom(const ImGuiWindow* focused) const {
  if (!started || screen.windowName == nullptr || !emulation.powered.load() || ImGui::GetIO().WantTextInput ||
      focused == nullptr)
    return false;
  // Root windows are compared, so focus in a child of the screen's window counts as focus on the
  // screen.
  const ImGuiWindow* window = ImGui::FindWindowByName(screen.windowName);
  return window != nullptr && focused->RootWindow == window;
}

namespace {

// The window that has the keyboard once the open pop-ups close: the one that
// had it when they opened, or, for a menu of the menu bar, the window the
// bar then hands it to, the front one behind the bar as Dear ImGui does.
const ImGuiWindow* focusedOncePopupsClose() {
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  if (g.OpenPopupStack.Size == 0) return g.NavWindow;
  const ImGuiWindow* restored = g.OpenPopupStack[0].RestoreNavWindow;
  if (restored == nullptr || restored != ImGui::FindWindowByName("##MainMenuBar")) return restored;
  constexpr ImGuiWindowFlags NO_INPUTS = ImGuiWindowFlags_NoMouseInputs | ImGuiWindowFlags_NoNavInputs;
  // Walks from just behind the menu bar towards the back, passing over windows that were not
  // active or that take neither mouse nor navigation input.
  for (int i = restored->FocusOrder - 1; i >= 0; --i) {
    const ImGuiWindow* window = g.WindowsFocusOrder[i];
    if (window->WasActive && (window->Flags & NO_INPUTS) != NO_INPUTS) return window;
  }
  return nullptr;
}

}  // namespace

bool App::screenKeepsKeyboard() const {
  // A menu opened over the screen gives the keyboard back to it as it closes.
  return input.keyboardToMachine || screenTakesKeyboardFrom(focusedOncePopupsClose());
}

// Runs on the frame's input: takes or gives up the keyboard, queues presses and releases, adds
// auto-repeats, then lets sendPendingKeys move the queue on.
void App::routeKeyboard() {
  ImGuiContext& g = *ImGui::GetCurrentContext();
  const bool hasKeyboard = screenTakesKeyboardFrom(g.NavWindow);
  if (!hasKeyboard) {
    // Only the frame that loses the keyboard releases the keys; without this the machine would go
    // on seeing them held, since later releases are not routed to it.
    if (input.keyboardToMachine) releaseKeys();
    input.keyboardToMachine = false;
    return;
  }
  input.keyboardToMachine = true;
  ImGui::SetNextFrameWantCaptureKeyboard(true);

  const bool mac = ImGui::GetIO().ConfigMacOSXBehaviors;
  const bool openApple = commandIsOpenApple();
  const bool caps = platform.capsLock ? platform.capsLock() : false;

  // Each key reaches the machine with the modifiers it came with: one frame
  // may bring a capital typed with Shift and the Shift's release after it.
  std::set<int> pressedNow;
  for (const FrameInput& e : frameInputs(mac)) {
    if (e.isCharacter) continue;
    const ImGuiKey key = e.key;
    const std::optional<HostKey> host = hostKeyFor(key, mac);
    if (!host || host->code == 20) continue;           // Caps Lock travels with every batch
    if (input.shortcutKeys.count(key) != 0) continue;  // it chose a menu entry
    if (e.down) {
      // A second press of a key already held is not a new one; repeats are added by the loop
      // further down.
      if (input.heldKeys.count(key) != 0) continue;
      if (const std::optional<CoreKeyEvent> event = coreKeyEvent(*host, e.held, openApple, false)) {
        input.pendingKeys.push_back(InputRouting::KeyChange{true, *event});
        input.heldKeys.insert(key);
        pressedNow.insert(key);
      }
    } else {
      // A release goes out only for a key recorded as held. One whose press went to a shortcut, or
      // was already let go by releaseKeys, is dropped here.
      if (input.heldKeys.erase(key) == 0) continue;
      if (const std::optional<CoreKeyEvent> event = coreKeyEvent(*host, e.held, openApple, true))
        input.pendingKeys.push_back(InputRouting::KeyChange{false, *event});
    }
  }
  const HeldModifiers held = heldModifiers(mac);
  for (const int key : input.heldKeys) {
    if (pressedNow.count(key) != 0) continue;
    const ImGuiKey imguiKey = static_cast<ImGuiKey>(key);
    // The first call is true for the initial press and for repeats, the second for the initial
    // press alone, so only repeats get past this line. They are queued as further presses with no
    // release between them.
    if (!ImGui::IsKeyPressed(imguiKey, true) || ImGui::IsKeyPressed(imguiKey, false)) continue;
    const std::optional<HostKey> host = hostKeyFor(imguiKey, mac);
    if (!host) continue;
    const int code = host->code;
    if (code == 16 || code == 17 || code == 18 || code == 91 || code == 93) continue;  // modifiers never repeat
    if (const std::optional<CoreKeyEvent> event = coreKeyEvent(*host, held, openApple, false))
      input.pendingKeys.push_back(InputRouting::KeyChange{true, *event});
  }
  // Called even when the frame brought no keys, because earlier frames may have left changes in
  // the queue.
  sendPendingKeys(caps);
}

namespace {

void applyKeyChanges(host::MachineHost& host, const std::vector<InputRouting::KeyChange>& changes, bool capsLock) {
  for (const InputRouting::KeyChange& change : changes) {
    const CoreKeyEvent& e = change.event;
    if (change.down)
      host.handleRawKeyDown(e.code, e.shift, e.control, e.option, e.command, capsLock, e.location);
    else
      host.handleRawKeyUp(e.code, e.shift, e.control, e.option, e.command, e.location);
  }
}

}  // namespace

// Whatever is queued is applied at once, without the usual pacing, so that the machine has the
// keys in their latest state when the warm reset comes. Keys still held stay in heldKeys and are
// released in the normal way.
void App::controlReset() {
  const std::vector<InputRouting::KeyChange> queued(input.pendingKeys.begin(), input.pendingKeys.end());
  input.pendingKeys.clear();
  const bool caps = platform.capsLock ? platform.capsLock() : false;
  emulation.withMachine([&queued, caps](host::MachineHost& host) {
    applyKeyChanges(host, queued, caps);
    host.warmReset();
    return 0;
  });
}

void App::holdChord(const std::vector<CoreKeyEvent>& keys, bool reset) {
  // An earlier chord comes up first, as chordKeys holds only one.
  releaseChord(true);
  const bool caps = platform.capsLock ? platform.capsLock() : false;
  emulation.withMachine([&keys, reset, caps](host::MachineHost& host) {
    for (const CoreKeyEvent& e : keys)
      host.handleRawKeyDown(e.code, e.shift, e.control, e.option, e.command, caps, e.location);
    // The reset comes while the chord is down, so the machine can find those keys pressed as it
    // restarts.
    if (reset) host.warmReset();
    return 0;
  });
  input.chordKeys = keys;
  // The hold is measured in emulated chunks, not in host time: from a count of 100 the keys are
  // due up at 100 + CHORD_CHUNKS.
  input.chordUntilChunk = emulation.chunkCount.load(std::memory_order_acquire) + CHORD_CHUNKS;
}

// Without now, does nothing until the chord's chunk is reached, so it can be called repeatedly;
// with now, releases at once.
void App::releaseChord(bool now) {
  if (input.chordKeys.empty()) return;
  if (!now && emulation.chunkCount.load(std::memory_order_acquire) < input.chordUntilChunk) return;
  std::vector<CoreKeyEvent> keys = std::move(input.chordKeys);
  input.chordKeys.clear();
  emulation.withMachine([&keys](host::MachineHost& host) {
    // Keys come up in the reverse of the order they went down, so those listed first are held
    // longest.
    for (auto e = keys.rbegin(); e != keys.rend(); ++e)
      host.handleRawKeyUp(e->code, false, false, false, false, e->location);
    return 0;
  });
}

// Sends at most one batch, and only after the chunk count has passed the one at which the last
// press was applied. A press applied at chunk 40 holds back the next batch until the count is 41.
void App::sendPendingKeys(bool capsLock) {
  if (input.pendingKeys.empty() || input.keyBatchInFlight.load(std::memory_order_acquire)) return;
  if (emulation.chunkCount.load(std::memory_order_acquire) <= input.lastKeyBatchChunk.load(std::memory_order_acquire))
    return;
  std::vector<InputRouting::KeyChange> batch;
  // A batch ends with its first press. From A up, B down, B up, C down, the first batch is A up, B
  // down and the next is B up, C down, so B stays down for a while instead of vanishing within one
  // batch.
  while (!input.pendingKeys.empty()) {
    batch.push_back(input.pendingKeys.front());
    input.pendingKeys.pop_front();
    if (batch.back().down) break;
  }
  const bool endsDown = batch.back().down;
  // Set before posting, so that no second batch leaves while this press waits. A batch of releases
  // alone sets no such bar.
  if (endsDown) input.keyBatchInFlight.store(true, std::memory_order_release);
  emulation.post([this, batch = std::move(batch), capsLock, endsDown](host::MachineHost& host) {
    applyKeyChanges(host, batch, capsLock);
    if (endsDown) {
      // The chunk is stored before the flag is cleared: whoever sees the flag clear then also sees
      // the new chunk, and cannot send early by comparing with the old one.
      input.lastKeyBatchChunk.store(emulation.chunkCount.load(std::memory_order_acquire), std::memory_order_release);
      input.keyBatchInFlight.store(false, std::memory_order_release);
    }
  });
}

// Lets go of everything at once: the chord, each held key with no modifiers set, then the
// machine's modifiers.
void App::releaseKeys() {
  if (!started) return;
  releaseChord(true);
  const bool openApple = commandIsOpenApple();
  const bool mac = ImGui::GetCurrentContext() != nullptr && ImGui::GetIO().ConfigMacOSXBehaviors;
  std::vector<CoreKeyEvent> ups;
  for (const int key : input.heldKeys)
    if (const std::optional<HostKey> host = hostKeyFor(static_cast<ImGuiKey>(key), mac))
      if (const std::optional<CoreKeyEvent> event = coreKeyEvent(*host, HeldModifiers{}, openApple, true))
        ups.push_back(*event);
  emulation.withMachine([&ups](host::MachineHost& host) {
    for (const CoreKeyEvent& e : ups) host.handleRawKeyUp(e.code, false, false, false, false, e.location);
    host.releaseModifiers();
    return 0;
  });
  input.heldKeys.clear();
  // Queued changes are dropped too, or a press still waiting would be sent after its key was
  // released.
  input.pendingKeys.clear();
}

void App::paste() {
  const char* text = ImGui::GetClipboardText();
  if (text == nullptr || *text == '\0') return;
  const std::string copy = text;
  emulation.withMachine([&copy](host::MachineHost& host) {
    host.pasteText(copy.c_str());
    return 0;
  });
}

void App::copyScreenText() {
  // A screen without text leaves the clipboard as it was.
  const std::string text = emulation.withMachine([](host::MachineHost& host) { return host.screenText(); });
  if (!text.empty()) ImGui::SetClipboardText(text.c_str());
}

void App::updateMouse() {
  const auto now = std::chrono::steady_clock::now();
  // The machine is asked at most once every 100 ms, so machineHasMouse may lag behind it by about
  // that long.
  if (now - input.lastMouseProbe >= std::chrono::milliseconds(100)) {
    input.lastMouseProbe = now;
    input.machineHasMouse = emulation.withMachine([](host::MachineHost& host) { return host.hasMouse(); });
  }
  if (!input.mouseCaptured) return;
  const Platform::MouseInput motion = platform.pollMouse ? platform.pollMouse() : Platform::MouseInput{};
  // Capture ends when the platform reports a release, the machine no longer has a mouse, or the
  // power is off.
  if (motion.released || !input.machineHasMouse || !emulation.powered.load()) {
    setMouseCaptured(false);
    return;
  }
  // The machine moves in whole steps, so fractions are carried over: two motions of 0.6 give 0
  // steps, then 1 with 0.2 left. Truncating towards zero treats both directions alike.
  input.mouseRemainder.x += motion.dx;
  input.mouseRemainder.y += motion.dy;
  const int x = static_cast<int>(std::trunc(input.mouseRemainder.x));
  const int y = static_cast<int>(std::trunc(input.mouseRemainder.y));
  input.mouseRemainder.x -= static_cast<float>(x);
  input.mouseRemainder.y -= static_cast<float>(y);
  // The last change is the state the button is left in; setMouseCaptured needs it to release a
  // button still down.
  if (!motion.buttons.empty()) input.mouseButtonDown = motion.buttons.back();
  if (motion.buttons.empty() && x == 0 && y == 0) return;
  emulation.post([x, y, buttons = motion.buttons](host::MachineHost& host) {
    // Movement goes first, so a click in the same poll lands where the pointer has arrived.
    if (x != 0 || y != 0) host.mouseMove(x, y);
    for (const bool down : buttons) host.mouseButton(down);
  });
}

void App::setMouseCaptured(bool on) {
  if (on == input.mouseCaptured) return;
  ImGuiIO& io = ImGui::GetIO();
  if (on) {
    // Capture is refused without a mouse in the machine, power, or platform support; letting go
    // has no such conditions.
    if (!input.machineHasMouse || !emulation.powered.load() || !platform.setMouseCaptured) return;
    input.mouseCaptured = true;
    platform.setMouseCaptured(true);
    io.ConfigFlags |= ImGuiConfigFlags_NoMouse | ImGuiConfigFlags_NoMouseCursorChange;
    // Dear ImGui is told the left button is up, so that a press it has seen does not stay held
    // during the capture.
    io.AddMouseButtonEvent(ImGuiMouseButton_Left, false);
    if (screen.windowName != nullptr) ImGui::SetWindowFocus(screen.windowName);
    input.captureTime = ImGui::GetTime();
    input.mouseRemainder = ImVec2(0.0f, 0.0f);
    // The result is discarded, so that what this poll reports does not reach the machine as its
    // first movement.
    if (platform.pollMouse) platform.pollMouse();
    return;
  }
  input.mouseCaptured = false;
  if (platform.setMouseCaptured) platform.setMouseCaptured(false);
  io.ConfigFlags &= ~(ImGuiConfigFlags_NoMouse | ImGuiConfigFlags_NoMouseCursorChange);
  // No button changes are forwarded after capture ends, so a button still down is released in the
  // machine here.
  if (input.mouseButtonDown) {
    input.mouseButtonDown = false;
    emulation.post([](host::MachineHost& host) { host.mouseButton(false); });
  }
}

namespace {

void drawPill(const char* text, float top, float alpha, ImVec2 min, ImVec2 max) {
  if (alpha <= 0.01f) return;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 t = ImGui::CalcTextSize(text);
  // For text 200 by 16 the pill is 252 by 30: 14 before the icon, 9.92 of icon, 8 of gap, the
  // text, and about 20 left at the right.
  const float width = t.x + t.y + 36.0f, height = t.y + 14.0f;
  const float left = std::floor((min.x + max.x - width) / 2.0f);
  const ImVec2 a(left, top), b(left + width, top + height);
  const auto scaled = [alpha](int value) { return static_cast<int>(alpha * static_cast<float>(value)); };
  draw->AddRectFilled(a, b, IM_COL32(0x14, 0x14, 0x18, scaled(200)), height / 2.0f);
  draw->AddRect(a, b, IM_COL32(255, 255, 255, scaled(40)), height / 2.0f, 0, 1.0f);
  const ImU32 ink = IM_COL32(255, 255, 255, scaled(235));
  const ImVec2 icon(left + 14.0f, top + 7.0f);
  const float iconWidth = 0.62f * t.y;
  draw->AddRect(icon, icon + ImVec2(iconWidth, t.y), ink, iconWidth / 2.0f, 0, 1.4f);
  // A short line down from the top of the rounded outline makes it a mouse with its buttons
  // parted.
  draw->AddLine(icon + ImVec2(iconWidth / 2.0f, 1.5f), icon + ImVec2(iconWidth / 2.0f, 0.38f * t.y), ink, 1.4f);
  draw->AddText(ImVec2(icon.x + iconWidth + 8.0f, top + 7.0f), ink, text);
}

}  // namespace

void App::drawMouseHints(ImVec2 min, ImVec2 max, bool hovered, bool focused) {
  const double now = ImGui::GetTime();
  if (input.mouseCaptured) {
    const float a = InputRouting::capturePillOpacity(now - input.captureTime);
    drawPill("Mouse captured. Press Ctrl+Alt to release it", min.y + 14.0f, a, min, max);
    return;
  }
  if (hovered && input.machineHasMouse && emulation.powered.load()) {
    // A negative hoverStart means no hover is being timed; the first hovered frame starts the
    // clock for the pill's opacity.
    if (input.hoverStart < 0.0) input.hoverStart = now;
    const float a = InputRouting::hoverPillOpacity(now - input.hoverStart);
    const char* text = focused ? "Click to use the mouse" : "Click to select the screen, then again to use the mouse";
    // The pill is a text line plus 14 high, so this leaves 14 below it: with a line of 16 it
    // starts 44 above the bottom edge.
    drawPill(text, max.y - (ImGui::GetTextLineHeight() + 14.0f) - 14.0f, a, min, max);
    return;
  }
  input.hoverStart = -1.0;
}

}  // namespace k7m::native
