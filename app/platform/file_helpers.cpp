#include "app/platform/file_helpers.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <cerrno>
#include <cctype>
#include <climits>
#include <cstdio>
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
std::atomic<void (*)(int)> patchStep{nullptr};
// One patch or its undoing at a time: a journal seen while none is under way
// is one a stopped process left.
std::recursive_mutex patchGuard;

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

// The folder a test's limit on writes is kept to; empty: every folder.
std::mutex limitGuard;
std::string limitedFolder;

// Whether a test's limit on writes applies to a write of the file at the path.
bool limitApplies(const std::string& path) {
  std::lock_guard<std::mutex> hold(limitGuard);
  return limitedFolder.empty() || folderOf(path) == limitedFolder;
}

bool writeAll(int fd, const uint8_t* data, size_t size, bool limited = true) {
  while (size > 0) {
    const size_t chunk = limited ? allowedBytes(size) : size;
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

// Whether the directory entry at the path is the file `expected` stamps.
bool namesFile(const std::string& path, const FileStamp& expected) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && stampOf(info) == expected;
}

// Whether the path names the file open as `fd`.
bool stillNames(const std::string& path, int fd) {
  struct stat named {}, open {};
  return ::stat(path.c_str(), &named) == 0 && ::fstat(fd, &open) == 0 && named.st_dev == open.st_dev &&
         named.st_ino == open.st_ino;
}

enum class OverwriteResult { Written, Failed, NotTheFile };

// Writes the bytes over the file's own contents, keeping its inode and so
// every name it has. With `expected`, only into that file, and the path
// must still name it once written.
OverwriteResult overwriteInPlace(const std::string& target, const uint8_t* data, size_t size,
                                 const FileStamp* expected = nullptr, FileStamp* written = nullptr) {
  const int fd = ::open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return expected != nullptr && errno == ENOENT ? OverwriteResult::NotTheFile : OverwriteResult::Failed;
  struct stat info {};
  if (expected != nullptr && (::fstat(fd, &info) != 0 || stampOf(info) != *expected)) {
    ::close(fd);
    return OverwriteResult::NotTheFile;
  }
  bool ok = writeAll(fd, data, size, limitApplies(target)) && ::ftruncate(fd, static_cast<off_t>(size)) == 0 &&
            ::fsync(fd) == 0;
  int why = ok ? 0 : errno;
  if (ok && written != nullptr && ::fstat(fd, &info) == 0) *written = stampOf(info);
  const bool moved = ok && expected != nullptr && !stillNames(target, fd);
  if (::close(fd) != 0 && ok) {
    ok = false;
    why = errno;
  }
  errno = why;
  if (moved) return OverwriteResult::NotTheFile;
  return ok ? OverwriteResult::Written : OverwriteResult::Failed;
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

// A patch journal: this mark, the file's size, the number of ranges, each
// range's offset, length and the bytes it held, then the FNV-1a of all that.
constexpr char JOURNAL_MARK[8] = {'T', 'e', 's', 's', 'J', 'n', 'l', '1'};

void putLE64(std::vector<uint8_t>& out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

uint64_t getLE64(const uint8_t* at) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = value << 8 | at[i];
  return value;
}

void patchReached(int step) {
  if (void (*hook)(int) = patchStep.load()) hook(step);
}

bool readAllAt(int fd, uint8_t* out, size_t size, uint64_t offset) {
  while (size > 0) {
    const ssize_t got = ::pread(fd, out, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got == 0) errno = EIO;
      return false;
    }
    out += got;
    size -= static_cast<size_t>(got);
    offset += static_cast<uint64_t>(got);
  }
  return true;
}

// `limited`: a test's limit on writes applies (putting bytes back where they
// were takes no room, so it does not).
bool writeAllAt(int fd, const uint8_t* data, size_t size, uint64_t offset, bool limited = true) {
  while (size > 0) {
    const size_t chunk = limited ? allowedBytes(size) : size;
    if (chunk == 0) {
      errno = ENOSPC;
      return false;
    }
    const ssize_t written = ::pwrite(fd, data, chunk, static_cast<off_t>(offset));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      if (written == 0) errno = EIO;
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
    offset += static_cast<uint64_t>(written);
  }
  return true;
}

bool isJournal(const std::vector<uint8_t>& bytes) {
  return bytes.size() >= sizeof JOURNAL_MARK && std::memcmp(bytes.data(), JOURNAL_MARK, sizeof JOURNAL_MARK) == 0;
}

// Whether the ordinary file at the path starts as a journal does.
bool startsAsJournal(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  std::vector<uint8_t> head(sizeof JOURNAL_MARK);
  struct stat info {};
  const bool ours = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && readAllAt(fd, head.data(), head.size(), 0) &&
                    isJournal(head);
  ::close(fd);
  return ours;
}

// A whole journal's ranges with the bytes they held; nothing for anything
// else (cut short, damaged, not a journal).
struct JournalRange {
  uint64_t offset = 0;
  uint64_t length = 0;
  const uint8_t* bytes = nullptr;
};
std::optional<std::vector<JournalRange>> parseJournal(const std::vector<uint8_t>& journal, uint64_t& fileSize) {
  const size_t head = sizeof JOURNAL_MARK + 16;
  if (journal.size() < head + 4 || !isJournal(journal)) return std::nullopt;
  const size_t body = journal.size() - 4;
  uint32_t sum = 0;
  for (int i = 3; i >= 0; --i) sum = sum << 8 | journal[body + static_cast<size_t>(i)];
  if (fingerprint(journal.data(), body) != sum) return std::nullopt;
  fileSize = getLE64(journal.data() + 8);
  const uint64_t count = getLE64(journal.data() + 16);
  std::vector<JournalRange> ranges;
  size_t at = head;
  for (uint64_t i = 0; i < count; ++i) {
    if (body - at < 16) return std::nullopt;
    JournalRange range;
    range.offset = getLE64(journal.data() + at);
    range.length = getLE64(journal.data() + at + 8);
    at += 16;
    if (range.length > body - at || range.offset > fileSize || range.length > fileSize - range.offset)
      return std::nullopt;
    range.bytes = journal.data() + at;
    at += static_cast<size_t>(range.length);
    ranges.push_back(range);
  }
  if (at != body) return std::nullopt;
  return ranges;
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
  // A patch a crash cut short is undone before anyone reads the file.
  recoverPatchedFile(path);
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

namespace {

// writeFile, and with `expected` writeDiskFile's whole write.
DiskWrite replaceWhole(const std::string& path, const uint8_t* data, size_t size, const FileStamp* expected,
                       const ExchangeFiles* exchange, int& why, FileStamp* written = nullptr) {
  why = EINVAL;
  if (path.empty() || (data == nullptr && size > 0)) return DiskWrite::Failed;
  std::optional<std::string> target = resolveLinks(path);
  why = ELOOP;
  if (!target) return DiskWrite::Failed;

  struct stat existing {};
  const bool replacing = ::stat(target->c_str(), &existing) == 0;
  if (replacing && !S_ISREG(existing.st_mode)) {
    why = S_ISDIR(existing.st_mode) ? EISDIR : ENODEV;
    return DiskWrite::Failed;
  }
  // Gone or another file already: nothing is made.
  if (expected != nullptr && (!replacing || stampOf(existing) != *expected)) {
    why = 0;
    return DiskWrite::ChangedOutside;
  }

  std::string temporary;
  const std::string note = newNote();
  int fd = makeTemporary(*target, temporary, note);
  if (fd < 0) {
    why = errno;
    dropNote(note);
    return DiskWrite::Failed;
  }
  bool ok = writeAll(fd, data, size, limitApplies(*target));
  if (ok && replacing) ok = ::fchmod(fd, existing.st_mode & 07777) == 0;
  if (ok) ok = ::fsync(fd) == 0;
  if (!ok) why = errno;
  // The new file's own stamp: renaming it changes none of it.
  struct stat made {};
  if (ok && written != nullptr && ::fstat(fd, &made) == 0) *written = stampOf(made);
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
  bool outside = false, swappedOut = false;
  if (ok && inPlace) {
    const OverwriteResult done = overwriteInPlace(*target, data, size, expected, written);
    if (done != OverwriteResult::Written) {
      why = done == OverwriteResult::Failed ? errno : 0;
      ok = false;
      outside = done == OverwriteResult::NotTheFile;
    }
  } else if (ok && expected != nullptr) {
    const int swapped = (*exchange)(temporary, *target);
    if (swapped == 0) {
      // The temporary's name now holds the file that had the path.
      swappedOut = true;
      if (!namesFile(temporary, *expected)) {
        // Another program's: it gets its name back. Its note goes first, so
        // that a stop now never removes it at the next start.
        dropNote(note);
        if ((*exchange)(temporary, *target) != 0) {
          // Left under the temporary's name rather than lost.
          why = errno;
          return DiskWrite::Failed;
        }
        outside = true;
        ok = false;
        why = 0;
      }
    } else if (swapped == EINVAL || swapped == ENOSYS || swapped == EOPNOTSUPP || swapped == EXDEV) {
      // The file system (or the kernel, before 3.15) cannot swap two files:
      // checked again just before the rename, which leaves another
      // program's change only the moment between the two.
      if (!namesFile(*target, *expected)) {
        outside = true;
        ok = false;
        why = 0;
      } else if (::rename(temporary.c_str(), target->c_str()) != 0) {
        why = errno;
        ok = false;
      }
    } else {
      // Nothing to swap with: the file was removed.
      outside = swapped == ENOENT;
      why = outside ? 0 : swapped;
      ok = false;
    }
  } else if (ok && ::rename(temporary.c_str(), target->c_str()) != 0) {
    why = errno;
    ok = false;
  }
  // Ours if not written, or once swapped in, the file it replaced.
  if (!ok || inPlace || swappedOut) ::unlink(temporary.c_str());
  dropNote(note);
  if (!ok) return outside ? DiskWrite::ChangedOutside : DiskWrite::Failed;
  if (!inPlace) syncFolderOf(*target);
  // A file replaced whole has no patch of its own left to undo.
  const std::string journal = patchJournalPath(*target);
  if (startsAsJournal(journal)) ::unlink(journal.c_str());
  why = 0;
  return DiskWrite::Written;
}

}  // namespace

bool writeFile(const std::string& path, const uint8_t* data, size_t size, int* error) {
  int ignored = 0;
  return replaceWhole(path, data, size, nullptr, nullptr, error != nullptr ? *error : ignored) == DiskWrite::Written;
}

int exchangeFiles(const std::string& a, const std::string& b) {
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
}

std::string patchJournalPath(const std::string& path) {
  const std::string target = resolveLinks(path).value_or(path);
  // A name near the system's limit leaves no room: a hidden name of the
  // program's own, after the name's fingerprint, stands in.
  const std::string name = baseName(target);
  if (name.size() > 200)
    return folderOf(target) + "/.tessan-" +
           std::to_string(fingerprint(reinterpret_cast<const uint8_t*>(name.data()), name.size())) + ".journal";
  return target + ".tessan-journal";
}

namespace {

// patchFile, and with `expected` writeDiskFile's write of ranges.
DiskWrite patchInPlace(const std::string& path, const uint8_t* data, size_t size,
                       const std::vector<std::pair<size_t, size_t>>& ranges, const FileStamp* expected, int& why,
                       FileStamp* written = nullptr) {
  constexpr DiskWrite failed = DiskWrite::Failed;
  why = EINVAL;
  if (path.empty() || data == nullptr) return failed;
  for (const auto& [offset, length] : ranges)
    if (offset > size || length > size - offset) return failed;
  const std::optional<std::string> target = resolveLinks(path);
  why = ELOOP;
  if (!target) return failed;
  std::lock_guard<std::recursive_mutex> hold(patchGuard);
  const std::string journalPath = patchJournalPath(*target);
  struct stat info {};
  // An earlier write's journal is not to be lost under a new one.
  if (::lstat(journalPath.c_str(), &info) == 0) {
    why = EEXIST;
    return failed;
  }
  const int fd = ::open(target->c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  // Only the file last read or written is patched, through the descriptor
  // checked here.
  if (expected != nullptr && (fd < 0 ? errno == ENOENT : ::fstat(fd, &info) != 0 || stampOf(info) != *expected)) {
    if (fd >= 0) ::close(fd);
    why = 0;
    return DiskWrite::ChangedOutside;
  }
  if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || static_cast<uint64_t>(info.st_size) != size) {
    why = fd < 0 ? errno : EINVAL;
    if (fd >= 0) ::close(fd);
    return failed;
  }
  std::vector<uint8_t> journal(JOURNAL_MARK, JOURNAL_MARK + sizeof JOURNAL_MARK);
  putLE64(journal, size);
  putLE64(journal, ranges.size());
  bool ok = true;
  for (const auto& [offset, length] : ranges) {
    putLE64(journal, offset);
    putLE64(journal, length);
    journal.resize(journal.size() + length);
    if (!readAllAt(fd, journal.data() + journal.size() - length, length, offset)) {
      ok = false;
      break;
    }
  }
  const uint32_t sum = fingerprint(journal.data(), journal.size());
  for (int i = 0; i < 4; ++i) journal.push_back(static_cast<uint8_t>(sum >> (8 * i)));
  int journalFd = -1;
  if (ok) {
    journalFd = ::open(journalPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    ok = journalFd >= 0;
  }
  if (ok) {
    const size_t half = journal.size() / 2;
    ok = writeAll(journalFd, journal.data(), half, limitApplies(*target));
    if (ok) patchReached(1);
    ok = ok && writeAll(journalFd, journal.data() + half, journal.size() - half, limitApplies(*target)) &&
         ::fsync(journalFd) == 0;
  }
  if (!ok) why = errno;
  if (journalFd >= 0) ::close(journalFd);
  if (!ok) {
    if (journalFd >= 0) ::unlink(journalPath.c_str());
    ::close(fd);
    return failed;
  }
  syncFolderOf(journalPath);
  patchReached(2);
  int step = 3;
  for (const auto& [offset, length] : ranges) {
    patchReached(step++);
    if (!writeAllAt(fd, data + offset, length, offset, limitApplies(*target))) {
      ok = false;
      break;
    }
  }
  ok = ok && ::fsync(fd) == 0;
  if (!ok) why = errno;
  if (ok && written != nullptr && ::fstat(fd, &info) == 0) *written = stampOf(info);
  // Another program's file renamed over the path meanwhile is not the one
  // the journal holds bytes of: it is neither patched nor undone.
  const bool moved = expected != nullptr && !stillNames(*target, fd);
  if (::close(fd) != 0 && ok) {
    why = errno;
    ok = false;
  }
  if (moved) {
    ::unlink(journalPath.c_str());
    why = 0;
    return DiskWrite::ChangedOutside;
  }
  if (!ok) {
    // What went in is taken out again: the file stays as it was.
    recoverPatchedFile(*target);
    return failed;
  }
  patchReached(step);
  ::unlink(journalPath.c_str());
  why = 0;
  return DiskWrite::Written;
}

}  // namespace

bool patchFile(const std::string& path, const uint8_t* data, size_t size,
               const std::vector<std::pair<size_t, size_t>>& ranges, int* error) {
  int ignored = 0;
  return patchInPlace(path, data, size, ranges, nullptr, error != nullptr ? *error : ignored) == DiskWrite::Written;
}

DiskWrite writeDiskFile(const std::string& path, const std::vector<uint8_t>& bytes,
                        const std::optional<std::vector<std::pair<size_t, size_t>>>& ranges,
                        const std::optional<FileStamp>& expected, int* error, FileStamp* written,
                        const ExchangeFiles& exchange) {
  int ignored = 0;
  int& why = error != nullptr ? *error : ignored;
  const FileStamp* file = expected ? &*expected : nullptr;
  if (ranges) return patchInPlace(path, bytes.data(), bytes.size(), *ranges, file, why, written);
  return replaceWhole(path, bytes.data(), bytes.size(), file, &exchange, why, written);
}

bool recoverPatchedFile(const std::string& path) {
  if (path.empty()) return true;
  const std::string journalPath = patchJournalPath(path);
  struct stat info {};
  if (::lstat(journalPath.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return true;
  std::lock_guard<std::recursive_mutex> hold(patchGuard);
  if (::lstat(journalPath.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return true;
  const std::optional<std::vector<uint8_t>> journal = readFile(journalPath);
  if (!journal) return false;
  uint64_t size = 0;
  const std::optional<std::vector<JournalRange>> ranges = parseJournal(*journal, size);
  if (!ranges) {
    // A journal cut short was never followed by a write to the file.
    if (isJournal(*journal)) ::unlink(journalPath.c_str());
    return true;
  }
  const std::string target = resolveLinks(path).value_or(path);
  const int fd = ::open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  // A file of another size is not the one the journal was made for.
  bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<uint64_t>(info.st_size) == size;
  for (const JournalRange& range : *ranges)
    ok = ok && writeAllAt(fd, range.bytes, static_cast<size_t>(range.length), range.offset, false);
  ok = ok && ::fsync(fd) == 0;
  if (::close(fd) != 0) ok = false;
  if (!ok) return false;
  ::unlink(journalPath.c_str());
  syncFolderOf(journalPath);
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

void patchStepForTesting(void (*hook)(int step)) { patchStep.store(hook); }

void limitWritesForTesting(std::optional<uint64_t> bytes, const std::string& folder) {
  {
    std::lock_guard<std::mutex> hold(limitGuard);
    limitedFolder = bytes ? folder : std::string();
  }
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

DiskWrite DiskFileWrites::write(const std::string& path, const std::vector<uint8_t>& bytes,
                                const std::optional<std::vector<std::pair<size_t, size_t>>>& ranges,
                                const std::optional<FileStamp>& expected, int* error, FileStamp* written) {
  return writeDiskFile(path, bytes, ranges, expected, error, written,
                       [this](const std::string& a, const std::string& b) { return exchange(a, b); });
}

}  // namespace k7m::native
