/*
 * Runs one file request at a time, for opening or saving, as a modal panel that draw shows frame
 * by frame. open and save go through begin, which stores the caller's callback in done; a
 * non-empty done is what marks a request as running. Picking an entry or confirming a name leads
 * to finish, which ends the request and hands over the path, or an empty string on cancel. A name
 * already taken waits in replacing until a second, nested question is answered.
 */
#include "app/ui/file_dialog.h"

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <imgui.h>

#include "app/platform/file_helpers.h"
#include "app/ui/widgets.h"
#include "app/ui/window_frame.h"

namespace k7m::native {

namespace fs = std::filesystem;

namespace {

std::string lowered(std::string text) {
  // The cast matters: tolower is undefined for negative values, which bytes of UTF-8 names can be
  // where char is signed.
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Extensions are given without their dot and case is ignored, so "GAME.DSK" matches "dsk". The
// name must be longer than the tail, which leaves out a bare ".dsk". An empty list accepts any
// name.
bool hasExtension(const std::string& fileName, const std::vector<std::string>& extensions) {
  if (extensions.empty()) return true;
  const std::string name = lowered(fileName);
  for (const std::string& extension : extensions) {
    std::string tail(1, '.');
    tail += lowered(extension);
    if (name.size() > tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0) return true;
  }
  return false;
}

// Text too long for the buffer is cut, and the result still ends in a null byte.
void copyInto(char* buffer, size_t size, const std::string& text) {
  std::snprintf(buffer, size, "%s", text.c_str());
}

}  // namespace

// Tries Documents under HOME, then HOME itself, then the current directory, and ends at the root.
std::string FileDialog::startFolder() {
  std::error_code ignored;
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') {
    const fs::path documents = fs::path(home) / "Documents";
    if (fs::is_directory(documents, ignored)) return documents.string();
    return home;
  }
  const fs::path here = fs::current_path(ignored);
  return here.empty() ? std::string("/") : here.string();
}

// Folders come first, then files, each sorted without regard to case. The extension filter applies
// to files alone, and names starting with a dot are left out. A read error ends the walk and keeps
// the entries gathered so far.
std::vector<FileDialog::Entry> FileDialog::list(const std::string& folderPath,
                                                const std::vector<std::string>& extensions) {
  std::vector<Entry> folders;
  std::vector<Entry> files;
  std::error_code failure;
  fs::directory_iterator it(folderPath, fs::directory_options::skip_permission_denied, failure);
  for (; !failure && it != fs::directory_iterator(); it.increment(failure)) {
    const std::string entryName = it->path().filename().string();
    if (entryName.empty() || entryName[0] == '.') continue;
    std::error_code typeFailure;
    if (it->is_directory(typeFailure)) {
      folders.push_back({entryName, true});
    } else if (hasExtension(entryName, extensions)) {
      files.push_back({entryName, false});
    }
  }
  auto byName = [](const Entry& a, const Entry& b) { return lowered(a.name) < lowered(b.name); };
  std::sort(folders.begin(), folders.end(), byName);
  std::sort(files.begin(), files.end(), byName);
  folders.insert(folders.end(), files.begin(), files.end());
  return folders;
}

void FileDialog::begin(const std::string& newTitle, const std::vector<std::string>& newExtensions, Done newDone,
                       bool newSaving, const std::string& startIn) {
  // A request still running is answered with an empty path before its callback is overwritten, so
  // its caller is not left waiting.
  if (done) cancel();
  title = newTitle;
  extensions = newExtensions;
  done = std::move(newDone);
  saving = newSaving;
  popupPending = true;
  places = userPlaces();
  if (!startIn.empty()) {
    // A folder given for this request alone is not to become the remembered one: finish puts the
    // earlier folder back from returnTo.
    returnTo = folder;
    folder = startIn;
  }
  if (folder.empty()) folder = startFolder();
  enter(folder);
  // The folder of the last request is gone.
  if (!message.empty()) enter(startFolder());
}

void FileDialog::open(const std::string& newTitle, const std::vector<std::string>& newExtensions, Done newDone) {
  name.clear();
  begin(newTitle, newExtensions, std::move(newDone), false);
}

// A default name with a folder in it takes precedence over startIn: "/a/b/game.dsk" puts
// "game.dsk" in the name field and starts in "/a/b".
void FileDialog::save(const std::string& newTitle, const std::string& defaultName,
                      const std::vector<std::string>& newExtensions, Done newDone, const std::string& startIn) {
  const fs::path named(defaultName);
  const bool inFolder = named.has_parent_path() && named.has_filename();
  name = inFolder ? named.filename().string() : defaultName;
  copyInto(nameBuffer, sizeof nameBuffer, name);
  begin(newTitle, newExtensions, std::move(newDone), true, inFolder ? named.parent_path().string() : startIn);
}

// Makes the folder of a file used elsewhere the starting point of the next request. During a
// request with a folder of its own it changes what finish will restore; otherwise it leaves a
// panel on show where it is.
void FileDialog::keepFolderOf(const std::string& filePath) {
  std::error_code failure;
  const std::string parent = fs::absolute(fs::path(filePath), failure).parent_path().string();
  if (failure || parent.empty()) return;
  if (returnTo) {
    *returnTo = parent;
  } else if (!showing()) {
    folder = parent;
  }
}

void FileDialog::enter(const std::string& folderPath) {
  std::error_code failure;
  // Resolves links and ".." but also accepts a path whose last parts do not exist, hence the
  // directory test after it.
  const fs::path path = fs::weakly_canonical(fs::path(folderPath), failure);
  if (failure || !fs::is_directory(path, failure)) {
    // The listing stays that of the folder still shown, and says so.
    std::error_code ignored;
    message = fs::exists(path, ignored) ? folderPath + " is not a folder." : "There is no folder " + folderPath + ".";
    copyInto(folderBuffer, sizeof folderBuffer, folder);
    return;
  }
  // An empty message is also how begin learns that the folder could be entered.
  message.clear();
  folder = path.string();
  copyInto(folderBuffer, sizeof folderBuffer, folder);
  entries = list(folder, extensions);
  selected = -1;
}

// The parent of the root is the root, so there this just lists it again.
void FileDialog::up() { enter(fs::path(folder).parent_path().string()); }

void FileDialog::pick(size_t index) {
  if (index >= entries.size()) return;
  // A copy, because enter replaces entries while the name is still in use.
  const Entry entry = entries[index];
  const std::string path = (fs::path(folder) / entry.name).string();
  if (entry.folder) {
    enter(path);
  } else if (saving) {
    name = entry.name;
    copyInto(nameBuffer, sizeof nameBuffer, name);
  } else {
    finish(path);
  }
}

// False means the name was refused and nothing happened. True means the request was finished or
// the replace question was raised, so it does not tell that a file was chosen.
bool FileDialog::confirmName() {
  // A name is a name in this folder, not a path elsewhere.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return false;
  std::string chosen = name;
  // With "dsk" and "po" allowed, "disk" becomes "disk.dsk" while "disk.po" stays as typed.
  if (!extensions.empty() && !hasExtension(chosen, extensions)) {
    chosen += '.';
    chosen += extensions.front();
  }
  const std::string path = (fs::path(folder) / chosen).string();
  // A folder cannot be replaced: the writer says so.
  std::error_code failure;
  // symlink_status does not follow links, so a link whose target is gone still counts as existing
  // and raises the question. The status call after it does follow them, so a link to a folder is
  // treated as a folder.
  const fs::file_status there = fs::symlink_status(path, failure);
  if (!failure && fs::exists(there) && !fs::is_directory(fs::status(path, failure))) {
    replacing = path;
    replacingHolder = holderOf ? holderOf(path) : std::string();
    replacingReadOnly = replaceAccess(path) == FileAccess::ReadOnlyFile;
    replacePending = true;
    return true;
  }
  finish(path);
  return true;
}

// Without a holder, or without letGo to release it, the path is answered at once. Otherwise the
// callback is taken out of done before finish closes the request, and travels with the path into
// the continuation given to letGo.
void FileDialog::replaceExisting() {
  if (!replacing) return;
  const std::string path = std::move(*replacing);
  replacing.reset();
  replacePending = false;
  const bool held = !replacingHolder.empty() && letGo;
  replacingHolder.clear();
  if (!held) {
    finish(path);
    return;
  }
  // A drive writing the file the user replaces would write its own disk
  // over the new one, and take the new one for another program's change.
  Done answer = std::move(done);
  finish("");
  letGo(path, [answer = std::move(answer), path] {
    if (answer) answer(path);
  });
}

// Drops the question but not the request: done is untouched, so the panel stays up for another
// name.
void FileDialog::keepExisting() {
  replacing.reset();
  replacingHolder.clear();
  replacePending = false;
}

void FileDialog::cancel() {
  keepExisting();
  finish("");
}

// The request's state is cleared and the remembered folder restored before the callback runs. The
// callback may therefore start a new request without begin cancelling this one, and that request
// starts from the restored folder.
void FileDialog::finish(const std::string& path) {
  Done answer = std::move(done);
  done = nullptr;
  popupPending = false;
  if (returnTo) {
    folder = std::move(*returnTo);
    returnTo.reset();
  }
  if (answer) answer(path);
}

void FileDialog::drawReplaceQuestion() {
  constexpr const char* TITLE = "Replace File";
  // The request for the popup stays pending until OpenQuestion accepts it, so it is tried again on
  // the next frame.
  if (replacePending && ui::OpenQuestion(TITLE)) replacePending = false;
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  ui::QuestionInFront();
  if (!ImGui::BeginPopupModal(TITLE, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
  // The question can lose its path while its popup is still up, for instance through cancel, and
  // then closes itself.
  if (!replacing) {
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return;
  }
  const fs::path path(*replacing);
  ImGui::Text(replacingReadOnly ? "\xE2\x80\x9C%s\xE2\x80\x9D already exists and is read-only. Replace it?"
                                : "\xE2\x80\x9C%s\xE2\x80\x9D already exists. Replace it?",
              path.filename().string().c_str());
  if (!replacingHolder.empty()) {
    ImGui::TextDisabled("It is the file of %s: replacing it ejects that first.", replacingHolder.c_str());
  } else {
    ImGui::TextDisabled(replacingReadOnly ? "A file of that name is in %s, marked read-only. Replacing it writes over "
                                            "what it holds and keeps it read-only."
                                          : "A file of that name is in %s. Replacing it writes over what it holds.",
                        path.parent_path().string().c_str());
  }
  ImGui::Spacing();
  // The Return that chose the name does not answer this too.
  const bool keys = !ImGui::IsWindowAppearing();
  if (ui::Button("Cancel", ImVec2(100, 0)) || (keys && ImGui::IsKeyPressed(ImGuiKey_Escape, false))) {
    ImGui::CloseCurrentPopup();
    keepExisting();
  } else {
    ImGui::SameLine();
    if (ui::Button("Replace", ImVec2(100, 0), ui::ButtonKind::Prominent) ||
        (keys && (ImGui::IsKeyPressed(ImGuiKey_Enter, false) || ImGui::IsKeyPressed(ImGuiKey_KeypadEnter, false)))) {
      ImGui::CloseCurrentPopup();
      replaceExisting();
    }
    ImGui::SetItemDefaultFocus();
  }
  ImGui::EndPopup();
}

void FileDialog::drawPlaces(float footer) {
  if (ImGui::BeginChild("##places", ImVec2(170, -footer), ImGuiChildFlags_Borders)) {
    for (size_t i = 0; i < places.size(); ++i) {
      const Place& place = places[i];
      // A line is drawn wherever the kind changes, so places of one kind must stand next to each
      // other in the list.
      if (i > 0 && place.kind != places[i - 1].kind) ImGui::Separator();
      ImGui::PushID(int(i));
      if (ImGui::Selectable(place.name.c_str(), place.path == folder)) enter(place.path);
      ImGui::PopID();
      ui::SetItemTooltipInFront("%s", place.path.c_str());
    }
  }
  ImGui::EndChild();
}

void FileDialog::draw() {
  if (popupPending && ui::OpenQuestion("###fileDialog")) popupPending = false;
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(720, 440), ImGuiCond_Appearing);
  // ImGui takes the popup's identity from "###" onwards, so the title may differ from one request
  // to the next and still match the name opened above.
  const std::string label = title + "###fileDialog";
  ui::QuestionInFront();
  if (!ImGui::BeginPopupModal(label.c_str(), nullptr, 0)) return;
  // The request was ended outside this function, so the popup left behind is closed.
  if (!done) {
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return;
  }
  if (ui::Button("Up")) up();
  ImGui::SameLine();
  ImGui::SetNextItemWidth(-1);
  if (ImGui::InputText("##folder", folderBuffer, sizeof folderBuffer, ImGuiInputTextFlags_EnterReturnsTrue)) {
    enter(folderBuffer);
  }
  if (!message.empty()) {
    ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(0xE0, 0x3A, 0x3E, 0xFF));
    ImGui::TextWrapped("%s", message.c_str());
    ImGui::PopStyleColor();
  }
  // Height kept free below the lists: the button row, and while saving the name field as well.
  const float footer = ImGui::GetFrameHeightWithSpacing() * (saving ? 2.2f : 1.2f);
  drawPlaces(footer);
  ImGui::SameLine();
  if (ImGui::BeginChild("##entries", ImVec2(0, -footer), ImGuiChildFlags_Borders)) {
    for (size_t i = 0; i < entries.size(); ++i) {
      const Entry& entry = entries[i];
      const std::string text = entry.folder ? entry.name + "/" : entry.name;
      ImGui::PushID(int(i));
      if (ImGui::Selectable(text.c_str(), selected == int(i), ImGuiSelectableFlags_AllowDoubleClick)) {
        selected = int(i);
        if (saving && !entry.folder) {
          name = entry.name;
          copyInto(nameBuffer, sizeof nameBuffer, name);
        }
        // pick may replace entries, so the reference entry must not be used after this.
        if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) pick(i);
      }
      ImGui::PopID();
      if (!done) break;
    }
  }
  ImGui::EndChild();
  if (saving && done) {
    ImGui::SetNextItemWidth(-1);
    if (ImGui::InputText("##name", nameBuffer, sizeof nameBuffer, ImGuiInputTextFlags_EnterReturnsTrue)) {
      name = nameBuffer;
      confirmName();
    } else {
      // With EnterReturnsTrue the field returns false for ordinary typing, so the buffer is copied
      // on those frames too; the Save button is enabled by name.
      name = nameBuffer;
    }
  }
  if (done) {
    // The Escape that answers the question leaves the panel up.
    const bool asking = replacing.has_value() || ImGui::IsPopupOpen("Replace File");
    if (ui::Button("Cancel", ImVec2(100, 0)) || (!asking && ImGui::IsKeyPressed(ImGuiKey_Escape, false))) {
      cancel();
    } else {
      ImGui::SameLine();
      const bool canOpen = saving ? !name.empty()
                                  : (selected >= 0 && size_t(selected) < entries.size());
      // Disabling stops the button but not the key test, which is why canOpen is checked again
      // beside DefaultKeyPressed.
      ImGui::BeginDisabled(!canOpen);
      if (ui::Button(saving ? "Save" : "Open", ImVec2(100, 0), ui::ButtonKind::Prominent) ||
          (canOpen && ui::DefaultKeyPressed())) {
        if (saving) {
          confirmName();
        } else {
          // With a folder selected, Open enters it and the request goes on.
          pick(size_t(selected));
        }
      }
      ImGui::EndDisabled();
    }
  }
  // Drawn before the panel's EndPopup, so the question is nested in the panel and stacks above it.
  if (done) drawReplaceQuestion();
  // Whichever control above ended the request, the panel closes in the same frame.
  if (!done) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

}  // namespace k7m::native
