#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <sys/fsuid.h>
#include <unistd.h>

#include "app/ui/file_dialog.h"
#include "app/headless_ui.h"

using k7m::native::FileDialog;
namespace fs = std::filesystem;

namespace {

struct Scratch {
  fs::path root;
  explicit Scratch(const std::string& tag) : root(fs::temp_directory_path() / ("tessan-file-dialog-" + tag + "-" + std::to_string(::getpid()))) {
    fs::remove_all(root);
    fs::create_directories(root / "Games");
    fs::create_directories(root / "apps");
    fs::create_directories(root / ".hidden");
    for (const char* name : {"b.dsk", "A.DSK", "c.po", "notes.txt", ".secret.dsk"}) std::ofstream(root / name) << "x";
  }
  ~Scratch() { fs::remove_all(root); }
};

std::vector<std::string> names(const std::vector<FileDialog::Entry>& entries) {
  std::vector<std::string> out;
  for (const auto& entry : entries) out.push_back(entry.folder ? entry.name + "/" : entry.name);
  return out;
}

}  // namespace

TEST(FileDialog, ListsFoldersThenMatchingFiles) {
  Scratch scratch("list");
  EXPECT_EQ(names(FileDialog::list(scratch.root.string(), {"dsk", "PO"})),
            (std::vector<std::string>{"apps/", "Games/", "A.DSK", "b.dsk", "c.po"}));
  EXPECT_EQ(names(FileDialog::list(scratch.root.string(), {})),
            (std::vector<std::string>{"apps/", "Games/", "A.DSK", "b.dsk", "c.po", "notes.txt"}));
  EXPECT_TRUE(FileDialog::list((scratch.root / "missing").string(), {}).empty());
}

// Every request is answered exactly once: a path, or empty on cancel.
TEST(FileDialog, AnswersEachRequestOnce) {
  Scratch scratch("answers");
  HeadlessUi ui;
  FileDialog dialog;
  dialog.folder = scratch.root.string();
  std::vector<std::string> answers;
  auto record = [&answers](const std::string& path) { answers.push_back(path); };

  dialog.open("Open a disk", {"dsk"}, record);
  ui.frame([&] { dialog.draw(); });
  EXPECT_TRUE(dialog.showing());
  ASSERT_EQ(names(dialog.entries).front(), "apps/");
  dialog.pick(1);  // into Games
  EXPECT_EQ(fs::path(dialog.folder).filename(), "Games");
  dialog.up();
  dialog.pick(3);  // b.dsk
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], (fs::weakly_canonical(scratch.root) / "b.dsk").string());
  EXPECT_FALSE(dialog.showing());
  ui.frame([&] { dialog.draw(); });

  dialog.open("Open", {}, record);
  dialog.cancel();
  EXPECT_EQ(answers.back(), "");
  // A second request while one shows cancels the first.
  dialog.open("First", {}, record);
  dialog.save("Second", "disk", {"po"}, record);
  EXPECT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers.back(), "");
  // Save adds the first extension, and a name is never a path elsewhere.
  dialog.name = "../escape";
  EXPECT_FALSE(dialog.confirmName());
  dialog.name = "disk";
  EXPECT_TRUE(dialog.confirmName());
  EXPECT_EQ(answers.back(), (fs::weakly_canonical(scratch.root) / "disk.po").string());
  EXPECT_EQ(answers.size(), 4u);
}

// A folder typed that is not there is said so; the shown folder stays.
TEST(FileDialog, SaysWhenATypedFolderIsNotThere) {
  Scratch scratch("missing");
  FileDialog dialog;
  dialog.enter(scratch.root.string());
  const std::string shown = dialog.folder;
  const auto listing = names(dialog.entries);
  const std::string nowhere = (scratch.root / "nowhere").string();
  dialog.enter(nowhere);
  EXPECT_EQ(dialog.message, "There is no folder " + nowhere + ".");
  EXPECT_EQ(dialog.folder, shown);
  EXPECT_EQ(names(dialog.entries), listing);
  const std::string file = (scratch.root / "notes.txt").string();
  dialog.enter(file);
  EXPECT_EQ(dialog.message, file + " is not a folder.");
  dialog.enter((scratch.root / "Games").string());
  EXPECT_EQ(dialog.message, "");
  EXPECT_EQ(fs::path(dialog.folder).filename(), "Games");
}

