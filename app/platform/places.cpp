/*
 * Gathers the folders a file dialog offers beside its files: home, the desktop's own folders, GTK
 * bookmarks and mounted volumes. The text sources are parsed into paths by userDir, pathOfFileUri
 * and unescapedMountPoint, and userPlaces feeds the results through one PlaceList, which
 * normalises them and drops repeats. Since the first entry for a path wins, the order of the add
 * calls decides both the listing order and which label survives. A file that cannot be opened
 * reads as having no lines, so it contributes nothing and raises no error.
 */
#include "app/platform/places.h"

#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

namespace k7m::native {

namespace fs = std::filesystem;

namespace {

// An unset variable and an empty one both come back as "", so callers test only for empty.
std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// May be empty when neither USER nor the password database gives a name; userPlaces then leaves
// out the per-user mount folders.
std::string userName() {
  std::string name = environment("USER");
  if (!name.empty()) return name;
  if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_name != nullptr) return entry->pw_name;
  return {};
}

// The folder the user's desktop settings live in.
fs::path configFolder(const std::string& home) {
  const std::string config = environment("XDG_CONFIG_HOME");
  // A relative value is passed over in favour of ~/.config, since it would depend on the working
  // directory.
  if (!config.empty() && config.front() == '/') return config;
  return fs::path(home) / ".config";
}

// "/a/b/" and "/a/b" are one place.
std::string plain(const std::string& path) {
  // Works on the text alone, without following symbolic links: "/a/./b/../c/" becomes "/a/c/", and
  // the loop then takes off the slash that normalising keeps. The size test leaves the root "/"
  // whole.
  std::string text = fs::path(path).lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

class PlaceList {
 public:
  void add(const std::string& name, const std::string& path, Place::Kind kind) {
    if (path.empty() || path.front() != '/') return;
    const std::string where = plain(path);
    // A mount point in the kernel's list is a folder by its being there.
    std::error_code error;
    // The folder test comes before the insert, so a path that fails it is not remembered as seen.
    // For a volume the test is skipped and the disk is not touched.
    if ((kind != Place::Kind::Volume && !fs::is_directory(where, error)) || !seen.insert(where).second) return;
    places.push_back({name.empty() ? where : name, where, kind});
  }
  std::vector<Place> places;

 private:
  std::set<std::string> seen;
};

// user-dirs.dirs, as xdg-user-dirs-update writes it: lines of
// XDG_<NAME>_DIR="$HOME/<path>" or XDG_<NAME>_DIR="/<path>", shell-quoted.
std::string userDir(const fs::path& file, const std::string& key, const std::string& home) {
  // A later valid line for the same key replaces an earlier one, as it would if a shell read the
  // file; malformed lines leave the earlier value standing.
  std::ifstream in(file);
  std::string line, found;
  const std::string prefix = "XDG_" + key + "_DIR=";
  while (std::getline(in, line)) {
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line.compare(start, prefix.size(), prefix) != 0) continue;
    std::string value = line.substr(start + prefix.size());
    if (value.size() < 2 || value.front() != '"') continue;
    std::string text;
    bool closed = false;
    // Starts after the opening quote. A backslash makes the next character literal, so an escaped
    // quote does not end the value; text after the closing quote is ignored.
    for (size_t i = 1; i < value.size() && !closed; ++i) {
      if (value[i] == '\\' && i + 1 < value.size()) {
        text += value[++i];
      } else if (value[i] == '"') {
        closed = true;
      } else {
        text += value[i];
      }
    }
    if (!closed) continue;
    // The character after $HOME must be a slash or the end, so "$HOMER/x" is not taken for it.
    // With home "/home/me", "$HOME/Music" gives "/home/me" plus "/Music". Other relative values
    // are ignored.
    if (text.rfind("$HOME", 0) == 0 && (text.size() == 5 || text[5] == '/')) {
      found = home + text.substr(5);
    } else if (!text.empty() && text.front() == '/') {
      found = text;
    }
  }
  return found;
}

// A mount point as the mounts file writes it: space, tab, newline and
// backslash as three octal digits after a backslash.
std::string unescapedMountPoint(const std::string& field) {
  std::string text;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string digits = field.substr(i + 1, 3);
      if (digits.find_first_not_of("01234567") == std::string::npos) {
        // "\040" is octal 40, which is 32, a space. Adding 3 here and 1 in the loop steps over all
        // four characters; a backslash without three octal digits after it is copied as it stands.
        text += char(std::stoi(digits, nullptr, 8));
        i += 3;
        continue;
      }
    }
    text += field[i];
  }
  return text;
}

