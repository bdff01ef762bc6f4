#include "app/platform/file_helpers.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <cerrno>
#include <cctype>
#include <climits>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace k7m::native {

namespace {

// What tests still allow writeFile to write; negative: no limit.
std::atomic<int64_t> writeAllowance{-1};
std::atomic<void (*)()> beforeReplace{nullptr};

// Where writeFile notes its temporaries; empty: nowhere.
std::mutex notesGuard;
std::string notesFolder;
std::atomic<uint64_t> notesMade{0};

FileStamp stampOf(const struct stat& info) {
  return FileStamp{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino),
                   static_cast<uint64_t>(info.st_size),
                   static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

std::string folderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}


// As much of `size` as a test's limit lets through; the rest fails as on a full disk.
size_t allowedBytes(size_t size) {
  int64_t left = writeAllowance.load();
  for (;;) {
    if (left < 0) return size;
    const size_t granted = std::min<size_t>(size, static_cast<size_t>(left));
    if (writeAllowance.compare_exchange_weak(left, left - static_cast<int64_t>(granted))) return granted;
  }
}

bool writeAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const size_t chunk = allowedBytes(size);
    if (chunk == 0) {
      errno = ENOSPC;
      return false;
    }
    ssize_t written = ::write(fd, data, chunk);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (written == 0) return false;
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

// Makes the rename itself durable; a folder that cannot be synced does not
// undo a replacement that has already happened.
void syncFolderOf(const std::string& path) {
  int fd = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

constexpr char TEMPORARY_LETTERS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t RANDOM_LETTERS = 6;

// Six letters and digits no earlier call gave in this process, and unlikely
// in any other.
std::string randomLetters() {
  static std::atomic<uint64_t> calls{0};
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  uint64_t x = (static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec)) ^
               (static_cast<uint64_t>(::getpid()) << 40) ^ (calls.fetch_add(1) * 0x9E3779B97F4A7C15ull);
  // splitmix64's finaliser spreads every bit of the seed over the result.
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  x ^= x >> 31;
  std::string letters(RANDOM_LETTERS, 'A');
  for (char& c : letters) {
    c = TEMPORARY_LETTERS[x % (sizeof TEMPORARY_LETTERS - 1)];
    x /= sizeof TEMPORARY_LETTERS - 1;
  }
  return letters;
}

// The note of one write's temporary: a file of its own in the notes folder,
// named after this process; empty when no notes are kept.
std::string newNote() {
  std::lock_guard<std::mutex> hold(notesGuard);
  if (notesFolder.empty()) return {};
  return notesFolder + "/" + std::to_string(::getpid()) + "-" + std::to_string(notesMade.fetch_add(1)) + ".note";
}

// The note's lines: the temporary, and the file it is being copied into in
// place, if it is. A note that cannot be written leaves the write as it was.
void writeNote(const std::string& note, const std::string& text) {
  if (note.empty()) return;
  const int fd = ::open(note.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const char* at = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t written = ::write(fd, at, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) break;
    at += written;
    left -= static_cast<size_t>(written);
  }
  ::close(fd);
}

void dropNote(const std::string& note) {
  if (!note.empty()) ::unlink(note.c_str());
}

// Writes the bytes over the file's own contents, keeping its inode and so
// every name it has.
bool overwriteInPlace(const std::string& target, const uint8_t* data, size_t size) {
  const int fd = ::open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = writeAll(fd, data, size) && ::ftruncate(fd, static_cast<off_t>(size)) == 0 && ::fsync(fd) == 0;
  int why = ok ? 0 : errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    why = errno;
  }
  errno = why;
  return ok;
}

