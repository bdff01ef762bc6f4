#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>
#include <cstdint>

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
class SettingsFile {
 public:
  explicit SettingsFile(std::string path);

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
  // Writes the current settings; false when the file could not be written or
  // is one that could not be read.
  bool save();
  // Whether Dear ImGui's delay after a change has run out; the request is
  // taken, so the next call answers false until the next change.
  static bool saveDue();

 private:
  // Keeps the file's bytes in a sibling named "<stem>-damaged<ext>" (with a
  // number when that name is taken by other bytes); the copy's path, or
  // empty when none could be written.
  std::string keepAside(const std::vector<uint8_t>& bytes) const;

  std::string file;
  bool keepAsItIs = false;
  size_t damaged = 0;
  std::string copy;
};

}  // namespace k7m::native