// A first request starts in the documents folder when there is one.
TEST(FileDialog, StartsInTheDocumentsFolder) {
  Scratch scratch("start");
  const char* before = std::getenv("HOME");
  const std::string saved = before ? before : "";
  ::setenv("HOME", scratch.root.c_str(), 1);
  EXPECT_EQ(FileDialog::startFolder(), scratch.root.string());
  fs::create_directories(scratch.root / "Documents");
  EXPECT_EQ(FileDialog::startFolder(), (scratch.root / "Documents").string());
  FileDialog dialog;
  dialog.open("Open", {}, [](const std::string&) {});
  EXPECT_EQ(dialog.folder, fs::weakly_canonical(scratch.root / "Documents").string());
  dialog.cancel();
  if (before)
    ::setenv("HOME", saved.c_str(), 1);
  else
    ::unsetenv("HOME");
}

// A save given a folder of its own starts there; the folder the other
// requests start in stays the one they left.
TEST(FileDialog, ASaveWithItsOwnFolderLeavesTheKeptOne) {
  Scratch scratch("own-folder");
  FileDialog dialog;
  dialog.open("Open", {}, [](const std::string&) {});
  dialog.enter((scratch.root / "Games").string());
  dialog.cancel();
  const std::string games = dialog.folder;
  std::string answer;
  dialog.save("Save Screenshot", "shot.png", {"png"}, [&answer](const std::string& path) { answer = path; },
              (scratch.root / "apps").string());
  EXPECT_EQ(fs::path(dialog.folder).filename(), "apps");
  EXPECT_EQ(dialog.keptFolder(), games);
  EXPECT_TRUE(dialog.confirmName());
  EXPECT_EQ(answer, (fs::weakly_canonical(scratch.root / "apps") / "shot.png").string());
  EXPECT_EQ(dialog.folder, games);
  EXPECT_EQ(dialog.keptFolder(), games);
  // Cancelled, and a folder that is not there: the documents or home folder.
  dialog.save("Save", "x.png", {"png"}, [](const std::string&) {}, (scratch.root / "gone").string());
  EXPECT_EQ(dialog.keptFolder(), games);
  dialog.cancel();
  EXPECT_EQ(dialog.folder, games);
}

// Saving over a file asks first and answers nothing until the question is
// answered: Escape goes back to the panel with the file untouched, Return
// replaces it. A folder of that name is not asked about: the writer refuses
// it.
TEST(FileDialog, SavingOverAFileAsksFirst) {
  Scratch scratch("replace");
  HeadlessUi ui;
  FileDialog dialog;
  dialog.folder = scratch.root.string();
  std::vector<std::string> answers;
  auto draw = [&] { dialog.draw(); };
  const auto key = [&](ImGuiKey which) {
    ImGui::GetIO().AddKeyEvent(which, true);
    ui.frame(draw);
    ImGui::GetIO().AddKeyEvent(which, false);
    ui.frame(draw);
    ui.frame(draw);
  };
  const auto asking = [] {
    for (const ImGuiPopupData& popup : ImGui::GetCurrentContext()->OpenPopupStack)
      if (popup.Window != nullptr && std::string(popup.Window->Name).rfind("Replace File", 0) == 0) return true;
    return false;
  };
  dialog.save("Save", "b.dsk", {"dsk"}, [&answers](const std::string& path) { answers.push_back(path); });
  ui.frame(draw);
  ui.frame(draw);
  ASSERT_TRUE(dialog.confirmName());
  ui.frame(draw);
  ui.frame(draw);
  EXPECT_TRUE(asking());
  EXPECT_TRUE(answers.empty());
  EXPECT_TRUE(dialog.showing());

  key(ImGuiKey_Escape);
  EXPECT_FALSE(asking());
  EXPECT_FALSE(dialog.replacing.has_value());
  EXPECT_TRUE(dialog.showing());
  EXPECT_TRUE(answers.empty());

  ASSERT_TRUE(dialog.confirmName());
  ui.frame(draw);
  ui.frame(draw);
  ASSERT_TRUE(asking());
  key(ImGuiKey_Enter);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], (fs::weakly_canonical(scratch.root) / "b.dsk").string());
  EXPECT_FALSE(dialog.showing());
  EXPECT_FALSE(asking());

  // A name not there, and a folder, are answered at once.
  for (const char* name : {"new.dsk", "Games"}) {
    dialog.save("Save", name, {}, [&answers](const std::string& path) { answers.push_back(path); });
    ui.frame(draw);
    ASSERT_TRUE(dialog.confirmName());
    EXPECT_FALSE(dialog.replacing.has_value()) << name;
    EXPECT_EQ(answers.back(), (fs::weakly_canonical(scratch.root) / name).string());
  }
}

