#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>

#include "app/platform/file_helpers.h"

namespace k7m::native {

class ScreenRenderer;

// One game controller as the joystick panel reads it: axes from -1 to 1 with
// y positive downwards, the face buttons, the direction pad and its name.
struct Pad {
  float leftX = 0.0f, leftY = 0.0f, rightX = 0.0f, rightY = 0.0f;
  bool a = false, b = false, x = false, y = false;
  bool up = false, down = false, left = false, right = false;
  std::string name;
};

// The table of host services through which the rest of the program reaches
// the operating system. Filled once by the shell and moved into the
// application, which owns it; a member left empty is a service this host
// does not offer.
struct Platform {
  struct MouseInput {
    float dx = 0.0f, dy = 0.0f;  // points since the last poll, y downwards
    std::vector<bool> buttons;   // left-button presses (true) and releases (false), in order
    bool released = false;       // the shell ended a capture by itself
  };

  std::unique_ptr<ScreenRenderer> renderer;
  std::function<bool()> capsLock;
  std::function<char32_t(ImGuiKey)> keyChar;
  std::function<void(const std::string& title)> setTitle;
  std::function<void(int appearance)> setAppearance;
  std::function<void()> toggleFullScreen;
  std::function<bool()> isFullScreen;
  // The main window to the desktop's dock or task bar, and the desktop's
  // maximise: the window fills the usable area, or returns from it.
  std::function<void()> minimise;
  std::function<void()> zoom;
  std::function<void(float width, float height)> resizeContent;
  std::function<ImVec2()> maxContentSize;
  std::function<void(const std::string& message, const std::vector<std::string>& extensions,
                     std::function<void(const std::string&)> done)>
      openPanel;
  // A default name with a folder in it opens the panel in that folder, with
  // the name's last part to save as.
  std::function<void(const std::string& message, const std::string& defaultName,
                     const std::vector<std::string>& extensions, std::function<void(const std::string&)> done)>
      savePanel;
  // `error`, when given, receives the system's reason for a failed write (0
  // when the picture itself could not be made).
  std::function<bool(const std::string& path, const std::vector<uint8_t>& rgba, int width, int height, int* error)>
      savePng;
  std::function<void(bool captured)> setMouseCaptured;
  std::function<MouseInput()> pollMouse;
  std::function<void(const std::string& url)> openURL;
  std::function<void(const std::string& path)> openPath;
  // Shows the user guide that ships with the program; what stopped it, said
  // for the user, when it could not be shown.
  std::function<std::optional<std::string>()> showHelp;
  // Opens a source file at a line in the user's editor: nothing when an
  // editor was started, else what was tried, said for the user.
  std::function<std::optional<std::string>(const std::string& path, int line)> openAtLine;
  // The folder the user keeps pictures in; empty when none is known.
  std::function<std::string()> picturesFolder;
  std::string resourcePath;
  std::function<uint64_t(const uint8_t* rgba, int width, int height)> createTexture;
  std::function<void(uint64_t texture)> destroyTexture;
  // Makes a texture sample its nearest texel, so zoomed pixels stay sharp.
  std::function<void(uint64_t texture)> sampleNearest;
  std::function<std::vector<Pad>()> pads;
  // Wakes the shell's event loop from any thread, so that a frame the
  // emulation finished is drawn without waiting for the next idle turn.
  std::function<void()> wake;
  // Where the drive panels' writes away from the interface go.
  std::shared_ptr<DiskFileWrites> diskFileWrites = std::make_shared<DiskFileWrites>();
};

}  // namespace k7m::native
