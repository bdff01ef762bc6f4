#include "app/platform/host_services.h"

#include <SDL.h>
#include <SDL_opengl.h>
#include <SDL_syswm.h>
#if defined(TESSAN_HAVE_X11) && defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xatom.h>
#endif
#include <png.h>
#include <zlib.h>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>
#include <utility>

#include "app/platform/file_helpers.h"
#include "app/platform/places.h"
#include "app/platform/settings_directory.h"

// POSIX has the program declare this itself. It is handed to every spawned child, so helpers see
// the same environment, including PATH and the display settings.
extern char** environ;

namespace k7m::native {

namespace {

// Maps a key to its physical position, named after the US layout. Both enumerations list the
// letters in one unbroken run, so ImGuiKey_C becomes SDL_SCANCODE_A + 2. Digits, function keys and
// whatever else is not listed give SDL_SCANCODE_UNKNOWN, which layoutCharacter turns into 0.
SDL_Scancode scancodeOfLayoutKey(ImGuiKey key) {
  if (key >= ImGuiKey_A && key <= ImGuiKey_Z) return static_cast<SDL_Scancode>(SDL_SCANCODE_A + (key - ImGuiKey_A));
  switch (key) {
    case ImGuiKey_Apostrophe:
      return SDL_SCANCODE_APOSTROPHE;
    case ImGuiKey_Comma:
      return SDL_SCANCODE_COMMA;
    case ImGuiKey_Minus:
      return SDL_SCANCODE_MINUS;
    case ImGuiKey_Period:
      return SDL_SCANCODE_PERIOD;
    case ImGuiKey_Slash:
      return SDL_SCANCODE_SLASH;
    case ImGuiKey_Semicolon:
      return SDL_SCANCODE_SEMICOLON;
    case ImGuiKey_Equal:
      return SDL_SCANCODE_EQUALS;
    case ImGuiKey_LeftBracket:
      return SDL_SCANCODE_LEFTBRACKET;
    case ImGuiKey_Backslash:
      return SDL_SCANCODE_BACKSLASH;
    case ImGuiKey_RightBracket:
      return SDL_SCANCODE_RIGHTBRACKET;
    case ImGuiKey_GraveAccent:
      return SDL_SCANCODE_GRAVE;
    default:
      return SDL_SCANCODE_UNKNOWN;
  }
}

float axis(SDL_GameController* controller, SDL_GameControllerAxis which) {
  // SDL axes run from -32768 to 32767. Dividing by 32767 makes full right exactly 1.0 but full
  // left about -1.00003, which the clamp brings back to -1.0.
  return std::clamp(static_cast<float>(SDL_GameControllerGetAxis(controller, which)) / 32767.0f, -1.0f, 1.0f);
}

bool button(SDL_GameController* controller, SDL_GameControllerButton which) {
  return SDL_GameControllerGetButton(controller, which) != 0;
}

// libpng calls this many times with pieces of the file. The pointer it gets back is the vector
// that savePngFile registered with png_set_write_fn, and it grows until the image is complete.
void appendPngBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// Memory needs no flushing, but a function has to be given: with a null one libpng falls back to
// its own flush, which would treat the registered vector as a FILE.
void flushNothing(png_structp) {}

// The part of the window's display that windows may use (without panels and
// docks), and the window's frame around its content.
bool usableArea(SDL_Window* window, SDL_Rect& usable, int& top, int& left, int& bottom, int& right) {
  const int display = SDL_GetWindowDisplayIndex(window);
  if (display < 0 || SDL_GetDisplayUsableBounds(display, &usable) != 0) return false;
  // When SDL cannot tell the borders, they count as zero and the area is still reported. A false
  // result means only that the display or its bounds are unknown, and the border values are then
  // not to be used.
  top = left = bottom = right = 0;
  SDL_GetWindowBordersSize(window, &top, &left, &bottom, &right);
  return true;
}

}  // namespace

// Gives the character the user's keyboard layout puts on a key, or 0 when there is none. On a
// German layout ImGuiKey_Y leads to the position SDL calls Y, whose key code is 'z', so the result
// is 'z'.
char32_t layoutCharacter(ImGuiKey key) {
  const SDL_Scancode scancode = scancodeOfLayoutKey(key);
  if (scancode == SDL_SCANCODE_UNKNOWN) return 0;
  const SDL_Keycode keycode = SDL_GetKeyFromScancode(scancode);
  // Keys that type a character have that character's code point as their
  // key code; the others carry the scancode flag.
  if (keycode <= 0 || (keycode & SDLK_SCANCODE_MASK) != 0 || keycode < 0x20 || keycode == 0x7F) return 0;
  return static_cast<char32_t>(keycode);
}

bool capsLockOn() { return (SDL_GetModState() & KMOD_CAPS) != 0; }

namespace {

// Starts a program with exactly these arguments; its process, or nothing
// when it could not be started.
std::optional<pid_t> spawnProgram(const std::vector<std::string>& arguments) {
  // argv[0] is both the program to look up and its first argument, so an empty list or an empty
  // name is refused before anything is started.
  if (arguments.empty() || arguments.front().empty()) return std::nullopt;
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  // The pointers borrow the strings in arguments, which outlive the spawn call. The const_cast is
  // there because the C interface takes char*. The closing null pointer marks the end of the list
  // and is counted in the reserve.
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t child = 0;
  if (posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return std::nullopt;
  return child;
}

// The program runs on by itself; someone has to collect its exit status.
void collectWhenDone(pid_t child) {
  // A finished child stays as a zombie until its parent waits for it. The detached thread blocks
  // in waitpid for as long as the program runs, so the caller does not; a signal that interrupts
  // the wait just starts it again. Nobody else may wait for this child afterwards.
  std::thread([child] {
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace

// True means the program was started, not that it did its work: its exit status is collected and
// thrown away. Callers that need the outcome use programOutput or wait themselves, as
// showUserGuide does.
bool startProgram(const std::vector<std::string>& arguments) {
  const std::optional<pid_t> child = spawnProgram(arguments);
  if (!child) return false;
  collectWhenDone(*child);
  return true;
}

// Returns nothing on success and a message for the user on failure. It blocks the calling thread
// for up to the given patience, and an opener still running by then counts as success. With a
// patience of zero the loop is skipped and only a failed start is reported.
std::optional<std::string> showUserGuide(const std::string& guide, std::chrono::milliseconds patience) {
  std::error_code error;
  const std::string absolute = std::filesystem::absolute(guide, error).string();
  if (error || !std::filesystem::is_regular_file(absolute, error))
    return "The help is not installed: " + guide + " is missing";
  const std::optional<pid_t> child = spawnProgram({"xdg-open", absolute});
  if (!child) return "No program could open the help (xdg-open is missing). It is at " + absolute;
  // The opener hands the page to a browser and ends at once; when it finds
  // none it says so by its exit status. A browser that keeps it waiting runs.
  const auto until = std::chrono::steady_clock::now() + patience;
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    // WNOHANG returns 0 at once while the opener still runs, which leads to the short sleep below.
    // Once the process id comes back, the child has been collected, so both returns that follow
    // must not hand it to collectWhenDone.
    const pid_t done = waitpid(*child, &status, WNOHANG);
    if (done == *child) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
      return "No web browser opened the help. It is at " + absolute;
    }
    // Here the child can no longer be waited for, so its outcome is unknown and the help is taken
    // as opened. An interrupted call is simply tried again after the sleep.
    if (done < 0 && errno != EINTR) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The opener outlived the patience, so waiting for it moves to a background thread.
  collectWhenDone(*child);
  return std::nullopt;
}

// Accepts a scheme, a colon and at least one more character. The scheme starts with a letter and
// goes on with letters, digits, '+', '-' or '.'. So "mailto:a" passes, while "a:" fails because
// nothing follows the colon, and "-x:y" fails at its first character and cannot reach the opener
// as an option. Blanks and control characters anywhere fail it too, but bytes from 0x80 up pass.
bool looksLikeUrl(const std::string& text) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size()) return false;
  if (!std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  for (size_t i = 1; i < colon; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return std::none_of(text.begin(), text.end(),
                      [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == 0x7F; });
}

bool openUrlWithDesktop(const std::string& url) {
  if (!looksLikeUrl(url)) return false;
  return startProgram({"xdg-open", url});
}

// Runs a program to its end and returns what it wrote to standard output, at most 64 KiB. The
// caller blocks meanwhile. A program that cannot be started, is ended by a signal or exits with
// another status than 0 gives nothing, even if it wrote something.
std::optional<std::string> programOutput(const std::vector<std::string>& arguments) {
  if (arguments.empty() || arguments.front().empty()) return std::nullopt;
  int pipeEnds[2];
  // Close-on-exec keeps both pipe ends out of other programs spawned at the same moment; one that
  // inherited the write end would hold back the end of the output until it quit. The copy made by
  // dup2 below does not carry the flag, so the child keeps its standard output.
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  // Error messages are dropped and input is empty, so the helper neither writes into this
  // program's terminal nor waits for typing.
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeEnds[1]);
  if (spawned != 0) {
    ::close(pipeEnds[0]);
    return std::nullopt;
  }
  constexpr size_t MOST_OUTPUT = 64 * 1024;
  std::string output;
  char chunk[4096];
  for (;;) {
    // A read of 0, the end of the output, comes once no process holds the write end any more. That
    // is why the parent's own copy is closed before this loop; otherwise it would wait for itself.
    const ssize_t got = ::read(pipeEnds[0], chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    // Output past the limit is still read but dropped, because a child facing a full pipe would
    // block and never exit. With 65000 bytes kept and 4096 just read, 536 more are appended to
    // reach 65536.
    if (output.size() < MOST_OUTPUT)
      output.append(chunk, std::min(static_cast<size_t>(got), MOST_OUTPUT - output.size()));
  }
  ::close(pipeEnds[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return output;
}

namespace {

std::string firstLine(const std::string& text) {
  // Without a newline, find returns npos and the whole text is taken. openFileAtLine uses this to
  // strip the line ending from what xdg-mime prints.
  std::string line = text.substr(0, text.find('\n'));
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

// Reduces "/usr/bin/code" to "code", so that the editor table matches whether or not a command
// gives a full path.
std::string programName(const std::string& program) {
  const size_t slash = program.find_last_of('/');
  return slash == std::string::npos ? program : program.substr(slash + 1);
}

// How each known editor takes a file at a line: "--goto path:line",
// "path:line", "+line path" or "--line line path".
enum class LineForm { GotoLocation, Location, PlusLine, LineOption };

// Finds an editor that opens its own window by its exact program name. Nothing means the name is
// not in the table: openFileAtLine then runs a command from VISUAL or EDITOR in a terminal, and
// passes over a desktop application. A new editor needs a row here with the form it understands.
std::optional<LineForm> windowEditorForm(const std::string& name) {
  static const std::map<std::string, LineForm> editors = {
      {"code", LineForm::GotoLocation},   {"code-insiders", LineForm::GotoLocation}, {"codium", LineForm::GotoLocation},
      {"subl", LineForm::Location},       {"sublime_text", LineForm::Location},      {"zed", LineForm::Location},
      {"zeditor", LineForm::Location},    {"zed-editor", LineForm::Location},        {"gedit", LineForm::PlusLine},
      {"kate", LineForm::LineOption},     {"kwrite", LineForm::LineOption},
  };
  const auto found = editors.find(name);
  if (found == editors.end()) return std::nullopt;
  return found->second;
}

// Appends the file and line after the arguments the command already has. For {"code", "-n"},
// "/a/b.s" and 12, GotoLocation gives code -n --goto /a/b.s:12, and PlusLine would end in +12
// /a/b.s. Each argument stays a separate entry, so blanks in the path need no quoting.
std::vector<std::string> withFileAtLine(std::vector<std::string> command, LineForm form, const std::string& path,
                                        int line) {
  const std::string number = std::to_string(line);
  switch (form) {
    case LineForm::GotoLocation:
      command.insert(command.end(), {"--goto", path + ":" + number});
      break;
    case LineForm::Location:
      command.push_back(path + ":" + number);
      break;
    case LineForm::PlusLine:
      command.insert(command.end(), {"+" + number, path});
      break;
    case LineForm::LineOption:
      command.insert(command.end(), {"--line", number, path});
      break;
  }
  return command;
}

// The folders desktop entries are looked for in, the user's first.
std::vector<std::string> applicationFolders() {
  std::vector<std::string> folders;
  const char* home = std::getenv("XDG_DATA_HOME");
  // Values that are not absolute paths are ignored, here and in the list below. HOME is consulted
  // when XDG_DATA_HOME is unset or not absolute.
  if (home != nullptr && home[0] == '/') {
    folders.push_back(std::string(home) + "/applications");
  } else if (const char* user = std::getenv("HOME"); user != nullptr && user[0] == '/') {
    folders.push_back(std::string(user) + "/.local/share/applications");
  }
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  std::string list = dirs != nullptr && dirs[0] != '\0' ? dirs : "/usr/local/share:/usr/share";
  // Running while start <= size lets the last piece end at the end of the text instead of at a
  // colon. "/a::/b" has 6 characters: it yields "/a", then an empty piece that is skipped, then
  // "/b" with colon set to 6, and start becomes 7 and ends the loop.
  for (size_t start = 0; start <= list.size();) {
    const size_t colon = std::min(list.find(':', start), list.size());
    const std::string folder = list.substr(start, colon - start);
    if (!folder.empty() && folder.front() == '/') folders.push_back(folder + "/applications");
    start = colon + 1;
  }
  return folders;
}

}  // namespace

// Falls back from the configured pictures folder to the home folder, provided that is an absolute
// path to an existing directory. An empty result means neither is available.
std::string picturesFolder() {
  if (std::string pictures = userFolder("PICTURES"); !pictures.empty()) return pictures;
  std::error_code error;
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home == '/' && std::filesystem::is_directory(home, error)) return home;
  return {};
}

// Returns the full command when the program is a known editor with its own window, and nothing
// otherwise. Nothing is not a failure here: it tells openFileAtLine to try another way.
std::optional<std::vector<std::string>> windowEditorAtLine(const std::vector<std::string>& command,
                                                           const std::string& path, int line) {
  if (command.empty()) return std::nullopt;
  const std::optional<LineForm> form = windowEditorForm(programName(command.front()));
  if (!form) return std::nullopt;
  return withFileAtLine(command, *form, path, line);
}

// Unlike windowEditorAtLine this always gives a command: hx and helix get path:line, and any other
// name is assumed to understand "+line path", as vi and nano do.
std::vector<std::string> terminalEditorAtLine(const std::vector<std::string>& command, const std::string& path,
                                              int line) {
  const std::string name = command.empty() ? std::string() : programName(command.front());
  return withFileAtLine(command, name == "hx" || name == "helix" ? LineForm::Location : LineForm::PlusLine, path, line);
}

// Splits at blanks, tabs and newlines; several in a row count as one and produce no empty words.
// Quotes have no meaning here, unlike in desktopEntryCommand, so a program path with a blank in it
// falls apart into two words.
std::vector<std::string> commandWords(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (const char c : text) {
    if (c == ' ' || c == '\t' || c == '\n') {
      if (!word.empty()) words.push_back(std::move(word));
      // A string that has been moved from holds an unspecified value, so it is cleared before the
      // next word is collected.
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// Turns a desktop entry's id, such as "code.desktop", into the command it runs, without the
// placeholders for files. An id containing a slash is refused, which keeps the look-up directly
// inside the application folders. Empty means no entry was readable or the one found has no usable
// command.
std::vector<std::string> desktopEntryCommand(const std::string& entryId) {
  if (entryId.empty() || entryId.find('/') != std::string::npos) return {};
  for (const std::string& folder : applicationFolders()) {
    // The first folder with a readable entry decides, so a user's entry hides the system's one of
    // the same name. Later folders are not searched even if this entry turns out to have no Exec
    // line.
    const std::optional<std::vector<uint8_t>> bytes = readFile(folder + "/" + entryId, 1024 * 1024);
    if (!bytes) continue;
    std::string exec;
    const std::string text(bytes->begin(), bytes->end());
    bool inEntry = false;
    for (size_t start = 0; start < text.size();) {
      const size_t end = std::min(text.find('\n', start), text.size());
      const std::string row = text.substr(start, end - start);
      start = end + 1;
      // Every group header switches the flag, so an Exec line under "[Desktop Action new-window]"
      // is not mistaken for the main command. The header has to match the whole row exactly.
      if (!row.empty() && row.front() == '[') inEntry = row == "[Desktop Entry]";
      if (inEntry && row.rfind("Exec=", 0) == 0) {
        exec = row.substr(5);
        break;
      }
    }
    // The program and its own arguments, up to the first field code; a
    // quoted word keeps its blanks.
    std::vector<std::string> command;
    std::string word;
    // any records that the current word had quotes, so that "" still counts as a word although it
    // is empty. The line "/opt/My Ed/ed" --new %F, with its path in quotes, splits into /opt/My
    // Ed/ed, --new and %F.
    bool quoted = false, any = false;
    for (size_t i = 0; i < exec.size(); ++i) {
      const char c = exec[i];
      // Inside quotes a backslash takes the next character literally, so an escaped quote does not
      // end the word. Outside quotes the backslash is kept as an ordinary character.
      if (quoted && c == '\\' && i + 1 < exec.size()) {
        word += exec[++i];
      } else if (c == '"') {
        quoted = !quoted;
        any = true;
      } else if (!quoted && c == ' ') {
        if (any || !word.empty()) command.push_back(word);
        word.clear();
        any = false;
      } else {
        word += c;
      }
    }
    if (any || !word.empty()) command.push_back(word);
    while (!command.empty() && command.back().size() == 2 && command.back().front() == '%') command.pop_back();
    // Everything from the first word starting with '%' is cut, ordinary arguments after it
    // included: "ed --new %F --wait" leaves "ed --new". The caller then adds the file in the form
    // the editor expects.
    const auto code = std::find_if(command.begin(), command.end(), [](const std::string& w) { return w.starts_with('%'); });
    command.erase(code, command.end());
    return command;
  }
  return {};
}

// Tries three ways in turn: the file's default application if it takes a line, then the user's
// editor, then the default application without the line. It returns nothing as soon as one has
// been started; otherwise it returns the reasons joined by "; ". The editor step either returns or
// notes a reason, so a failure never comes back with empty text. The caller waits for the xdg-mime
// queries but not for the editor.
std::optional<std::string> openFileAtLine(const std::string& path, int line) {
  std::error_code error;
  const std::string absolute = std::filesystem::absolute(path, error).string();
  if (error || absolute.empty()) return "the file's path could not be made whole";
  std::vector<std::string> tried;

  // The desktop's default application for the file, when it takes a line.
  std::string entry;
  // This takes two questions: first the file's type, then the desktop entry chosen for that type.
  // If either has no answer, entry stays empty, which also rules out the last attempt further
  // down.
  if (auto type = programOutput({"xdg-mime", "query", "filetype", absolute})) {
    const std::string mimeType = firstLine(*type);
    if (!mimeType.empty())
      if (auto chosen = programOutput({"xdg-mime", "query", "default", mimeType})) entry = firstLine(*chosen);
  }
  if (entry.empty()) {
    // An application that is known but takes no line adds no reason here; it gets its turn at the
    // end, after the user's editor.
    tried.push_back("the desktop names no application for the file");
  } else if (auto command = windowEditorAtLine(desktopEntryCommand(entry), absolute, line)) {
    if (startProgram(*command)) return std::nullopt;
    tried.push_back("its application (" + entry + ") could not be started");
  }

  // The user's own editor, in the desktop's terminal unless it has a window.
  const char* variable = "VISUAL";
  // VISUAL goes before EDITOR. A VISUAL that is set but holds only blanks yields no words and so
  // counts as unset. The name of the variable is kept for the message.
  std::vector<std::string> editor = commandWords(std::getenv("VISUAL") != nullptr ? std::getenv("VISUAL") : "");
  if (editor.empty()) {
    variable = "EDITOR";
    editor = commandWords(std::getenv("EDITOR") != nullptr ? std::getenv("EDITOR") : "");
  }
  if (editor.empty()) {
    tried.push_back("neither $VISUAL nor $EDITOR names an editor");
  } else if (auto command = windowEditorAtLine(editor, absolute, line)) {
    if (startProgram(*command)) return std::nullopt;
    tried.push_back(std::string("$") + variable + " (" + editor.front() + ") could not be started");
  } else {
    std::vector<std::string> terminal = {"x-terminal-emulator", "-e"};
    const std::vector<std::string> inTerminal = terminalEditorAtLine(editor, absolute, line);
    terminal.insert(terminal.end(), inTerminal.begin(), inTerminal.end());
    if (startProgram(terminal)) return std::nullopt;
    tried.push_back(std::string("$") + variable + " (" + editor.front() +
                    ") runs in a terminal, and x-terminal-emulator could not be started");
  }

  // The file in its default application, without the line.
  if (!entry.empty()) {
    if (openPathWithDesktop(absolute)) return std::nullopt;
    tried.push_back("xdg-open could not be started");
  }
  std::string text;
  for (const std::string& step : tried) text += (text.empty() ? "" : "; ") + step;
  return text;
}

// Queues work from any thread for the one that calls runPending. wake is called after the lock is
// released, so a thread it rouses can enter runPending without waiting for this one.
void MainThreadTasks::post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    tasks.push_back(std::move(task));
  }
  if (wake) wake();
}

bool MainThreadTasks::runPending() {
  std::vector<std::function<void()>> ready;
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Taking the whole list under the lock and running it without the lock lets a task call post
    // without a deadlock. What it posts lands in the now empty list and waits for the next call.
    // Tasks run in the order they were posted.
    ready.swap(tasks);
  }
  for (auto& task : ready) task();
  return !ready.empty();
}

// A relative path is completed from the current directory before it is passed on. True means that
// xdg-open was started, not that an application showed the file.
bool openPathWithDesktop(const std::string& path) {
  if (path.empty()) return false;
  // An absolute path can never be taken for an option of the opener.
  std::error_code error;
  const std::string absolute = std::filesystem::absolute(path, error).string();
  if (error) return false;
  return startProgram({"xdg-open", absolute});
}

// Writes 8-bit RGBA pixels, stored row by row without padding, as an RGB PNG; the alpha values are
// dropped. The picture is encoded in memory first, so a failed encoding leaves an existing file at
// path untouched. Where this function gives up before writeFile, *error stays 0.
bool savePngFile(const std::string& path, const std::vector<uint8_t>& rgba, int width, int height, int* error) {
  if (error != nullptr) *error = 0;
  if (width <= 0 || height <= 0 || width > 32768 || height > 32768) return false;
  // The sizes are widened to size_t before multiplying, since an int would overflow: 32768 x 32768
  // pixels of 4 bytes are 4 GiB. The buffer may be larger than needed but not smaller.
  const size_t rowBytes = static_cast<size_t>(width) * 4;
  if (rgba.size() < rowBytes * static_cast<size_t>(height)) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  std::vector<uint8_t> encoded;
  std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
  // libpng reports an error by jumping back to this setjmp, which then returns non-zero and ends
  // in the clean-up. encoded and row are created before it, so a jump does not skip their
  // construction or destruction; new objects with destructors belong above this line as well.
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
    return false;
  }
  png_set_write_fn(png, &encoded, appendPngBytes, flushNothing);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) {
    const uint8_t* source = rgba.data() + rowBytes * static_cast<size_t>(y);
    for (int x = 0; x < width; ++x) {
      // Three bytes go out for every four that come in: pixel 2 is read from bytes 8 to 10 of the
      // source row and written to bytes 6 to 8. Byte 11, its alpha, is left out.
      row[static_cast<size_t>(x) * 3 + 0] = source[x * 4 + 0];
      row[static_cast<size_t>(x) * 3 + 1] = source[x * 4 + 1];
      row[static_cast<size_t>(x) * 3 + 2] = source[x * 4 + 2];
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return writeFile(path, encoded.data(), encoded.size(), error);
}

// Lists the connected game pads with their present state. Opened controllers are kept between
// calls in a static map without a lock, so calls must not overlap on different threads. When
// inactive is set, pads are still listed by name but keep Pad's initial values, so input meant for
// another program is not picked up.
std::vector<Pad> readPads(bool inactive) {
  static std::map<SDL_JoystickID, SDL_GameController*> opened;
  std::vector<Pad> pads;
  if (SDL_WasInit(SDL_INIT_GAMECONTROLLER) == 0) return pads;
  // Refreshes the state that the attachment check and the axis and button queries below read.
  SDL_GameControllerUpdate();
  for (auto it = opened.begin(); it != opened.end();) {
    // Controllers that were unplugged are closed and forgotten before the list is built. erase
    // returns the next entry, so the iterator moves on by itself in that branch.
    if (!SDL_GameControllerGetAttached(it->second)) {
      SDL_GameControllerClose(it->second);
      it = opened.erase(it);
    } else {
      ++it;
    }
  }
  const int count = SDL_NumJoysticks();
  for (int index = 0; index < count; ++index) {
    if (!SDL_IsGameController(index)) continue;
    // A device's index shifts when another pad comes or goes, but its instance id stays the same
    // while it is connected, so the id is the key.
    const SDL_JoystickID instance = SDL_JoystickGetDeviceInstanceID(index);
    // The reference points into the map, and looking up a new id creates a null entry that the
    // open call then fills. If opening fails, the entry has to go again, or the next call would
    // treat a null pointer as an open controller. The pad is then tried afresh each time.
    SDL_GameController*& controller = opened[instance];
    if (controller == nullptr) controller = SDL_GameControllerOpen(index);
    if (controller == nullptr) {
      opened.erase(instance);
      continue;
    }
    Pad pad;
    const char* name = SDL_GameControllerName(controller);
    pad.name = name != nullptr && *name != '\0' ? name : "Gamepad";
    if (!inactive) {
      // SDL's y axes already grow downwards.
      pad.leftX = axis(controller, SDL_CONTROLLER_AXIS_LEFTX);
      pad.leftY = axis(controller, SDL_CONTROLLER_AXIS_LEFTY);
      pad.rightX = axis(controller, SDL_CONTROLLER_AXIS_RIGHTX);
      pad.rightY = axis(controller, SDL_CONTROLLER_AXIS_RIGHTY);
      pad.a = button(controller, SDL_CONTROLLER_BUTTON_A);
      pad.b = button(controller, SDL_CONTROLLER_BUTTON_B);
      pad.x = button(controller, SDL_CONTROLLER_BUTTON_X);
      pad.y = button(controller, SDL_CONTROLLER_BUTTON_Y);
      pad.up = button(controller, SDL_CONTROLLER_BUTTON_DPAD_UP);
      pad.down = button(controller, SDL_CONTROLLER_BUTTON_DPAD_DOWN);
      pad.left = button(controller, SDL_CONTROLLER_BUTTON_DPAD_LEFT);
      pad.right = button(controller, SDL_CONTROLLER_BUTTON_DPAD_RIGHT);
    }
    pads.push_back(std::move(pad));
  }
  return pads;
}

// Uploads pixels and returns the texture's name, or 0 on failure, which OpenGL never uses for a
// real texture. It needs a current GL context on the calling thread. The 2D texture bound before
// is bound again afterwards, so drawing code around the call is not disturbed.
uint64_t createRgbaTexture(const uint8_t* rgba, int width, int height) {
  if (rgba == nullptr || width <= 0 || height <= 0) return 0;
  GLint previous = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
  GLuint texture = 0;
  glGenTextures(1, &texture);
  if (texture == 0) return 0;
  glBindTexture(GL_TEXTURE_2D, texture);
  // Only level 0 is uploaded. OpenGL's default minifying filter expects mipmaps, and without this
  // setting the texture would count as incomplete and not be sampled.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // Rows of 4-byte pixels are a multiple of 4 at any width, for instance 12 bytes for 3 pixels, so
  // this alignment matches tightly packed data.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
  const bool failed = glGetError() != GL_NO_ERROR;
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
  if (failed) {
    glDeleteTextures(1, &texture);
    return 0;
  }
  return texture;
}

// Replaces the smooth filter set by createRgbaTexture with nearest-pixel sampling. The setting
// belongs to the texture and lasts until it is changed, so one call after creation is enough; the
// earlier binding is restored.
void sampleRgbaTextureNearest(uint64_t texture) {
  if (texture == 0) return;
  GLint previous = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture));
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
}

void destroyRgbaTexture(uint64_t texture) {
  // OpenGL names have 32 bits. Without the range check a value such as 0x100000005 would be cut to
  // 5 and delete some other texture.
  if (texture == 0 || texture > UINT_MAX) return;
  const GLuint name = static_cast<GLuint>(texture);
  glDeleteTextures(1, &name);
}

// Starts or ends capture and always drops a half-finished Ctrl+Alt gesture. A new capture clears
// an old release notice; ending one does not set it, because the caller asked for it. handleEvent
// therefore sets released itself, after calling this. Movement already gathered stays for the next
// poll.
void MouseWatcher::setCaptured(bool captured) {
  if (captured) pending.released = false;
  capturing = captured;
  armed = false;
  SDL_SetRelativeMouseMode(captured ? SDL_TRUE : SDL_FALSE);
}

void MouseWatcher::handleEvent(const SDL_Event& event) {
  if (!capturing) return;
  switch (event.type) {
    case SDL_MOUSEMOTION:
      // Movement is summed until poll takes it, while button changes are kept as a list in order,
      // so a click pressed and let go between two polls is not lost.
      pending.dx += static_cast<float>(event.motion.xrel);
      pending.dy += static_cast<float>(event.motion.yrel);
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      if (event.button.button == SDL_BUTTON_LEFT) pending.buttons.push_back(event.type == SDL_MOUSEBUTTONDOWN);
      break;
    case SDL_WINDOWEVENT:
      // Losing the focus gives the pointer back, since the user has turned to another window. The
      // flag tells the poller that capture ended without its request.
      if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
        setCaptured(false);
        pending.released = true;
      }
      break;
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      // Ctrl and Alt pressed together and both let go, with no key between,
      // give the pointer back; Ctrl+Alt combinations still reach the machine.
      // Only pressing arms it: letting the keys of a chord such as
      // Control-Option-Reset go one by one passes through Ctrl and Alt alone.
      static constexpr std::pair<SDL_Keycode, Uint16> MODIFIER_KEYS[] = {
          {SDLK_LCTRL, KMOD_LCTRL},   {SDLK_RCTRL, KMOD_RCTRL}, {SDLK_LALT, KMOD_LALT}, {SDLK_RALT, KMOD_RALT},
          {SDLK_LSHIFT, KMOD_LSHIFT}, {SDLK_RSHIFT, KMOD_RSHIFT}, {SDLK_LGUI, KMOD_LGUI}, {SDLK_RGUI, KMOD_RGUI}};
      // Stays 0 for keys that are not modifiers. Pressing such a key cancels the gesture; letting
      // one go changes nothing.
      Uint16 side = 0;
      for (const auto& [key, flag] : MODIFIER_KEYS)
        if (event.key.keysym.sym == key) side = flag;
      const bool down = event.type == SDL_KEYDOWN;
      if (side == 0) {
        if (down) armed = false;
        break;
      }
      // The modifiers as they stand after this key, whatever the event's
      // own field says of the key itself.
      Uint16 mods = event.key.keysym.mod & (KMOD_CTRL | KMOD_ALT | KMOD_SHIFT | KMOD_GUI);
      mods = down ? (mods | side) : (mods & ~side);
      if ((mods & (KMOD_SHIFT | KMOD_GUI)) != 0)
        armed = false;
      else if (down && (mods & KMOD_CTRL) != 0 && (mods & KMOD_ALT) != 0)
        armed = true;
      else if (mods == 0 && armed) {
        setCaptured(false);
        pending.released = true;
      }
      break;
    }
    default:
      break;
  }
}

// Hands over everything gathered since the last call and starts from empty, so each movement,
// button change and release notice is reported once.
Platform::MouseInput MouseWatcher::poll() {
  Platform::MouseInput result = std::move(pending);
  pending = Platform::MouseInput{};
  return result;
}

// The version numbers come from the headers the program was compiled with, not from the libraries
// loaded at run time. The fonts are listed when at least one of the two font paths is found.
std::vector<Component> platformComponents() {
  const auto number = [](int major, int minor, int patch) {
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  };
  std::vector<Component> components = {
      {"SDL", number(SDL_MAJOR_VERSION, SDL_MINOR_VERSION, SDL_PATCHLEVEL), "zlib licence"},
      {"libpng", PNG_LIBPNG_VER_STRING, "PNG Reference Library licence"},
      {"zlib", ZLIB_VERSION, "zlib licence"},
  };
  if (!uiFontPath().empty() || !interfaceFontPath().empty())
    components.push_back({"DejaVu fonts", "from the system", "Bitstream Vera licence"});
  return components;
}

#if defined(TESSAN_HAVE_X11) && defined(SDL_VIDEO_DRIVER_X11)
namespace {

// Xlib's error handler receives no pointer of the caller's, so the result has to pass through a
// variable outside the function. windowManagerRuns clears it before asking and reads it
// afterwards.
bool xRequestFailed = false;
int noteXError(Display*, XErrorEvent*) {
  xRequestFailed = true;
  return 0;
}

// The 32-bit values of a window's property of this type (at most `most`).
std::vector<unsigned long> propertyValues(Display* x, Window on, Atom property, Atom type, long most) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> values;
  if (XGetWindowProperty(x, on, property, 0, most, False, type, &actual, &format, &count, &after, &data) == Success &&
      data != nullptr && format == 32) {
    // Xlib delivers values of format 32 as an array of unsigned long, even where a long has 64
    // bits, so they must not be read as uint32_t. A missing property or one of another type leaves
    // the list empty, and the data is freed in either case.
    const unsigned long* longs = reinterpret_cast<unsigned long*>(data);
    values.assign(longs, longs + count);
  }
  if (data != nullptr) XFree(data);
  return values;
}

// The window a window property names, or None.
Window windowProperty(Display* x, Window on, Atom property) {
  const std::vector<unsigned long> values = propertyValues(x, on, property, XA_WINDOW, 1);
  return values.size() == 1 ? static_cast<Window>(values.front()) : None;
}

// Whether a window manager runs on the display.
bool windowManagerRuns(Display* x) {
  const Window root = DefaultRootWindow(x);
  const Atom check = XInternAtom(x, "_NET_SUPPORTING_WM_CHECK", False);
  const Window manager = windowProperty(x, root, check);
  if (manager == None) return false;
  // A manager that has quit leaves its mark on the root; its own window,
  // which names itself, is gone with it. Asking a window that is gone is an
  // error Xlib would end the program for.
  XSync(x, False);
  xRequestFailed = false;
  int (*previous)(Display*, XErrorEvent*) = XSetErrorHandler(noteXError);
  // A live manager's window carries the same property pointing at itself, so a window id reused by
  // another program is not taken for a manager. The XSync before lets errors of earlier requests
  // reach the old handler; the one after brings in errors of this request before that handler is
  // put back.
  const Window itself = windowProperty(x, manager, check);
  XSync(x, False);
  XSetErrorHandler(previous);
  return !xRequestFailed && itself == manager;
}

// Whether a window manager runs that does what this hint of the desktop's
// standard names.
bool windowManagerSupports(Display* x, const char* hint) {
  // The list of supported hints also stays on the root window after a manager has quit, so it
  // counts only once a running one is confirmed. This is asked of the server afresh at each call,
  // so a manager started or replaced later is noticed.
  if (!windowManagerRuns(x)) return false;
  const std::vector<unsigned long> supported =
      propertyValues(x, DefaultRootWindow(x), XInternAtom(x, "_NET_SUPPORTED", False), XA_ATOM, 4096);
  return std::find(supported.begin(), supported.end(), XInternAtom(x, hint, False)) != supported.end();
}

// The X display and window of an SDL window, when it is one.
bool xWindowOf(SDL_Window* window, Display*& x, Window& xwindow) {
  SDL_SysWMinfo info;
  // SDL compares this version with its own before filling the structure, so it must be set before
  // the call. x and xwindow are written only when the result is true.
  SDL_VERSION(&info.version);
  if (window == nullptr || SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11)
    return false;
  x = info.info.x11.display;
  xwindow = info.info.x11.window;
  return true;
}

}  // namespace
#endif

#if defined(TESSAN_HAVE_X11) && defined(SDL_VIDEO_DRIVER_X11)
bool windowManagerTellsFrames(SDL_Window* window) {
  Display* x = nullptr;
  Window xwindow = None;
  return xWindowOf(window, x, xwindow) && windowManagerSupports(x, "_NET_FRAME_EXTENTS");
}

bool windowManagerMaximises(SDL_Window* window) {
  Display* x = nullptr;
  Window xwindow = None;
  return xWindowOf(window, x, xwindow) && windowManagerSupports(x, "_NET_WM_STATE_MAXIMIZED_VERT") &&
         windowManagerSupports(x, "_NET_WM_STATE_MAXIMIZED_HORZ");
}

// Asks the window manager to work out the frame's size, which it can do before the window is
// shown. True means the request was sent; the answer arrives later as a property, which
// frameExtentsKnown looks for.
bool requestFrameExtents(SDL_Window* window) {
  Display* x = nullptr;
  Window xwindow = None;
  if (!xWindowOf(window, x, xwindow) || !windowManagerSupports(x, "_NET_REQUEST_FRAME_EXTENTS")) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = xwindow;
  event.xclient.message_type = XInternAtom(x, "_NET_REQUEST_FRAME_EXTENTS", False);
  event.xclient.format = 32;
  // The message goes to the root window with the masks a window manager listens for, while the
  // event itself names the window concerned. No reply is awaited, so the flush is needed to send
  // it off at once.
  XSendEvent(x, DefaultRootWindow(x), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(x);
  return true;
}

bool frameExtentsKnown(SDL_Window* window) {
  Display* x = nullptr;
  Window xwindow = None;
  return xWindowOf(window, x, xwindow) &&
         propertyValues(x, xwindow, XInternAtom(x, "_NET_FRAME_EXTENTS", False), XA_CARDINAL, 4).size() == 4;
}

bool desktopPointer(SDL_Window* window, int& x, int& y) {
  Display* display = nullptr;
  Window xwindow = None;
  if (!xWindowOf(window, display, xwindow)) return false;
  Window root = None, child = None;
  int inX = 0, inY = 0;
  unsigned buttons = 0;
  // The position is relative to the root window, not to the program's own. The query answers False
  // when the pointer is on another X screen.
  return XQueryPointer(display, DefaultRootWindow(display), &root, &child, &x, &y, &inX, &inY, &buttons) == True;
}

// Reads the modifiers from the raw X event behind an SDL system event. Nothing means it is not an
// X key event, whereas 0 means a key event with no modifiers held. SDL delivers such events only
// after they have been enabled.
std::optional<uint16_t> keyEventModifiers(const SDL_Event& event) {
  if (event.type != SDL_SYSWMEVENT || event.syswm.msg == nullptr || event.syswm.msg->subsystem != SDL_SYSWM_X11)
    return std::nullopt;
  const XEvent& x = event.syswm.msg->msg.x11.event;
  if (x.type != KeyPress && x.type != KeyRelease) return std::nullopt;
  // X gives the state as it was just before the event, so pressing Shift itself does not show up
  // as Shift here. It does not tell left from right either, so the left-hand flags stand for both
  // sides.
  const unsigned state = x.xkey.state;
  uint16_t mods = 0;
  if ((state & ShiftMask) != 0) mods |= KMOD_LSHIFT;
  if ((state & ControlMask) != 0) mods |= KMOD_LCTRL;
  if ((state & Mod1Mask) != 0) mods |= KMOD_LALT;
  if ((state & Mod4Mask) != 0) mods |= KMOD_LGUI;
  return mods;
}

// Passes on the X server's own key code, whether the key went down, and the server's time stamp in
// milliseconds. The code is a hardware-level number and neither an SDL scancode nor a character.
std::optional<DisplayKey> displayKeyEvent(const SDL_Event& event) {
  if (event.type != SDL_SYSWMEVENT || event.syswm.msg == nullptr || event.syswm.msg->subsystem != SDL_SYSWM_X11)
    return std::nullopt;
  const XEvent& x = event.syswm.msg->msg.x11.event;
  if (x.type != KeyPress && x.type != KeyRelease) return std::nullopt;
  return DisplayKey{x.xkey.keycode, x.type == KeyPress, x.xkey.time};
}

namespace {

int logDisplayError(Display* display, XErrorEvent* error) {
  // Only local look-ups here: a handler may not talk to the server.
  char text[160] = {};
  XGetErrorText(display, error->error_code, text, sizeof text);
  // Xlib's error database is looked up by text, so the request's number becomes the key. The same
  // string serves as the default, so an unlisted request is printed as its number.
  const std::string code = std::to_string(error->request_code);
  char request[80] = {};
  XGetErrorDatabaseText(display, "XRequest", code.c_str(), code.c_str(), request, sizeof request);
  std::fprintf(stderr, "Tessan: the display server refused a request (%s in %s); carrying on.\n", text, request);
  return 0;
}

}  // namespace

// Xlib's default handler ends the process on a refused request; this one logs it and lets the
// program go on. The setting applies to the whole process, and windowManagerRuns swaps it out
// briefly and puts it back.
void keepDisplayErrorsFromEnding() { XSetErrorHandler(logDisplayError); }
#else
// Elsewhere no window manager is known to tell or do any of this.
void keepDisplayErrorsFromEnding() {}
std::optional<uint16_t> keyEventModifiers(const SDL_Event&) { return std::nullopt; }
std::optional<DisplayKey> displayKeyEvent(const SDL_Event&) { return std::nullopt; }
bool windowManagerTellsFrames(SDL_Window*) { return false; }
bool windowManagerMaximises(SDL_Window*) { return false; }
bool requestFrameExtents(SDL_Window*) { return false; }
bool frameExtentsKnown(SDL_Window*) { return false; }
bool desktopPointer(SDL_Window*, int&, int&) { return false; }
#endif

// SDL reports the display's size as soon as it has asked for full screen;
// where no window manager answers that request (none runs, one that quit left
// its mark, or the one running knows no full screen), the window is moved
// over the display here.
void coverDisplayWithoutWindowManager(SDL_Window* window) {
#if defined(TESSAN_HAVE_X11) && defined(SDL_VIDEO_DRIVER_X11)
  Display* x = nullptr;
  Window xwindow = None;
  // Where a running manager handles full screen, the window is left to it, as moving it here as
  // well would interfere.
  if (!xWindowOf(window, x, xwindow) || windowManagerSupports(x, "_NET_WM_STATE_FULLSCREEN")) return;
  SDL_Rect bounds{};
  if (SDL_GetDisplayBounds(SDL_GetWindowDisplayIndex(window), &bounds) != 0) return;
  // The display's bounds carry its offset on the desktop, so on a second monitor starting at 1920
  // the window moves there and not to the first. Raising it puts it over other windows, and the
  // flush sends both requests at once.
  XMoveResizeWindow(x, xwindow, bounds.x, bounds.y, static_cast<unsigned>(bounds.w), static_cast<unsigned>(bounds.h));
  XRaiseWindow(x, xwindow);
  XFlush(x);
#else
  (void)window;
#endif
}

// The callbacks keep the window pointer and a reference to mouse, so both must outlive every use
// of platform. The functions installed here are called by the rest of the program at times of its
// choosing.
void fillHostServices(Platform& platform, SDL_Window* window, MouseWatcher& mouse, MainThreadTasks& /*tasks*/) {
  // Open and save panels are the program's own (drawn by the controller).
  platform.capsLock = capsLockOn;
  platform.keyChar = layoutCharacter;
  platform.setTitle = [window](const std::string& title) { SDL_SetWindowTitle(window, title.c_str()); };
  // SDL's desktop full-screen value includes the bit for ordinary full screen, so testing for any
  // common bit recognises both kinds.
  platform.isFullScreen = [window] { return (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0; };
  platform.minimise = [window] { SDL_MinimizeWindow(window); };
  platform.resizeContent = [window](float width, float height) {
    if ((SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0) return;
    SDL_Rect usable{};
    int top = 0, left = 0, bottom = 0, right = 0;
    if (!usableArea(window, usable, top, left, bottom, right)) return;
    const int w = static_cast<int>(std::lround(width)), h = static_cast<int>(std::lround(height));
    int x = 0, y = 0;
    // SDL's position is that of the content, so the frame is added separately. With a usable width
    // of 1920 from 0, borders of 2, a content width of 1000 and x at 1200, the right edge would be
    // 2202, so x becomes 1920 - 1000 - 2 = 918. If the window is wider than the area, std::max
    // keeps its left edge visible instead.
    SDL_GetWindowPosition(window, &x, &y);
    // Keep the top-left corner, but not past the usable area's right and bottom.
    if (x + w + right > usable.x + usable.w) x = std::max(usable.x + left, usable.x + usable.w - w - right);
    if (y + h + bottom > usable.y + usable.h) y = std::max(usable.y + top, usable.y + usable.h - h - bottom);
    SDL_SetWindowSize(window, w, h);
    SDL_SetWindowPosition(window, x, y);
  };
  platform.maxContentSize = [window] {
    SDL_Rect usable{};
    int top = 0, left = 0, bottom = 0, right = 0;
    // A size of 0 by 0 stands for an unknown limit, not for a window that may have no content.
    if (!usableArea(window, usable, top, left, bottom, right)) return ImVec2(0, 0);
    return ImVec2(static_cast<float>(usable.w - left - right), static_cast<float>(usable.h - top - bottom));
  };
  platform.savePng = savePngFile;
  platform.setMouseCaptured = [&mouse](bool captured) { mouse.setCaptured(captured); };
  platform.pollMouse = [&mouse] { return mouse.poll(); };
  platform.openURL = [](const std::string& url) { openUrlWithDesktop(url); };
  platform.openPath = [](const std::string& path) { openPathWithDesktop(path); };
  platform.openAtLine = openFileAtLine;
  platform.picturesFolder = picturesFolder;
  platform.createTexture = createRgbaTexture;
  platform.destroyTexture = destroyRgbaTexture;
  platform.sampleNearest = sampleRgbaTextureNearest;
  platform.pads = [window] {
    // The pads count as inactive only when this window lacks the input focus and no other SDL
    // window of the program has the keyboard, so working in a second window does not cut them off.
    return readPads((SDL_GetWindowFlags(window) & SDL_WINDOW_INPUT_FOCUS) == 0 && SDL_GetKeyboardFocus() == nullptr);
  };
}

}  // namespace k7m::native
