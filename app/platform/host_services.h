#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>

#include "app/platform/platform.h"

struct SDL_Window;
union SDL_Event;

namespace k7m::native {

// The character the key at this position types in the current keyboard
// layout without modifiers, for the keys whose character follows the layout;
// 0 for every other key and when the layout gives no single character.
char32_t layoutCharacter(ImGuiKey key);
bool capsLockOn();

// Starts a program with exactly these arguments (no shell), found on PATH
// when the first has no slash, without waiting for it. False when it could
// not be started.
bool startProgram(const std::vector<std::string>& arguments);

// A text that reads as a URL: a scheme of letters, digits, "+", "-" or "."
// starting with a letter, a colon, then no blanks or control characters.
bool looksLikeUrl(const std::string& text);

// Opens the user guide in the desktop's web browser. What stopped it, said
// for the user, when the guide is missing or no browser took it; a browser
// that is still starting after `patience` counts as success.
std::optional<std::string> showUserGuide(const std::string& guide, std::chrono::milliseconds patience);

// Where the user keeps pictures: the desktop's pictures folder as
// user-dirs.dirs names it, or ~/Pictures where the file names none, when it
// exists; else the home folder; empty when neither is known.
std::string picturesFolder();

// Hand a URL or a file to the desktop's default program for it.
bool openUrlWithDesktop(const std::string& url);
bool openPathWithDesktop(const std::string& path);

// Runs a program with these arguments (no shell) and returns what it wrote
// to its standard output, at most 64 KiB; nothing when it could not be run or
// did not exit with 0.
std::optional<std::string> programOutput(const std::vector<std::string>& arguments);

// The editors the program starts at a line, known by their command's name
// (the last part of the program's path). `command` is the program with any
// arguments of its own, as a desktop entry or $EDITOR gives it. For an editor
// with a window of its own: the whole command line, or nothing for a program
// not known to take a line. For one that runs in a terminal (the rest:
// vi, nano, emacs and their kind take "+line"): the command line to run there.
std::optional<std::vector<std::string>> windowEditorAtLine(const std::vector<std::string>& command,
                                                           const std::string& absolutePath, int line);
std::vector<std::string> terminalEditorAtLine(const std::vector<std::string>& command, const std::string& absolutePath,
                                              int line);

// The words of an editor variable such as $EDITOR ("emacs -nw"), split at
// blanks: it is run as a program with arguments, never through a shell.
std::vector<std::string> commandWords(const std::string& text);

// The program (with the arguments before its field codes) that a desktop
// entry starts, read from its Exec line in the user's and the system's
// application folders; nothing when there is no such entry.
std::vector<std::string> desktopEntryCommand(const std::string& entryId);

// Opens a source file at a line: with the desktop's default application for
// it where that is an editor known to take a line; else with $VISUAL or
// $EDITOR (in the desktop's terminal, x-terminal-emulator, unless it has a
// window of its own); else in its default application without the line.
// Nothing when one of them was started; otherwise what was tried, in the
// user's words.
std::optional<std::string> openFileAtLine(const std::string& path, int line);

// Work handed back to the main thread by background tasks; the shell runs
// it once per frame.
class MainThreadTasks {
 public:
  void post(std::function<void()> task);
  // Answers whether any ran.
  bool runPending();
  // Wakes the shell's loop after a post (from any thread).
  std::function<void()> wake;

 private:
  std::mutex mutex;
  std::vector<std::function<void()>> tasks;
};

// Writes RGBA rows (top row first) as an 8-bit RGB PNG, the fourth byte of
// each pixel ignored, replacing the file through writeFile; `error`, when
// given, receives writeFile's reason, and stays 0 when no picture was made.
bool savePngFile(const std::string& path, const std::vector<uint8_t>& rgba, int width, int height,
                 int* error = nullptr);

// Every connected game controller that SDL knows the layout of, in SDL's
// order; with inactive set, every axis and button reads as at rest.
std::vector<Pad> readPads(bool inactive);

// A texture Dear ImGui's OpenGL backend can draw; 0 when it failed.
uint64_t createRgbaTexture(const uint8_t* rgba, int width, int height);
void destroyRgbaTexture(uint64_t texture);
// Switches a texture made by createRgbaTexture to nearest-texel sampling.
void sampleRgbaTextureNearest(uint64_t texture);

// Gathers pointer movement and left-button events for the captured mouse.
class MouseWatcher {
 public:
  explicit MouseWatcher(SDL_Window* window) : window(window) {}
  void setCaptured(bool captured);
  bool captured() const { return capturing; }
  // Fed every event by the shell's event loop.
  void handleEvent(const SDL_Event& event);
  Platform::MouseInput poll();

 private:
  SDL_Window* window;
  bool capturing = false;
  // Ctrl and Alt were pressed together, with no other modifier and no key
  // since: letting both go ends the capture.
  bool armed = false;
  Platform::MouseInput pending;
};

// A library the program is built with, or a resource it reads from the
// system, as the About box names it.
struct Component {
  std::string name;
  std::string version;
  std::string licence;
};
// The platform's own: SDL, libpng, zlib and the fonts found; versions as
// their headers define them.
std::vector<Component> platformComponents();

// Puts the window over its whole display where no window manager would do it
// for a full-screen request.
void coverDisplayWithoutWindowManager(SDL_Window* window);

// Whether a window manager runs that tells each window the frame it puts
// around it (its title bar and borders: the window's frame extents).
bool windowManagerTellsFrames(SDL_Window* window);
// Whether the window manager running maximises windows.
bool windowManagerMaximises(SDL_Window* window);
// Asks the window manager, before the window is first shown, for the frame
// it will put around it; false when none runs that answers such a request.
// The answer arrives as the window's frame extents, which SDL then reports
// as its borders.
bool requestFrameExtents(SDL_Window* window);
// Whether the window manager has told the window the frame it puts around it.
bool frameExtentsKnown(SDL_Window* window);
// Where the pointer stands on the desktop, asked of the display server of
// the window, which knows it at once however it was moved; false where it
// cannot be asked.
bool desktopPointer(SDL_Window* window, int& x, int& y);
// The modifier keys the display server reported held, as the key was pressed
// or let go, with a key event of its own that SDL hands on ahead of its key
// event (SDL's modifier bits: Shift, Control, Alt, Super); none for every
// other event. SDL's own record of the modifiers may lag behind a chord
// typed fast, or be reset as the focus moves between the program's windows.
std::optional<uint16_t> keyEventModifiers(const union SDL_Event& event);
// The display server's key event behind that one: the key's code, whether it
// went down, and the server's time; none for every other event.
struct DisplayKey {
  unsigned code = 0;
  bool down = false;
  unsigned long time = 0;
};
std::optional<DisplayKey> displayKeyEvent(const union SDL_Event& event);

// A request the display server refuses (a window another program dropped
// before its answer came, say) is logged on standard error; Xlib's own
// handler would end the program. Set once the video system runs.
void keepDisplayErrorsFromEnding();

// Fills every service this host offers into the record, for the given main
// window. The mouse watcher and the task queue must outlive the record's use;
// the file panels' answers arrive through the queue.
void fillHostServices(Platform& platform, SDL_Window* window, MouseWatcher& mouse, MainThreadTasks& tasks);

}  // namespace k7m::native
