#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace k7m::native {

// The number (from 1) of the first line of settings text that Dear ImGui's
// reader would not take as the program and Dear ImGui write it: a byte that
// is no text (a control character other than a tab), a line outside every
// section, a section line that is not "[type][name]", or in a section a line
// that is not "key=value" (the docking and table sections have shapes of
// their own). Blank lines, comments, sections and keys the program does not
// know (an older version's) are taken. 0 when every line is.
size_t firstDamagedSettingsLine(std::string_view text);

// Dear ImGui's settings file, read and written by the program rather than by
// Dear ImGui: its own save truncates the file and writes over it, which a
// crash or a full disk leaves empty or cut short. Here the file is replaced
// whole through writeFile, or not at all.
//
// A change is taken on the interface's thread in the pass that makes it
// (catchChange) and written by a thread of its own once Dear ImGui's pause
// after a change (its IniSavingRate) has passed on the steady clock since the
// first change not yet written, whether or not the interface passes again.
class SettingsFile {
 public:
  explicit SettingsFile(std::string path);
  ~SettingsFile();
  SettingsFile(const SettingsFile&) = delete;
  SettingsFile& operator=(const SettingsFile&) = delete;

  // Reads the file into the current Dear ImGui context's settings, before its
  // first frame. A missing file is no failure; one that is there but cannot
  // be read (too large, not an ordinary file, no permission) is: false, and
  // it is then never written over. A file with lines that cannot be taken is
  // read for what it holds and kept beside itself as it was (see damagedLine
  // and keptCopy) before the settings are written over it, which then happens
  // soon; where no copy can be made it is never written over.
  bool load();
  // The first line of the file last loaded that could not be taken, 0 when
  // every line could.
  size_t damagedLine() const { return damaged; }
  // Where the damaged file was kept; empty when it could not be.
  const std::string& keptCopy() const { return copy; }
  // Writes the current settings now, after the write the writer is making,
  // and in place of the older text it holds; false when the file could not
  // be written (the text is then tried again after the pause) or is one
  // that could not be read.
  bool save();
  // On the interface's thread, at the end of each pass: when the settings
  // changed since they were last taken (Dear ImGui's mark), takes their text
  // and hands it to the writer. Nothing more while nothing changed.
  void catchChange();
  // What the writer's writes came to since the last call: none, or whether
  // the last of them reached the file.
  std::optional<bool> takeWritten();
  // The steady clock in seconds the writer goes by; a test sets its own.
  void setClock(std::function<double()> clock);
  // Whether a save() is waiting for a write the writer is making.
  bool saveWaiting();

 private:
  // Keeps the file's bytes in a sibling named "<stem>-damaged<ext>" (with a
  // number when that name is taken by other bytes); the copy's path, or
  // empty when none could be written.
  std::string keepAside(const std::vector<uint8_t>& bytes) const;
  void runWriter();
  // With `lock` held: starts the writer if it is not running, and wakes it.
  void wakeWriter();
  // With `lock` held and `next` there: writes it; false when it failed, and
  // it is then tried again after the pause unless newer text came.
  bool writeNext(std::unique_lock<std::mutex>& held);

  std::string file;
  bool keepAsItIs = false;
  size_t damaged = 0;
  std::string copy;

  // The writer's, guarded by `lock`: `next` is the latest text taken and not
  // yet written, due at `due` on `clock`, `pause` after the change that
  // opened the wait; one write at a time, by the thread or by save().
  std::mutex lock;
  std::condition_variable wake, idle;
  std::function<double()> clock;
  std::optional<std::string> next;
  double due = 0.0;
  double pause = 0.0;
  bool writing = false;
  int savesWaiting = 0;
  bool stop = false;
  std::optional<bool> written;
  std::thread writer;
};

}  // namespace k7m::native
