#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/platform/file_helpers.h"

namespace k7m::native {

// One line of a unit's recent list: remembered either by the path of its
// source file or by a stored copy inside the store's folder.
struct RecentEntry {
  std::string name;
  std::string file;
  std::string path;
  int64_t time = 0;
};

struct StoredImage {
  std::string name;
  std::vector<uint8_t> bytes;
  std::string path;
  bool missing = false;
  // How the file at `path` stood when it was read.
  std::optional<FileStamp> stamp;
  // The disk was locked when it was last in the drive.
  bool locked = false;
  // How the file stood when the program last read or wrote it, if it kept
  // that: another stamp now means another program changed the file since.
  std::optional<FileStamp> left = std::nullopt;
  // Why the program's last write of the file failed (the system's error
  // number), 0 when it did not.
  int writeError = 0;
};

struct LibraryEntry {
  std::string id;
  std::string name;
  std::string file;
  std::string type;
  std::string description;
};

// The inserted image and the recent list of each unit of one drive kind,
// kept as files in root/kind. No state in memory: every call reads and
// writes the folder afresh.
class MediaStore {
 public:
  static constexpr size_t RECENT_LIMIT = 10;

  // Images larger than `largestImage` are not read.
  MediaStore(std::string root, std::string kind, uint64_t largestImage = LARGEST_READABLE_FILE);

  std::string unitPath(int unit, const std::string& suffix) const;
  std::string indexPath(int unit) const;

  void saveInserted(int unit, const std::string& name, const std::vector<uint8_t>& bytes, const std::string& path);
  std::optional<StoredImage> loadInserted(int unit) const;
  void clearInserted(int unit);
  // Keeps how the inserted image's file stands now that the program read or
  // wrote it ("unit-N.stm"); a newly recorded image has none.
  void saveStamp(int unit, const FileStamp& stamp);
  // Keeps why the last write of the inserted image's file failed (the
  // system's error number, "unit-N.wfl"); 0: it did not.
  void saveWriteError(int unit, int error);
  // Whether the inserted image is locked: a file "unit-N.lck" while it is.
  // A newly recorded image starts unlocked.
  void saveLocked(int unit, bool locked);

  std::vector<RecentEntry> recent(int unit) const;
  void writeIndex(int unit, const std::vector<RecentEntry>& entries) const;
  void addRecent(int unit, const std::string& name, const std::vector<uint8_t>& bytes, const std::string& path);
  std::optional<StoredImage> loadRecent(int unit, const RecentEntry& entry) const;
  void clearRecent(int unit);

  // Removes what an interrupted write left beside the store's own files (never
  // beside the disks it names, where only the user removes files).
  void removeStaleTemporaries() const;

  // Whether a file name is one of this unit's stored copies:
  // "unit-N-recent-" and eight lowercase hexadecimal digits and ".img".
  static bool isStoredCopyName(int unit, const std::string& file);

  std::string root;
  std::string kind;
  uint64_t largestImage;

 private:
  std::string folder() const;
  void removeStoredCopy(int unit, const std::string& file) const;
};

std::vector<LibraryEntry> parseLibrary(const std::string& text);

// A library entry's file is a plain name inside the library's folder.
bool isLibraryFileName(const std::string& file);

}  // namespace k7m::native