// A request that takes the panel's place while the question about replacing
// a file is up ends that question with it: the new request neither asks about
// nor answers with the file the old one chose.
TEST(FileDialog, ARequestThatEndsTheQuestionDropsItsFile) {
  Scratch scratch("ended");
  HeadlessUi ui;
  FileDialog dialog;
  dialog.folder = scratch.root.string();
  std::vector<std::string> answers;
  auto draw = [&] { dialog.draw(); };
  const auto keep = [&answers](const std::string& path) { answers.push_back(path); };
  dialog.save("Save", "b.dsk", {"dsk"}, keep);
  ui.frame(draw);
  ASSERT_TRUE(dialog.confirmName());
  ui.frame(draw);
  ASSERT_TRUE(dialog.replacing.has_value());
  dialog.save("Save Again", "fresh.dsk", {"dsk"}, keep);
  EXPECT_EQ(answers, std::vector<std::string>{""});
  EXPECT_FALSE(dialog.replacing.has_value());
  ui.frame(draw);
  dialog.replaceExisting();
  EXPECT_EQ(answers.size(), 1u) << answers.back();
  ASSERT_TRUE(dialog.confirmName());
  EXPECT_EQ(answers.back(), (fs::weakly_canonical(scratch.root) / "fresh.dsk").string());
}

// A link of the chosen name whose file is gone is still a name the user
// had: saving there is asked about, as over a file.
TEST(FileDialog, ALinkToNothingIsAskedAbout) {
  Scratch scratch("dangling");
  fs::create_symlink(scratch.root / "gone.dsk", scratch.root / "link.dsk");
  FileDialog dialog;
  dialog.folder = scratch.root.string();
  std::vector<std::string> answers;
  dialog.save("Save", "link.dsk", {"dsk"}, [&answers](const std::string& path) { answers.push_back(path); });
  ASSERT_TRUE(dialog.confirmName());
  EXPECT_TRUE(answers.empty());
  ASSERT_TRUE(dialog.replacing.has_value());
  EXPECT_EQ(*dialog.replacing, (fs::weakly_canonical(scratch.root) / "link.dsk").string());
}

// The question over a file that is there says when the file is marked
// read-only, and only then: not for a file the user may write in a folder
// the user may not (asked as a user other than root, who writes anywhere).
TEST(FileDialog, TheReplaceQuestionKnowsAReadOnlyFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "gives a file to another user";
  Scratch scratch("read-only");
  const fs::path shut = scratch.root / "shut";
  fs::create_directories(shut);
  std::ofstream(shut / "theirs.dsk") << "x";
  ASSERT_EQ(::chown((shut / "theirs.dsk").c_str(), 65534, 65534), 0);
  fs::permissions(scratch.root / "c.po", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const struct {
    fs::path folder;
    const char* name;
    bool asTheirs;
    bool readOnly;
  } cases[] = {{scratch.root, "b.dsk", false, false}, {scratch.root, "c.po", false, true}, {shut, "theirs.dsk", true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FileDialog dialog;
    dialog.folder = c.folder.string();
    dialog.save("Save", c.name, {}, [](const std::string&) {});
    const int before = setfsuid(c.asTheirs ? 65534 : ::geteuid());
    ASSERT_TRUE(dialog.confirmName());
    setfsuid(before);
    ASSERT_TRUE(dialog.replacing.has_value());
    EXPECT_EQ(dialog.replacingReadOnly, c.readOnly);
  }
}
