#pragma once

#include <string>

namespace k7m::native {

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
  // it is then never written over.
  bool load();
  // Writes the current settings; false when the file could not be written or
  // is one that could not be read.
  bool save();
  // Whether Dear ImGui's delay after a change has run out; the request is
  // taken, so the next call answers false until the next change.
  static bool saveDue();

 private:
  std::string file;
  bool keepAsItIs = false;
};

}  // namespace k7m::native
