#pragma once
// A real window manager on the test's X display, as the program meets one on
// a desktop: openbox, started by the test and ended by it. It frames the
// program's windows with a title bar and borders, tells them their frame
// extents and maximises them. Include this header last: Xlib's macros clash
// with other names.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "support/waiting.h"

extern char** environ;

namespace tessan::test {

class WindowManager {
 public:
  // Starts openbox on $DISPLAY and waits until it has taken the display
  // (it names its own window on the root window); error() says why not.
  WindowManager() {
    // The X server starts afresh whenever its last client has gone (as the
    // previous test's program and window manager did) and takes no one
    // meanwhile.
    eventually([this] { return (x = XOpenDisplay(nullptr)) != nullptr; });
    if (x == nullptr) {
      failure = "no X display";
      return;
    }
    const Window root = DefaultRootWindow(x);
    XSelectInput(x, root, PropertyChangeMask);
    XSync(x, False);
    std::string program = "openbox";
    char* argv[] = {program.data(), const_cast<char*>("--sm-disable"), nullptr};
    if (posix_spawnp(&pid, "openbox", nullptr, nullptr, argv, environ) != 0) {
      pid = 0;
      failure = "openbox could not be started (is it installed?)";
      return;
    }
    const auto giveUp = std::chrono::steady_clock::now() + HANG_GUARD;
    while (!claimed()) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = 0;
        failure = "openbox ended before it took the display";
        return;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        failure = "openbox did not take the display";
        return;
      }
      // Sleeps until the X server tells of a change on the root window (or
      // the process's end is looked for again a little later).
      pollfd connection{ConnectionNumber(x), POLLIN, 0};
      if (XPending(x) == 0) ::poll(&connection, 1, static_cast<int>(std::min<int64_t>(left.count(), 100)));
      while (XPending(x) > 0) {
        XEvent event;
        XNextEvent(x, &event);
      }
    }
  }
  ~WindowManager() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      int status = 0;
      ::waitpid(pid, &status, 0);
    }
    if (x != nullptr) XCloseDisplay(x);
  }
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

  bool running() const { return failure.empty(); }
  const std::string& error() const { return failure; }

  // Maximises or restores a window as its title bar's button does: the
  // request goes to the window manager, which changes the window.
  void maximise(unsigned long window, bool on) {
    send(window, "_NET_WM_STATE", {on ? 1 : 0, static_cast<long>(XInternAtom(x, "_NET_WM_STATE_MAXIMIZED_VERT", False)),
                                   static_cast<long>(XInternAtom(x, "_NET_WM_STATE_MAXIMIZED_HORZ", False)), 2});
  }
  // Moves a window's frame so that its top-left corner stands at (left,
  // top), as dragging its title bar does.
  void move(unsigned long window, int left, int top) {
    // North-west gravity, x and y given, asked for by the user's own tool.
    send(window, "_NET_MOVERESIZE_WINDOW", {NorthWestGravity | (1 << 8) | (1 << 9) | (2 << 12), left, top, 0});
  }

  // The window's title as the window manager shows it: the desktop's own
  // property in UTF-8 where the window has set it, else the older one.
  std::string title(unsigned long window) {
    for (const char* name : {"_NET_WM_NAME", "WM_NAME"}) {
      Atom type = 0;
      int format = 0;
      unsigned long count = 0, after = 0;
      unsigned char* data = nullptr;
      const bool found = XGetWindowProperty(x, window, XInternAtom(x, name, False), 0, 1024, False, AnyPropertyType,
                                            &type, &format, &count, &after, &data) == Success &&
                         data != nullptr && format == 8;
      std::string text = found ? std::string(reinterpret_cast<const char*>(data), count) : std::string();
      if (data != nullptr) XFree(data);
      if (found) return text;
    }
    return "";
  }

  // The whole desktop as a person sees it, the window manager's frames
  // included: RGBA rows, top row first.
  bool desktopPicture(std::vector<uint8_t>& rgba, int& width, int& height) {
    const Window root = DefaultRootWindow(x);
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(x, root, &attributes) == 0) return false;
    XImage* image = XGetImage(x, root, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (image == nullptr) return false;
    width = attributes.width;
    height = attributes.height;
    rgba.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 255);
    for (int py = 0; py < height; ++py) {
      for (int px = 0; px < width; ++px) {
        const unsigned long pixel = XGetPixel(image, px, py);
        uint8_t* out = &rgba[(static_cast<size_t>(py) * static_cast<size_t>(width) + static_cast<size_t>(px)) * 4];
        out[0] = static_cast<uint8_t>((pixel & image->red_mask) >> 16);
        out[1] = static_cast<uint8_t>((pixel & image->green_mask) >> 8);
        out[2] = static_cast<uint8_t>(pixel & image->blue_mask);
      }
    }
    XDestroyImage(image);
    return true;
  }

 private:
  // A request to the window manager about a window, sent as its clients do.
  void send(unsigned long window, const char* message, std::vector<long> values) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(x, message, False);
    event.xclient.format = 32;
    for (size_t i = 0; i < values.size() && i < 5; ++i) event.xclient.data.l[i] = values[i];
    XSendEvent(x, DefaultRootWindow(x), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(x);
  }

  // openbox names its own window on the root window once it manages the
  // display.
  bool claimed() {
    const Atom check = XInternAtom(x, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool found = XGetWindowProperty(x, DefaultRootWindow(x), check, 0, 1, False, XA_WINDOW, &type, &format, &count,
                                    &after, &data) == Success &&
                 data != nullptr && count == 1;
    if (data != nullptr) XFree(data);
    return found;
  }

  Display* x = nullptr;
  pid_t pid = 0;
  std::string failure;
};

}  // namespace tessan::test
