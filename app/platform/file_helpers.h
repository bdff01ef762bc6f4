#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace k7m::native {

// Nothing the program reads whole comes near this: the largest is a
// SmartPort image of 65,535 blocks.
constexpr uint64_t LARGEST_READABLE_FILE = 64ull * 1024 * 1024;

// Which file a path named, and how it stood, when it was last read or written:
// another program that changes or replaces the file changes its stamp.
struct FileStamp {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t modifiedNs = 0;
  bool operator==(const FileStamp&) const = default;
};

// The whole file, or nothing when it cannot be opened, is no ordinary file
// (a folder, a pipe, a device), is larger than `largest` bytes or cannot be
// read to its end. An empty file gives an empty vector. Opening never waits
// for a writer. `stamp`, when given, receives the stamp of the file read;
// `error`, when given and nothing is read, why: the system's error number,
// EISDIR for a folder, ENODEV for another thing that is no ordinary file and
// EFBIG for a file over the limit.
std::optional<std::vector<uint8_t>> readFile(const std::string& path, uint64_t largest = LARGEST_READABLE_FILE,
                                             FileStamp* stamp = nullptr, int* error = nullptr);

// Why a file could not be read, from readFile's error, in words that follow
// "Could not read <path>: ": "permission denied", "it is a folder".
std::string readFailure(int error);

// Replaces the file with exactly these bytes through a temporary sibling that
// is flushed to the disk before it is renamed over the old file, so the path
// holds either the old or the complete new contents. The temporary is made
// afresh under a name no file had (the path followed by six random letters and
// digits and ".tmp"), so no file of the user's is ever written or removed in
// its place. A symbolic link is followed and its target replaced; the
// target's permission bits are kept. False on any failure, with the old file
// untouched; `error`, when given, receives the system's reason (ENOSPC for a
// full disk, EACCES, EROFS, EISDIR for a folder in the file's place, ...).
// A file with other names (hard links) keeps them: the complete new contents
// go to the temporary first, then over the file in place, so every name
// holds them.
bool writeFile(const std::string& path, const uint8_t* data, size_t size, int* error = nullptr);

// Writes the given ranges (offset, length) of `data`, a file's new contents of
// `size` bytes, over the file in place: its other bytes, its inode, names,
// owner and permissions stay as they were. What the ranges replace is first
// kept in a journal beside the file (see patchJournalPath) and flushed to the
// disk; the journal goes once the file is flushed. A write cut short by a
// crash or a power cut is undone from the journal at the next
// recoverPatchedFile, so the file then holds the old bytes of every range or
// the new bytes of every range. False, with the file as it was, when the file
// is not `size` bytes long, a journal of an earlier write is still there, or
// a write fails (`error` as for writeFile).
bool patchFile(const std::string& path, const uint8_t* data, size_t size,
               const std::vector<std::pair<size_t, size_t>>& ranges, int* error = nullptr);
// How a write of a disk's file went.
enum class DiskWrite {
  Written,
  // Not written, `error` says why.
  Failed,
  // The path no longer names the file last read or written: another program
  // replaced, changed or removed it. Its file is left as it stands.
  ChangedOutside,
};
// Swaps the files of two names in one step (renameat2's RENAME_EXCHANGE):
// 0, or the system's reason; EINVAL or ENOSYS where the file system or the
// kernel cannot.
int exchangeFiles(const std::string& a, const std::string& b);
using ExchangeFiles = std::function<int(const std::string& a, const std::string& b)>;
// writeFile, or patchFile with `ranges`, of a disk's file that must still be
// the one `expected` stamps (no check when there is none): a file another
// program put there or changed meanwhile is never written over, up to the
// moment the new contents take its name. The new file is swapped in
// (`exchange`) and the file swapped out checked; another program's is
// swapped back and kept. A range is written through the file opened and
// checked, and once written the path must still name that file. `written`,
// when given, receives the stamp of the file written, taken from the file
// itself: not from whatever the path names a moment later.
DiskWrite writeDiskFile(const std::string& path, const std::vector<uint8_t>& bytes,
                        const std::optional<std::vector<std::pair<size_t, size_t>>>& ranges,
                        const std::optional<FileStamp>& expected, int* error, FileStamp* written = nullptr,
                        const ExchangeFiles& exchange = exchangeFiles);
