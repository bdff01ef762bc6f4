#pragma once

#include <string>
#include <vector>

namespace k7m::native {

// A folder a Linux file dialog lists beside the files, as GTK's does.
struct Place {
  enum class Kind { Folder, Bookmark, Volume };
  std::string name;
  std::string path;
  Kind kind = Kind::Folder;
  bool operator==(const Place&) const = default;
};

// The user's places, each an existing folder and none twice, in this order:
// the home folder; the desktop and the documents, downloads, music, pictures
// and videos folders as user-dirs.dirs names them, or where the file does not
// name one, xdg-user-dirs' default (~/Desktop, ~/Documents, ~/Downloads,
// ~/Music, ~/Pictures, ~/Videos; one that is the home folder itself is left
// out); the folders of the file:// bookmarks in GTK's
// bookmarks file, by their label or else their last part; and the volumes
// mounted where desktops mount removable and extra disks (/media/<user>/*,
// /run/media/<user>/*, /media/*, /mnt/*), as `mountsFile` lists them.
// HOME, XDG_CONFIG_HOME and USER are read from the environment.
std::vector<Place> userPlaces(const std::string& mountsFile = "/proc/self/mounts");

// The user's folder of this user-dirs.dirs key ("PICTURES", "DOCUMENTS"...),
// named by the file or else by xdg-user-dirs' default, when it exists; empty
// when it does not.
std::string userFolder(const std::string& key);

// A file:// URI's path with its %XX escapes decoded; empty for any other
// scheme, another host than localhost, or a broken escape.
std::string pathOfFileUri(const std::string& uri);

}  // namespace k7m::native
