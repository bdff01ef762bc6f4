#include "app/controller/app.h"

#include <imgui_internal.h>

#include <cmath>

namespace k7m::native {

std::optional<HostKey> App::hostKeyFor(ImGuiKey key, bool macBehaviours) const {
  std::optional<HostKey> host = browserKeyFor(key, macBehaviours, settings.backspaceIsDelete);
  if (!host) return std::nullopt;
  if (followsLayout(key) && platform.keyChar)
    if (const char32_t character = platform.keyChar(key); character != 0)
      if (const std::optional<int> code = browserKeyForCharacter(character)) host->code = *code;
  return host;
}

bool App::commandIsOpenApple() const {
  if (currentProfile == nullptr) return false;
  const auto found = settings.commandIsOpenAppleByModel.find(currentProfile->key);
  if (found != settings.commandIsOpenAppleByModel.end()) return found->second;
  return currentProfile->isIIgs;
}

bool App::commandKeysToWindow() const {
  if (textInputAtFrameStart) return true;
  if (keyboardToMachine) return commandIsOpenApple();
  return false;
}

void App::routeKeyboard() {
  ImGuiContext& g = *ImGui::GetCurrentContext();
  bool hasKeyboard =
      started && screenWindowName != nullptr && emulation.powered.load() && !ImGui::GetIO().WantTextInput;
  if (hasKeyboard) {
    ImGuiWindow* screen = ImGui::FindWindowByName(screenWindowName);
    hasKeyboard = screen != nullptr && g.NavWindow != nullptr && g.NavWindow->RootWindow == screen;
  }
  if (!hasKeyboard) {
    if (keyboardToMachine) releaseKeys();
    keyboardToMachine = false;
    return;
  }
  keyboardToMachine = true;
  ImGui::SetNextFrameWantCaptureKeyboard(true);

  const bool mac = ImGui::GetIO().ConfigMacOSXBehaviors;
  const HeldModifiers held = heldModifiers(mac);
  const bool openApple = commandIsOpenApple();
  const bool caps = platform.capsLock ? platform.capsLock() : false;

  std::set<int> pressedNow;
  for (const ImGuiInputEvent& e : g.InputEventsTrail) {
    if (e.Type != ImGuiInputEventType_Key) continue;
    const ImGuiKey key = e.Key.Key;
    if (key < ImGuiKey_NamedKey_BEGIN || key >= ImGuiKey_NamedKey_END) continue;
    const std::optional<HostKey> host = hostKeyFor(key, mac);
    if (!host || host->code == 20) continue;     // Caps Lock travels with every batch
    if (shortcutKeys.count(key) != 0) continue;  // it chose a menu entry
    if (e.Key.Down) {
      if (heldKeys.count(key) != 0) continue;
      if (const std::optional<CoreKeyEvent> event = coreKeyEvent(*host, held, openApple, false)) {
        pendingKeys.push_back(KeyChange{true, *event});
        heldKeys.insert(key);
        pressedNow.insert(key);
      }
    } else {
      if (heldKeys.erase(key) == 0) continue;
      if (const std::optional<CoreKeyEvent> event = coreKeyEvent(*host, held, openApple, true))
        pendingKeys.push_back(KeyChange{false, *event});
    }
  }
  for (const int key : heldKeys) {
    if (pressedNow.count(key) != 0) continue;
    const ImGuiKey imguiKey = static_cast<ImGuiKey>(key);
    if (!ImGui::IsKeyPressed(imguiKey, true) || ImGui::IsKeyPressed(imguiKey, false)) continue;
    const std::optional<HostKey> host = hostKeyFor(imguiKey, mac);
    if (!host) continue;
    const int code = host->code;
    if (code == 16 || code == 17 || code == 18 || code == 91 || code == 93) continue;  // modifiers never repeat
    if (const std::optional<CoreKeyEvent> event = coreKeyEvent(*host, held, openApple, false))
      pendingKeys.push_back(KeyChange{true, *event});
  }
  sendPendingKeys(caps);
}

namespace {

void applyKeyChanges(host::MachineHost& host, const std::vector<App::KeyChange>& changes, bool capsLock) {
  for (const App::KeyChange& change : changes) {
    const CoreKeyEvent& e = change.event;
    if (change.down)
      host.handleRawKeyDown(e.code, e.shift, e.control, e.option, e.command, capsLock, e.location);
    else
      host.handleRawKeyUp(e.code, e.shift, e.control, e.option, e.command, e.location);
  }
}

}  // namespace

void App::controlReset() {
  const std::vector<KeyChange> queued(pendingKeys.begin(), pendingKeys.end());
  pendingKeys.clear();
  const bool caps = platform.capsLock ? platform.capsLock() : false;
  emulation.withMachine([&queued, caps](host::MachineHost& host) {
    applyKeyChanges(host, queued, caps);
    host.warmReset();
    return 0;
  });
}

void App::sendPendingKeys(bool capsLock) {
  if (pendingKeys.empty() || keyBatchInFlight.load(std::memory_order_acquire)) return;
  if (emulation.chunkCount.load(std::memory_order_acquire) <= lastKeyBatchChunk.load(std::memory_order_acquire)) return;
  std::vector<KeyChange> batch;
  while (!pendingKeys.empty()) {
    batch.push_back(pendingKeys.front());
    pendingKeys.pop_front();
    if (batch.back().down) break;
  }
  const bool endsDown = batch.back().down;
  if (endsDown) keyBatchInFlight.store(true, std::memory_order_release);
  emulation.post([this, batch = std::move(batch), capsLock, endsDown](host::MachineHost& host) {
    applyKeyChanges(host, batch, capsLock);
    if (endsDown) {
      lastKeyBatchChunk.store(emulation.chunkCount.load(std::memory_order_acquire), std::memory_order_release);
      keyBatchInFlight.store(false, std::memory_order_release);
    }
  });
}

void App::releaseKeys() {
  if (!started) return;
  const bool openApple = commandIsOpenApple();
  const bool mac = ImGui::GetCurrentContext() != nullptr && ImGui::GetIO().ConfigMacOSXBehaviors;
  std::vector<CoreKeyEvent> ups;
  for (const int key : heldKeys)
    if (const std::optional<HostKey> host = hostKeyFor(static_cast<ImGuiKey>(key), mac))
      if (const std::optional<CoreKeyEvent> event = coreKeyEvent(*host, HeldModifiers{}, openApple, true))
        ups.push_back(*event);
  emulation.withMachine([&ups](host::MachineHost& host) {
    for (const CoreKeyEvent& e : ups) host.handleRawKeyUp(e.code, false, false, false, false, e.location);
    host.releaseModifiers();
    return 0;
  });
  heldKeys.clear();
  pendingKeys.clear();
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
  const std::string text = emulation.withMachine([](host::MachineHost& host) { return host.screenText(); });
  if (!text.empty()) ImGui::SetClipboardText(text.c_str());
}

void App::updateMouse() {
  const auto now = std::chrono::steady_clock::now();
  if (now - lastMouseProbe >= std::chrono::milliseconds(100)) {
    lastMouseProbe = now;
    machineHasMouse = emulation.withMachine([](host::MachineHost& host) { return host.hasMouse(); });
  }
  if (!mouseCaptured) return;
  const Platform::MouseInput input = platform.pollMouse ? platform.pollMouse() : Platform::MouseInput{};
  if (input.released || !machineHasMouse || !emulation.powered.load()) {
    setMouseCaptured(false);
    return;
  }
  mouseRemainder.x += input.dx;
  mouseRemainder.y += input.dy;
  const int x = static_cast<int>(std::trunc(mouseRemainder.x));
  const int y = static_cast<int>(std::trunc(mouseRemainder.y));
  mouseRemainder.x -= static_cast<float>(x);
  mouseRemainder.y -= static_cast<float>(y);
  if (!input.buttons.empty()) mouseButtonDown = input.buttons.back();
  if (input.buttons.empty() && x == 0 && y == 0) return;
  emulation.post([x, y, buttons = input.buttons](host::MachineHost& host) {
    if (x != 0 || y != 0) host.mouseMove(x, y);
    for (const bool down : buttons) host.mouseButton(down);
  });
}

void App::setMouseCaptured(bool on) {
  if (on == mouseCaptured) return;
  ImGuiIO& io = ImGui::GetIO();
  if (on) {
    if (!machineHasMouse || !emulation.powered.load() || !platform.setMouseCaptured) return;
    mouseCaptured = true;
    platform.setMouseCaptured(true);
    io.ConfigFlags |= ImGuiConfigFlags_NoMouse | ImGuiConfigFlags_NoMouseCursorChange;
    io.AddMouseButtonEvent(ImGuiMouseButton_Left, false);
    if (screenWindowName != nullptr) ImGui::SetWindowFocus(screenWindowName);
    captureTime = ImGui::GetTime();
    mouseRemainder = ImVec2(0.0f, 0.0f);
    if (platform.pollMouse) platform.pollMouse();
    return;
  }
  mouseCaptured = false;
  if (platform.setMouseCaptured) platform.setMouseCaptured(false);
  io.ConfigFlags &= ~(ImGuiConfigFlags_NoMouse | ImGuiConfigFlags_NoMouseCursorChange);
  if (mouseButtonDown) {
    mouseButtonDown = false;
    emulation.post([](host::MachineHost& host) { host.mouseButton(false); });
  }
}

namespace {

void drawPill(const char* text, float top, float alpha, ImVec2 min, ImVec2 max) {
  if (alpha <= 0.01f) return;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 t = ImGui::CalcTextSize(text);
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
  draw->AddLine(icon + ImVec2(iconWidth / 2.0f, 1.5f), icon + ImVec2(iconWidth / 2.0f, 0.38f * t.y), ink, 1.4f);
  draw->AddText(ImVec2(icon.x + iconWidth + 8.0f, top + 7.0f), ink, text);
}

}  // namespace

void App::drawMouseHints(ImVec2 min, ImVec2 max, bool hovered, bool focused) {
  const double now = ImGui::GetTime();
  if (mouseCaptured) {
    const float a = std::clamp(static_cast<float>(5.0 - (now - captureTime)), 0.0f, 1.0f);
    drawPill("Mouse captured. Press Ctrl+Alt to release it", min.y + 14.0f, a, min, max);
    return;
  }
  if (hovered && machineHasMouse && emulation.powered.load()) {
    if (hoverStart < 0.0) hoverStart = now;
    const float a = std::clamp(static_cast<float>((now - hoverStart - 0.4) * 4.0), 0.0f, 1.0f);
    const char* text = focused ? "Click to use the mouse" : "Click to select the screen, then again to use the mouse";
    drawPill(text, max.y - (ImGui::GetTextLineHeight() + 14.0f) - 14.0f, a, min, max);
    return;
  }
  hoverStart = -1.0;
}

}  // namespace k7m::native