// How the drive panels' writes reach the disks' files: this one writes them
// at once. The program has one (Platform); a test gives its own, which can
// hold a write and learn when the interface waits for one.
class DiskFileWrites {
 public:
  virtual ~DiskFileWrites() = default;
  // writeDiskFile, with this object's exchange.
  virtual DiskWrite write(const std::string& path, const std::vector<uint8_t>& bytes,
                          const std::optional<std::vector<std::pair<size_t, size_t>>>& ranges,
                          const std::optional<FileStamp>& expected, int* error, FileStamp* written);
  // The interface starts waiting for a write still under way.
  virtual void waiting() {}
  // How a new file takes its name: exchangeFiles.
  virtual int exchange(const std::string& a, const std::string& b) { return exchangeFiles(a, b); }
};
// Where patchFile keeps the journal of a write to the file at the path
// (links followed): the file's name followed by ".tessan-journal".
std::string patchJournalPath(const std::string& path);
// Undoes a patchFile that did not finish: puts back what a whole journal
// holds and removes it; a journal cut short (the file was not touched yet) is
// removed. Anything at the journal's name that is no journal of ours is left
// alone. False only when a journal could not be undone.
bool recoverPatchedFile(const std::string& path);

// Why a file could not be written, from writeFile's error, in words that
// follow "Could not write <path>: ": "the file system holding /home/me/Disks
// is full", "permission denied", "the file system is read-only". `path` is
// the file that was to be written: a full file system is named by its folder
// (the program's own disks are full too, and it is not those).
std::string writeFailure(int error, const std::string& path = {});

// The stamp of the ordinary file at the path (links followed); nothing when
// there is none.
std::optional<FileStamp> fileStamp(const std::string& path);
// The path a chain of symbolic links from `path` ends at (`path` itself when
// it is no link); nothing for a loop or a link that cannot be read.
std::optional<std::string> resolveLinks(const std::string& path);
// The device of the file system holding the folder that a write of the
// file at the path goes to (links followed); nothing when there is no such
// folder. A volume unmounted from under its mount point shows as another.
std::optional<uint64_t> folderDevice(const std::string& path);

// Whether the user lets the program replace this file, and if not, why.
enum class FileAccess {
  Writable,
  // The file's own permission bits forbid writing (honoured for every user,
  // the superuser too), or the system does not let this user write it.
  ReadOnlyFile,
  // The folder does not take the temporary sibling and the rename.
  ReadOnlyFolder,
  // The file or its folder is on a file system mounted read-only.
  ReadOnlyFileSystem,
  // Nothing that can be made a file is there: a folder, a device, a folder
  // that does not exist, a loop of links.
  NoFile,
};
// The system is asked as the program's file-system user (its effective one),
// the one its writes run as.
FileAccess replaceAccess(const std::string& path);
// The same, as a yes or no.
bool mayReplaceFile(const std::string& path);

// Removes the temporary siblings that interrupted writeFile calls of this
// path left behind, only ordinary files named as writeFile names them (and
// the plain ".tmp" sibling that earlier versions used). For the program's own
// files only, in its own folders: beside a file of the user's, a name of that
// shape may be the user's too. True when one was removed.
bool removeStaleTemporary(const std::string& path);
// The name of the file a temporary of writeFile's (or of an earlier version)
// stood in for, from the temporary's own name: "layout.ini" from
// "layout.ini.a8Fk2Q.tmp" or "layout.ini.tmp"; empty for any other name.
std::string temporaryOwner(const std::string& fileName);

// From now on writeFile notes each temporary it makes in this folder (one of
// the program's own) before making it, and drops the note once the temporary
// is gone: what a crash leaves behind is known at the next start, and only
// that. Empty: nothing is noted.
void noteTemporariesIn(const std::string& folder);
// At the start: removes the temporaries the notes of an earlier run name and
// that run left behind, and the notes; a file that was being written in
// place is first given the complete contents its temporary holds. Files the
// notes do not name, whatever their names, are left alone.
void finishNotedWrites();

// 32-bit FNV-1a of the bytes: tells whether a medium changed, nothing more.
uint32_t fingerprint(const uint8_t* data, size_t size);

// The path whole, from the root: a relative one taken from the current
// folder, now, so that it names the same file once the program has moved on
// or is started elsewhere. An empty path, or one that cannot be made whole,
// comes back as it was.
std::string wholePath(const std::string& path);

// The text after the last '/', the whole path when it has none.
std::string baseName(const std::string& path);

// For tests: from now on writeFile's writes stop, as on a full disk, once
// `bytes` more bytes have gone out; std::nullopt lifts the limit. With a
// folder, only the writes of files in it count and stop (the file system
// holding it is full, the others are not).
void limitWritesForTesting(std::optional<uint64_t> bytes, const std::string& folder = {});
// For tests: called by patchFile at each step of a write (1 half the journal
// out, 2 the journal flushed, 3 and on before each range, then once the file
// is flushed); a test ends the process there, as a crash would.
void patchStepForTesting(void (*hook)(int step));
// For tests: called by writeFile once the temporary is complete and noted,
// before it replaces the file or is copied into it (a test ends the process
// there, as a crash would).
void beforeReplaceForTesting(void (*hook)());

}  // namespace k7m::native