// Makes the temporary sibling a write of `target` goes through: a new file
// under a name nothing had, never one opened through a link, noted first in
// `note`. Its name goes to `name`; -1 with errno on failure.
int makeTemporary(const std::string& target, std::string& name, const std::string& note) {
  // A name near the system's limit leaves no room for the letters: a hidden
  // name of the program's own stands in.
  const std::string stem = baseName(target).size() > 200 ? folderOf(target) + "/.tessan" : target;
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = stem + "." + randomLetters() + ".tmp";
    writeNote(note, name + "\n");
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

// Follows a chain of symbolic links to the file they finally name, so that
// replacing it keeps the links. A dangling link names a file still to be made.
std::optional<std::string> resolveLinks(const std::string& path) {
  std::string current = path;
  for (int depth = 0; depth < 40; ++depth) {
    struct stat info {};
    if (lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
    std::string link(static_cast<size_t>(PATH_MAX), '\0');
    ssize_t length = readlink(current.c_str(), link.data(), link.size());
    if (length < 0 || static_cast<size_t>(length) >= link.size()) return std::nullopt;
    link.resize(static_cast<size_t>(length));
    if (link.empty()) return std::nullopt;
    if (link.front() == '/') {
      current = link;
    } else {
      size_t slash = current.rfind('/');
      current = slash == std::string::npos ? link : current.substr(0, slash + 1) + link;
    }
  }
  return std::nullopt;  // a loop of links
}

std::optional<std::vector<uint8_t>> readFile(const std::string& path, uint64_t largest, FileStamp* stamp,
                                             int* error) {
  int ignored = 0;
  int& why = error != nullptr ? *error : ignored;
  // Not blocking: a pipe or a device would otherwise hold the open until
  // something else takes part; neither is read anyway.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    why = errno;
    return std::nullopt;
  }
  struct stat info {};
  const bool known = fstat(fd, &info) == 0;
  if (!known || !S_ISREG(info.st_mode) || static_cast<uint64_t>(info.st_size) > largest) {
    why = !known ? errno : S_ISDIR(info.st_mode) ? EISDIR : !S_ISREG(info.st_mode) ? ENODEV : EFBIG;
    ::close(fd);
    return std::nullopt;
  }
  if (stamp != nullptr) *stamp = stampOf(info);
  std::vector<uint8_t> bytes;
  bytes.reserve(static_cast<size_t>(info.st_size));
  uint8_t chunk[65536];
  for (;;) {
    ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      why = errno;
      ::close(fd);
      return std::nullopt;  // a failed read is never passed off as the whole file
    }
    if (got == 0) break;
    // A file that grows while it is read is still held to the limit.
    if (bytes.size() + static_cast<size_t>(got) > largest) {
      why = EFBIG;
      ::close(fd);
      return std::nullopt;
    }
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  ::close(fd);
  return bytes;
}

std::string readFailure(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
      return "permission denied";
    case EISDIR:
      return "it is a folder";
    case ENOENT:
      return "there is no such file";
    case ENOTDIR:
      return "a part of the path is not a folder";
    case ENODEV:
    case ENXIO:
      return "it is not an ordinary file";
    case EFBIG:
      return "it is too large";
    case EIO:
      return "the disk could not be read";
    default:
      break;
  }
  std::string text = std::strerror(error);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

bool writeFile(const std::string& path, const uint8_t* data, size_t size, int* error) {
  int ignored = 0;
  int& why = error != nullptr ? *error : ignored;
  why = EINVAL;
  if (path.empty() || (data == nullptr && size > 0)) return false;
  std::optional<std::string> target = resolveLinks(path);
  why = ELOOP;
  if (!target) return false;

  struct stat existing {};
  const bool replacing = ::stat(target->c_str(), &existing) == 0;
  if (replacing && !S_ISREG(existing.st_mode)) {
    why = S_ISDIR(existing.st_mode) ? EISDIR : ENODEV;
    return false;
  }

  std::string temporary;
  const std::string note = newNote();
  int fd = makeTemporary(*target, temporary, note);
  if (fd < 0) {
    why = errno;
    dropNote(note);
    return false;
  }
  bool ok = writeAll(fd, data, size);
  if (ok && replacing) ok = ::fchmod(fd, existing.st_mode & 07777) == 0;
  if (ok) ok = ::fsync(fd) == 0;
  if (!ok) why = errno;
  if (::close(fd) != 0 && ok) {
    why = errno;
    ok = false;
  }
  // Renaming over a file with other names would leave them the old one: it is
  // written in place, from the complete copy a crash can finish from.
  const bool inPlace = replacing && existing.st_nlink > 1;
  if (ok && inPlace) writeNote(note, temporary + "\n" + *target + "\n");
  if (ok) {
    if (void (*hook)() = beforeReplace.load()) hook();
  }
  if (ok && inPlace) {
    if (!overwriteInPlace(*target, data, size)) {
      why = errno;
      ok = false;
    }
  } else if (ok && ::rename(temporary.c_str(), target->c_str()) != 0) {
    why = errno;
    ok = false;
  }
  if (!ok || inPlace) ::unlink(temporary.c_str());
  dropNote(note);
  if (!ok) return false;
  if (!inPlace) syncFolderOf(*target);
  why = 0;
  return true;
}

void noteTemporariesIn(const std::string& folder) {
  if (!folder.empty()) ::mkdir(folder.c_str(), 0700);
  std::lock_guard<std::mutex> hold(notesGuard);
  notesFolder = folder;
}

void finishNotedWrites() {
  std::string folder;
  {
    std::lock_guard<std::mutex> hold(notesGuard);
    folder = notesFolder;
  }
  if (folder.empty()) return;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> notes;
  const std::string own = std::to_string(::getpid()) + "-";
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    // This run's own writes are under way.
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".note") == 0 && name.rfind(own, 0) != 0)
      notes.push_back(folder + "/" + name);
  }
  ::closedir(dir);
  for (const std::string& note : notes) {
    const std::optional<std::vector<uint8_t>> text = readFile(note, 64 * 1024);
    std::vector<std::string> lines;
    if (text) {
      std::string line;
      for (const uint8_t c : *text) {
        if (c != '\n') {
          line += static_cast<char>(c);
        } else {
          lines.push_back(line);
          line.clear();
        }
      }
    }
    // Only a name writeFile gives, of an ordinary file: nothing else is
    // ever removed on a note's word.
    const std::string temporary = lines.empty() ? std::string() : lines[0];
    const std::string owner = temporaryOwner(baseName(temporary));
    struct stat info {};
    if (!temporary.empty() && temporary.front() == '/' && !owner.empty() &&
        baseName(temporary) != owner + ".tmp" && ::lstat(temporary.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      // Stopped while the file was written in place: the temporary is
      // complete, and the file is given all of it. Only the file the
      // temporary stood in for, beside it.
      const std::string file = lines.size() > 1 ? lines[1] : std::string();
      const bool itsOwn = folderOf(file) == folderOf(temporary) &&
                          (baseName(file) == owner || (owner == ".tessan" && baseName(file).size() > 200));
      if (!file.empty() && itsOwn) {
        if (const auto bytes = readFile(temporary)) overwriteInPlace(file, bytes->data(), bytes->size());
      }
      ::unlink(temporary.c_str());
    }
    ::unlink(note.c_str());
  }
}

