#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/platform/places.h"

namespace k7m::native {

// The program's own open and save panel, drawn with Dear ImGui. It answers
// once per request through its callback: the chosen path, or an empty text
// when the user cancels. Requests made while one is showing cancel the older
// one.
class FileDialog {
 public:
  struct Entry {
    std::string name;
    bool folder = false;
  };
  using Done = std::function<void(const std::string& path)>;

  void open(const std::string& title, const std::vector<std::string>& extensions, Done done);
  // A save given a folder of its own starts there, and leaves the folder the
  // other requests start in as it was. A default name with a folder in it
  // (the file a disk came from) gives that folder and its last part.
  void save(const std::string& title, const std::string& defaultName, const std::vector<std::string>& extensions,
            Done done, const std::string& startIn = {});
  // The user opened this file by another way (a drop, the command line, the
  // file manager): the next request starts in its folder.
  void keepFolderOf(const std::string& filePath);
  bool showing() const { return static_cast<bool>(done); }
  void draw();

  // What the panel does with its buttons, usable without drawing.
  void enter(const std::string& folderPath);
  void up();
  // Open: the entry at `index`; a folder is entered, a file is chosen.
  void pick(size_t index);
  // Save: the typed name in the current folder. False while there is none.
  // A file of that name is not written over unasked: the question "Replace
  // it?" comes up first, and the panel answers only once it is answered.
  bool confirmName();
  // The answers to that question: the file is replaced, or the panel stays
  // with nothing chosen.
  void replaceExisting();
  void keepExisting();
  void cancel();

  // The folders and the files with one of the extensions (any when empty),
  // hidden entries left out; folders first, each group by name.
  static std::vector<Entry> list(const std::string& folderPath, const std::vector<std::string>& extensions);
  // Where a first request starts: the user's documents when there are any,
  // else the home folder.
  static std::string startFolder();
  // The folder the next request starts in, as the settings keep it.
  const std::string& keptFolder() const { return returnTo ? *returnTo : folder; }

  std::string folder;
  // Why the last folder asked for was not entered; empty once one is.
  std::string message;
  std::string name;
  std::vector<Entry> entries;
  int selected = -1;
  // The file the question asks about replacing, while it is asked.
  std::optional<std::string> replacing;
  // That file is marked read-only, which the question says: the save
  // replaces it all the same.
  bool replacingReadOnly = false;
  // The folders listed beside the files, read when a request begins.
  std::vector<Place> places;
  // The disk whose file this is, in words ("the disk in drive 2"), empty
  // when no drive holds it:
  // the question names it, and the drive lets go of the file before it is
  // replaced, running `then` once it has (not when the user keeps the disk).
  std::function<std::string(const std::string& path)> holderOf;
  std::function<void(const std::string& path, std::function<void()> then)> letGo;
  // The disk the question names, while it is asked; empty for none.
  std::string replacingHolder;

 private:
  void begin(const std::string& title, const std::vector<std::string>& extensions, Done done, bool saving,
             const std::string& startIn = {});
  void finish(const std::string& path);
  // The places column, as tall as the entries beside it.
  void drawPlaces(float footer);
  void drawReplaceQuestion();
  bool replacePending = false;

  std::string title;
  std::vector<std::string> extensions;
  Done done;
  bool saving = false;
  bool popupPending = false;
  // While a request shows a folder of its own: the folder to go back to.
  std::optional<std::string> returnTo;
  char nameBuffer[256] = {};
  char folderBuffer[1024] = {};
};

}  // namespace k7m::native
