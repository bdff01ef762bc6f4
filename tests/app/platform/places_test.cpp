/*
 * Builds a home folder, a settings folder and a mounts file in a temporary folder and compares the
 * list of places made from them with a fixed one. HOME, XDG_CONFIG_HOME and USER steer the lookup,
 * so they are set before the first call. The same tree is then listed again without its user-dirs
 * file, which shows the default folders taking over and a bookmark no longer hidden as a
 * duplicate. A separate table checks how file URIs turn into paths.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/platform/places.h"
#include "support/environment_setting.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;
using k7m::native::pathOfFileUri;
using k7m::native::Place;
using k7m::native::userPlaces;

namespace {


// One letter per place in list order, so a whole listing can be compared or printed as a short
// string such as "FFBV".
std::string kinds(const std::vector<Place>& places) {
  std::string text;
  for (const Place& place : places)
    text += place.kind == Place::Kind::Folder ? 'F' : place.kind == Place::Kind::Bookmark ? 'B' : 'V';
  return text;
}

}  // namespace

// A user's home as a desktop leaves it: localised user folders (one switched
// off by pointing it at home, one whose folder is gone, one given as an
// absolute path), GTK bookmarks with and without labels, escaped and not,
// of folders and of other things; the volumes of a mounts file, by where
// they are mounted.
TEST(Places, ListsHomeUserFoldersBookmarksAndMountedVolumes) {
  tessan::test::TempFolder temp;
  const fs::path home = fs::path(temp.path()) / "me";
  const fs::path config = fs::path(temp.path()) / "config";
  const fs::path elsewhere = fs::path(temp.path()) / "Mes projets";
  for (const fs::path& folder : {home / "Schreibtisch", home / "Dokumente", home / "Musik", elsewhere,
                                 home / "Work" / "Apple II", config / "gtk-3.0"})
    fs::create_directories(folder);
  // Download points at home itself and Templates repeats Dokumente, so neither may add an entry;
  // Bilder is never created, so Pictures drops out as well.
  std::ofstream(config / "user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                              "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                                              "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"
                                              "XDG_DOWNLOAD_DIR=\"$HOME/\"\n"
                                              "XDG_MUSIC_DIR=\"" << home.string() << "/Musik\"\n"
                                              "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n"
                                              "XDG_TEMPLATES_DIR=\"$HOME/Dokumente\"\n";
  // The label is what follows the first space, which is why spaces inside the path are written
  // %20. Without a label the last path component serves: Apple%20II is listed as "Apple II". The
  // sftp line, the folder that is gone and the repeat of Dokumente must all be left out.
  std::ofstream(config / "gtk-3.0" / "bookmarks")
      << "file://" << (home / "Work" / "Apple%20II").string() << "\n"
      << "file://" << elsewhere.parent_path().string() << "/Mes%20projets Projects\n"
      << "sftp://server/home/me Server\n"
      << "file://" << (home / "gone").string() << " Gone\n"
      << "file://" << (home / "Dokumente").string() << " Documents again\n";
  const fs::path mounts = fs::path(temp.path()) / "mounts";
  // The C++ escape leaves \040 in the file, the octal form of a space in mount tables. Mount
  // points directly below /media/me, /run/media/me, /mnt or /media count; /mnt and /media/me
  // themselves, another user's folder and /srv/disks do not.
  std::ofstream(mounts) << "/dev/sda1 / ext4 rw 0 0\n"
                           "proc /proc proc rw 0 0\n"
                           "/dev/sdb1 /media/me/APPLE\\040DISKS vfat rw 0 0\n"
                           "/dev/sdc1 /run/media/me/BACKUP ext4 rw 0 0\n"
                           "/dev/sdd1 /media/other/THEIRS ext4 rw 0 0\n"
                           "/dev/sde1 /mnt ext4 rw 0 0\n"
                           "/dev/sdf1 /mnt/data ext4 rw 0 0\n"
                           "/dev/sdg1 /media/USB vfat rw 0 0\n"
                           "/dev/sdh1 /media/me vfat rw 0 0\n"
                           "/dev/sdi1 /srv/disks ext4 rw 0 0\n";
  tessan::test::EnvironmentSetting homeSetting("HOME", home.string());
  tessan::test::EnvironmentSetting configSetting("XDG_CONFIG_HOME", config.string());
  tessan::test::EnvironmentSetting user("USER", "me");

  std::vector<Place> places = userPlaces(mounts.string());
  // The order matters to the comparison: home, user folders, bookmarks, then volumes in file
  // order. The desktop folder is called "Desktop" whatever its name on disk, while the others show
  // their folder's name.
  std::vector<Place> expected = {
      {"Home", home.string(), Place::Kind::Folder},
      {"Desktop", (home / "Schreibtisch").string(), Place::Kind::Folder},
      {"Dokumente", (home / "Dokumente").string(), Place::Kind::Folder},
      {"Musik", (home / "Musik").string(), Place::Kind::Folder},
      {"Apple II", (home / "Work" / "Apple II").string(), Place::Kind::Bookmark},
      {"Projects", elsewhere.string(), Place::Kind::Bookmark},
      {"APPLE DISKS", "/media/me/APPLE DISKS", Place::Kind::Volume},
      {"BACKUP", "/run/media/me/BACKUP", Place::Kind::Volume},
      {"data", "/mnt/data", Place::Kind::Volume},
      {"USB", "/media/USB", Place::Kind::Volume},
  };
  EXPECT_EQ(places, expected) << kinds(places);

  // Without a user-dirs file each folder is xdg-user-dirs' default, where
  // it exists.
  fs::remove(config / "user-dirs.dirs");
  for (const char* folder : {"Desktop", "Documents", "Pictures"}) fs::create_directories(home / folder);
  places = userPlaces(mounts.string());
  // Stops the test here if the list is too short for the indexing below.
  ASSERT_GE(places.size(), 4u);
  EXPECT_EQ(places[1], (Place{"Desktop", (home / "Desktop").string(), Place::Kind::Folder}));
  EXPECT_EQ(places[2], (Place{"Documents", (home / "Documents").string(), Place::Kind::Folder}));
  EXPECT_EQ(places[3], (Place{"Pictures", (home / "Pictures").string(), Place::Kind::Folder}));
  // Home and three default folders, then Apple II, Projects and Dokumente, then four volumes: 4 +
  // 3 + 4 letters.
  EXPECT_EQ(kinds(places), "FFFFBBBVVVV") << "the bookmark to Dokumente is a place of its own now";
}

TEST(Places, FileUrisDecode) {
  const struct {
    const char* uri;
    // Empty where the URI must be refused: a cut or non-hex escape, a host other than localhost,
    // another scheme or a plain path.
    const char* path;
  } cases[] = {
      {"file:///home/me/Apple%20II", "/home/me/Apple II"},
      {"file://localhost/srv/disks", "/srv/disks"},
      {"file:///home/me/%C3%A9t%C3%A9", "/home/me/\xC3\xA9t\xC3\xA9"},
      {"file:///bad%2", ""},
      {"file:///bad%zz", ""},
      {"file://server/share", ""},
      {"smb://server/share", ""},
      {"/home/me", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(pathOfFileUri(c.uri), c.path) << c.uri;
}