// The folder of a user-dirs.dirs key, as GLib and xdg-user-dir read it,
// before asking whether it exists. The file, when it names the key, decides;
// otherwise the folder xdg-user-dirs would make by default, ~/Desktop for the
// desktop and ~/<Name> for the others.
std::string userDirOrDefault(const fs::path& file, const std::string& key, const std::string& home) {
  const std::string named = userDir(file, key, home);
  if (!named.empty()) return named;
  static const struct {
    const char* key;
    const char* folder;
  } defaults[] = {{"DESKTOP", "Desktop"}, {"DOCUMENTS", "Documents"}, {"DOWNLOAD", "Downloads"},
                  {"MUSIC", "Music"},     {"PICTURES", "Pictures"},   {"VIDEOS", "Videos"}};
  for (const auto& d : defaults)
    if (key == d.key) return home + "/" + d.folder;
  return {};
}

}  // namespace

// Unlike userPlaces, this accepts a key that points at the home folder itself and returns home for
// it.
std::string userFolder(const std::string& key) {
  const std::string home = plain(environment("HOME"));
  if (home.empty() || home.front() != '/') return {};
  const std::string folder = userDirOrDefault(configFolder(home) / "user-dirs.dirs", key, home);
  std::error_code error;
  return !folder.empty() && fs::is_directory(folder, error) ? plain(folder) : std::string();
}

std::string pathOfFileUri(const std::string& uri) {
  std::string rest;
  if (uri.rfind("file:///", 0) == 0) {
    rest = uri.substr(7);
  } else if (uri.rfind("file://localhost/", 0) == 0) {
    rest = uri.substr(16);
  } else {
    return {};
  }
  std::string path;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      path += rest[i];
      continue;
    }
    unsigned value = 0;
    const char* digits = rest.data() + i + 1;
    // The length is tested first, so the digits are read only when both are there. Parsing must
    // stop exactly two characters on: "%20" gives 32, a space, while "%4G" stops after one digit
    // and rejects the whole URI.
    if (i + 2 >= rest.size() || !std::isxdigit(static_cast<unsigned char>(digits[0])) ||
        std::from_chars(digits, digits + 2, value, 16).ptr != digits + 2)
      return {};
    path += char(value);
    i += 2;
  }
  return path;
}

// Without a usable HOME the folders and bookmarks are skipped, but volumes are still listed. A
// volume that is also bookmarked appears once, as the bookmark with its label.
std::vector<Place> userPlaces(const std::string& mountsFile) {
  PlaceList list;
  const std::string home = plain(environment("HOME"));
  if (!home.empty() && home.front() == '/') {
    list.add("Home", home, Place::Kind::Folder);
    const fs::path config = configFolder(home);
    const fs::path dirs = config / "user-dirs.dirs";
    const std::string desktop = userDirOrDefault(dirs, "DESKTOP", home);
    if (plain(desktop) != home) list.add("Desktop", desktop, Place::Kind::Folder);
    for (const char* key : {"DOCUMENTS", "DOWNLOAD", "MUSIC", "PICTURES", "VIDEOS"}) {
      const std::string folder = userDirOrDefault(dirs, key, home);
      if (folder.empty() || plain(folder) == home) continue;
      // The label is the folder's real last part, not the key. It is taken after plain because a
      // path ending in a slash has an empty filename.
      list.add(fs::path(plain(folder)).filename().string(), folder, Place::Kind::Folder);
    }
    // GTK's bookmarks: a URI, then maybe a blank and a label.
    std::ifstream bookmarks(config / "gtk-3.0" / "bookmarks");
    std::string line;
    while (std::getline(bookmarks, line)) {
      // Blanks inside a URI are written %20, so the first real blank ends it. With no blank, npos
      // makes substr take the whole line.
      const size_t blank = line.find(' ');
      const std::string path = pathOfFileUri(line.substr(0, blank));
      if (path.empty()) continue;
      const std::string label = blank == std::string::npos ? std::string() : line.substr(blank + 1);
      list.add(label.empty() ? fs::path(plain(path)).filename().string() : label, path, Place::Kind::Bookmark);
    }
  }
  const std::string user = userName();
  std::set<std::string> parents = {"/media", "/mnt"};
  if (!user.empty()) parents.insert({"/media/" + user, "/run/media/" + user});
  std::ifstream mounts(mountsFile);
  std::string line;
  while (std::getline(mounts, line)) {
    std::istringstream fields(line);
    std::string device, where;
    // Split before unescaping: a blank within a mount point is still "\040" here, so the field
    // stays in one piece.
    if (!(fields >> device >> where)) continue;
    const std::string point = plain(unescapedMountPoint(where));
    const fs::path path(point);
    // Only direct children of the parents count: "/media/me/USB" is listed as "USB", "/mnt/a/b" is
    // not. The first test keeps out "/media/me" itself, whose parent "/media" is also in the set.
    if (parents.count(point) != 0 || parents.count(path.parent_path().string()) == 0) continue;
    list.add(path.filename().string(), point, Place::Kind::Volume);
  }
  return list.places;
}

}  // namespace k7m::native