std::string writeFailure(int error, const std::string& path) {
  switch (error) {
    case ENOSPC:
      return path.empty() ? "the file system is full" : "the file system holding " + folderOf(path) + " is full";
    case EDQUOT:
      return "the disk quota is used up";
    case EROFS:
      return "the file system is read-only";
    case ENOENT:
      return "its folder does not exist";
    case EIO:
      return "the disk could not be written";
    case ELOOP:
      return "its links go round in a loop";
    default:
      return readFailure(error);
  }
}

std::string wholePath(const std::string& path) {
  if (path.empty()) return path;
  std::error_code error;
  const std::filesystem::path whole = std::filesystem::absolute(path, error);
  return error ? path : whole.lexically_normal().string();
}

std::optional<FileStamp> fileStamp(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return stampOf(info);
}

std::optional<uint64_t> folderDevice(const std::string& path) {
  const std::optional<std::string> target = resolveLinks(path);
  struct stat info {};
  if (!target || ::stat(folderOf(*target).c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
  return static_cast<uint64_t>(info.st_dev);
}

FileAccess replaceAccess(const std::string& path) {
  std::optional<std::string> target = resolveLinks(path);
  if (!target) return FileAccess::NoFile;
  // Asked as the program's file-system user, the one its writes run as.
  const auto writable = [](const std::string& file, int mode) {
    return ::faccessat(AT_FDCWD, file.c_str(), mode, AT_EACCESS) == 0 ? 0 : errno;
  };
  struct stat info {};
  if (::stat(target->c_str(), &info) == 0) {
    if (!S_ISREG(info.st_mode)) return FileAccess::NoFile;
    // The superuser may write anything; the bits still say what the file's
    // owner wants.
    if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return FileAccess::ReadOnlyFile;
    if (const int why = writable(*target, W_OK); why != 0)
      return why == EROFS ? FileAccess::ReadOnlyFileSystem : FileAccess::ReadOnlyFile;
  } else if (errno != ENOENT) {
    return FileAccess::NoFile;
  }
  const std::string folder = folderOf(*target);
  struct stat folderInfo {};
  if (::stat(folder.c_str(), &folderInfo) != 0 || !S_ISDIR(folderInfo.st_mode)) return FileAccess::NoFile;
  if (const int why = writable(folder, W_OK | X_OK); why != 0)
    return why == EROFS ? FileAccess::ReadOnlyFileSystem : FileAccess::ReadOnlyFolder;
  return FileAccess::Writable;
}

bool mayReplaceFile(const std::string& path) { return replaceAccess(path) == FileAccess::Writable; }

std::string temporaryOwner(const std::string& fileName) {
  const std::string suffix = ".tmp";
  if (fileName.size() <= suffix.size() || fileName.compare(fileName.size() - suffix.size(), suffix.size(), suffix) != 0)
    return {};
  std::string owner = fileName.substr(0, fileName.size() - suffix.size());
  // writeFile's own: the file's name, a dot and six letters or digits.
  const size_t tail = RANDOM_LETTERS + 1;
  if (owner.size() > tail && owner[owner.size() - tail] == '.' &&
      owner.find_first_not_of(TEMPORARY_LETTERS, owner.size() - RANDOM_LETTERS) == std::string::npos)
    return owner.substr(0, owner.size() - tail);
  // An earlier version's: the file's name followed by ".tmp".
  return owner;
}

bool removeStaleTemporary(const std::string& path) {
  std::optional<std::string> target = resolveLinks(path);
  if (!target) return false;
  const std::string folder = folderOf(*target);
  const std::string file = baseName(*target);
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return false;
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (temporaryOwner(name) == file) stale.push_back(folder + "/" + name);
  }
  ::closedir(dir);
  bool removed = false;
  for (const std::string& temporary : stale) {
    struct stat info {};
    if (::lstat(temporary.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    removed = ::unlink(temporary.c_str()) == 0 || removed;
  }
  return removed;
}

void beforeReplaceForTesting(void (*hook)()) { beforeReplace.store(hook); }

void limitWritesForTesting(std::optional<uint64_t> bytes) {
  writeAllowance.store(bytes ? static_cast<int64_t>(*bytes) : -1);
}

uint32_t fingerprint(const uint8_t* data, size_t size) {
  uint32_t hash = 0x811C9DC5u;
  for (size_t i = 0; i < size; ++i) {
    hash ^= data[i];
    hash *= 0x01000193u;
  }
  return hash;
}

std::string baseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace k7m::native
