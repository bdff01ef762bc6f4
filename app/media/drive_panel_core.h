#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <imgui.h>

#include "app/media/media_store.h"
#include "app/platform/file_helpers.h"
#include "app/platform/platform.h"
#include "app/ui/window_frame.h"
#include "core/disk/disk_file_kind.h"
#include "host/emulation.h"

namespace k7m::host {
class MachineHost;
}

namespace k7m::native {

// What every drive panel knows of the disk in one of its drives.
struct DriveMedia {
  std::optional<std::string> name;
  // The file the disk came from and its changes go back to.
  std::optional<std::string> path;
  // The disk's changes are not in its file: a write failed, the file may not
  // be written, or another program changed it. The disk counts as unsaved,
  // and its card says so, until a write succeeds.
  bool writeFailed = false;
  // Why the last write of the file failed (the system's error number: ENOSPC
  // for a full file system), 0 when it did not; kept in the media store, so
  // that the next start knows it too.
  int writeError = 0;
  // When the panel last tried again to write a disk whose write failed.
  double lastRetry = -1.0;
  // Counts the disks that went in and out: a question or a save raised for
  // one disk does nothing to the next.
  int generation = 0;
  bool modified = false;
  // How the file stood when it was read or last written: another stamp
  // before a write-back means another program changed it meanwhile.
  std::optional<FileStamp> stamp;
  // The guest has left the drive alone long enough to be between two of its
  // commands, as the machine stood at the last look: a disk taken now is
  // whole.
  bool resting = false;
  // The session was ending while the machine went on writing to the disk:
  // its file keeps what the last write-back gave it, and the disk, caught in
  // the middle of a write, does not follow it there until the drive rests.
  bool caughtWriting = false;
  // The machine's disk is ahead of its file and stays so until the user
  // says: a resumed session brought the disk as the machine had it, and the
  // file holds it as it was before the last writes.
  bool heldBack = false;
  // When the file last held the disk as the machine had it (the
  // interface's clock), and the machine's time at which the disk it holds
  // was taken; none while no write-back took it.
  double upToDateAt = -1.0;
  std::optional<uint64_t> takenAt;
  // No write-back of the disk by itself starts before this time.
  double nextWriteBack = 0.0;
  // The file system the file was read from (its folder's device when the
  // disk went in): the disk goes back to no other, such as the one under the
  // mount point of a volume since unmounted.
  std::optional<uint64_t> volume;
  // The user does not let the program write the file (its permissions, a
  // read-only file system): the disk is locked when it goes in.
  bool readOnly = false;
  // The file marks the disk write-protected (a WOZ file's INFO chunk, a
  // 2IMG header's flags): it is never written.
  bool markedProtected = false;
  // How the last session left the file, for a disk put back at the start:
  // another stamp now means another program changed the file meanwhile.
  std::optional<FileStamp> leftAt;
  // Another program changed the file since it was read or written.
  bool changedOutside = false;
  // The disk is write-protected in the machine: as the drive was last looked
  // at, or as the panel has just set it.
  bool locked = false;

  // A write that failed is tried again at an idle moment, once the cause may
  // be gone (room made, the file or its folder writable again), but not more
  // often than every few seconds; another program's change waits for the
  // user's answer instead.
  static constexpr double RETRY_SECONDS = 5.0;
  bool retryDue(double now) const {
    return writeFailed && !changedOutside && (lastRetry < 0 || now - lastRetry >= RETRY_SECONDS);
  }
  // Whether a write-back tries the file although the machine marks nothing
  // changed: the failed write's changes are still to go there.
  bool retrying() const { return (writeFailed && !changedOutside) || owed; }
  // The file lacks the disk although the machine marks nothing changed: a
  // resumed disk the user let go back to its file.
  bool owed = false;
  // What the machine wrote has waited this long for its file, the drive
  // never resting meanwhile, before the card says the file is behind.
  static constexpr double BEHIND_SECONDS = 5.0;

  // The disk no longer goes back to a file.
  void dropFile() {
    path.reset();
    stamp.reset();
    volume.reset();
    writeFailed = readOnly = markedProtected = changedOutside = caughtWriting = heldBack = owed = false;
    leftAt.reset();
    writeError = 0;
    takenAt.reset();
    upToDateAt = -1.0;
    nextWriteBack = 0.0;
  }
};

// How a kind of drive names its disks and its drives in the user's texts.
struct DriveWording {
  const char* thing;  // "disk", "image"
  const char* place;  // "drive", "SmartPort device"
};

// Which kind of drive the file at this path is offered to, from its start
// and its size (driveKindFor); None for what is not a regular file.
DriveKind driveKindOfFile(const std::string& path, bool has35Drives);

// The extensions as a sentence names them: ".dsk, .do, .po or .woz".
std::string extensionsInWords(const std::vector<std::string>& extensions);

// The part the three drive panels (5.25-inch, SmartPort, 3.5-inch) share:
// two drives, each maybe holding a disk that may have a file; writing changes
// back, listing what would be lost, keeping copies and asking before a
// changed disk goes. Each kind supplies how its machine side is reached.
class DrivePanelCore {
 public:
  // `storeKind` names the drive's store and its disks in the app's library.
  DrivePanelCore(Emulation& emulation, Platform& platform, std::string mediaRoot, const char* storeKind, DriveKind kind,
                 DriveWording wording, uintmax_t largestFile);
  virtual ~DrivePanelCore();
  DrivePanelCore(const DrivePanelCore&) = delete;
  DrivePanelCore& operator=(const DrivePanelCore&) = delete;

  // Writes a changed disk back to its file; false while its changes are not
  // kept anywhere. The default suits drives whose disk has one format.
  virtual bool writeBack(int drive);
  // The periodic write-back of a disk with a file: taken from the machine
  // and written on a thread of its own, so that a large image does not hold
  // up the interface, and taken in by a later collectWrites. Every other use
  // of the drive's file waits for it first. With `resting`, the disk is taken
  // only while its drive rests; otherwise it is left for a later try. Never
  // call it, nor collectWrites, with the machine held.
  void writeBackInBackground(int drive, bool resting = false);
  // A drive rests once the guest has left it alone this long, by the
  // machine's own clock: three times as long as DOS 3.3 leaves a drive
  // between two sectors it writes for one command (0.075 s at most), more
  // than ten times ProDOS's 0.02 s between two blocks, whatever the drive;
  // shorter than the pause of a program that saves again and again.
  static constexpr double REST_SECONDS = 0.25;
  // A drive's automatic write-backs start at least this far apart: a disk
  // taken from a running machine holds it up for that time (a 3.5-inch disk
  // is read back from its tracks), however often the program saves.
  static constexpr double WRITE_BACK_SPACING = 2.0;
  // Each frame, once the machine was looked at: what the writer wrote of the
  // copies the machine's own thread took at rests (catchRests) is taken in,
  // and the writer let go on; a changed disk whose drive rests with no copy
  // caught goes back to its file.
  void writeBackResting(double now);
  // Run by the emulation thread after every chunk, with the machine held: a
  // changed disk with a file is taken as its drive comes to rest, by the
  // machine's clock, so that no rest goes by unseen between two passes of
  // the interface (a window minimised, hidden or slow to draw). Each rest is
  // taken once, and no more often than WRITE_BACK_SPACING of the machine's
  // time, and handed at once to the panel's writer, which writes it to the
  // file on a thread of its own whether or not the interface passes again.
  void catchRests(host::MachineHost& host);
  // Whether no copy waits for the panel's writer or is being written.
  bool writerIdle();
  // Stops catchRests before the panel goes; a panel that catches calls it
  // first in its destructor, since catching reaches the machine through it.
  void stopCatching();
  // Whether the card says the disk's file lacks what the machine wrote: the
  // changes have waited BEHIND_SECONDS, the session ended in the middle of a
  // write, or a resumed disk is held back from its file.
  bool fileBehind(int drive, double now) const;
  // Takes in the background writes that are done, and what the writer
  // wrote; with `wait`, waits for those still running first, the writer
  // stopped meanwhile: a use of the files (FileUse).
  void collectWrites(bool wait);
  // Waits for the background writes to end, taking nothing in: a panel that
  // writes in the background calls it first in its destructor, since the
  // writes reach the machine through it.
  void waitForWrites();
  void writeBackAll();
  // At quit and at the session's end, before the last write-back: a drive
  // whose disk the machine changed and that does not rest gets up to
  // GRACE_SECONDS of the machine's own time to come to rest (unless the
  // machine is paused). Every changed disk whose drive rests then goes to
  // its file, taken as it rests; one still being written to keeps the file
  // as its last write-back left it, and the live disk is not written over
  // it. Returns a line for each such disk, saying what its file holds and
  // what it lacks.
  static constexpr double GRACE_SECONDS = 3.0;
  std::vector<std::string> finishWrites();
  // The lines of finishWrites for the disks still caught writing, as the
  // machine's time now stands: the machine runs on under the question.
  std::vector<std::string> stillWriting();
  // A line for each disk whose file the system refused its last write
  // ("Work.dsk could not be written back to /d/Work.dsk: the file system
  // holding /d is full").
  std::vector<std::string> unwritten() const;
  // The names of the changed disks that have no file to go back to, whose
  // file could not take them, or that are held back from it or let go to it
  // and not there yet.
  std::vector<std::string> unsavedDisks();
  // Set while the session kept at the last quit is put back: a disk the
  // machine brings that its file does not hold is held back from the file,
  // not cut from it.
  bool resumingSession = false;
  // The drive holds a resumed disk that is ahead of its file.
  bool heldBack(int drive) const { return holds(drive) && media(drive).heldBack; }
  // The user's answer: the held-back disk goes to its file at its drive's
  // next rest; or stays held back.
  void writeHeldBack(int drive);
  // A disk was held back at the last resume: the question is due.
  bool heldBackPending = false;
  // "prog.dsk in Drive 1": the disk and where the cards show it.
  std::string diskInPlace(int drive) const;
  // The held-back question's words: why the files lack the disks held back,
  // and a line for each disk, with the system's reason where its file
  // refused the last write.
  std::string heldBackReason() const;
  std::string heldBackLine(int drive) const;
  // Before a state or another model replaces the disks: what is written back
  // goes to its file, and a changed disk without one is kept as a stored copy
  // in the drive's recent list, since the load cannot wait for a question.
  void keepChangesBeforeLoad();

  virtual void insertImage(int drive, const std::string& name, const std::vector<uint8_t>& bytes, bool remember,
                           const std::string& path) = 0;
  // Reads the file and puts it into the drive once the disk there may go;
  // `inserted`, when given, runs after the file went in (never when the
  // question about the old disk was cancelled or the file was refused). The
  // path is whole, as the drive writes to it and the next start finds it
  // from wherever the program then runs: the shell makes the paths named to
  // the program whole, and the open panel gives whole ones.
  void insertFile(int drive, const std::string& path, std::function<void()> inserted = nullptr);
  // Before the program writes this file afresh (a project's boot volume,
  // made again for every run): the drive lets go of the disk it read from
  // that file, without a write-back, which the new file would undo, and
  // without a question. A background write of it ends first, so that none
  // lands over the new file. True when the drive held it.
  bool letGoOf(int drive, const std::string& path);
  // The open panel for the drive; the file chosen goes in.
  void chooseDisk(int drive);
  // A disk of the app's library, as the drive's own.
  void insertLibraryEntry(int drive, const LibraryEntry& entry);
  // The drive whose card is at this point of the screen, -1 for none.
  int driveAt(ImVec2 point) const;
  // The extensions the open and save panels offer.
  std::vector<std::string> fileExtensions() const { return diskExtensionsFor(kind); }
  void insertRecentEntry(int drive, const RecentEntry& entry);
  void insertRecent(int drive, size_t index);
  std::vector<std::string> recentNames(int drive) const;
  // Locks or unlocks the disk in the machine; the drive keeps the choice for
  // the next start.
  void setLocked(int drive, bool on);
  void clearRecent(int drive);
  // Puts the drive's disk at the top of its recent list, so that it stays
  // within reach once another takes its place.
  void keepInRecent(int drive);
  // Where a file dropped on the window goes: the second drive only while the
  // first is full and it is empty.
  virtual int dropTarget() const;
  // The source files of the disks now in the drives.
  std::vector<std::string> insertedPaths() const;

  virtual void eject(int drive) = 0;
  // After a state load or a change of cards: the records follow the machine.
  virtual void syncWithMachine() = 0;
  // After the machine was rebuilt as another model.
  virtual void machineChanged() = 0;
  // Ejects the disk, first asking when that would lose its changes. While
  // the machine uses the drive the eject waits for it to stop, as a disk
  // handed over does: taken out in the middle of a command, the disk keeps
  // half of it.
  void requestEject(int drive);
  // Runs `insert` once the drive's disk may go: at once when nothing would
  // be lost, else after the question is answered. While the machine uses the
  // drive the insertion waits for it to stop: a disk changed in the middle of
  // a write would take the rest of the write, and leave the one taken out
  // half written. `incoming` names the disk that goes in, for the questions
  // and the quit.
  void replace(int drive, std::function<void()> insert, std::string incoming = {});
  // A disk handed over as the file's bytes, read when the user chose it:
  // while it waits for a drive in use, the machine's own thread puts it in at
  // the drive's first rest, whether or not the interface passes then.
  struct Incoming {
    std::string name;
    std::shared_ptr<const std::vector<uint8_t>> bytes;
    // The file it came from ("" for none), and how that stood when read.
    std::string path;
    std::optional<FileStamp> stamp;
    // Runs once it went in.
    std::function<void()> inserted;
    // A new blank disk, which the machine makes as it goes in: it has no
    // file, and is neither put back at the next start nor kept in Recent.
    bool blank = false;
  };
  void replace(int drive, std::function<void()> insert, std::string incoming, std::shared_ptr<const Incoming> arrival);
  // A disk waits for this drive to rest, or the drive's disk waits to come
  // out (an eject, or the other program's version of its file to go in).
  bool waitsFor(int drive) const { return drive >= 0 && drive < 2 && waiting[drive].insert != nullptr; }
  // What waits for the drive to rest.
  enum class Handover { Insert, Eject, Reload };
  Handover waitingFor(int drive) const { return waitsFor(drive) ? waiting[drive].kind : Handover::Insert; }
  // The name of the disk waiting for the drive; empty when none waits, or
  // what waits has no name.
  std::string waitingName(int drive) const { return waitsFor(drive) ? waiting[drive].name : std::string(); }
  // What waits for the drive, as its card says it: "Other.dsk waiting",
  // "a disk waiting", "eject waiting", "reload waiting"; empty when nothing
  // waits.
  std::string waitingWords(int drive) const;
  // When a wait for a drive of this kind ends, as the user is told: "when
  // the drive next rests".
  virtual std::string waitEnds() const { return "when the drive next rests"; }
  // The question about a drive in use, in the user's words: what the
  // machine does with the drive and whether to replace its disk now, then
  // what each answer does.
  struct InUseWords {
    std::string question;
    std::string answers;
    // The answer that does it at once.
    std::string now = "Replace Now";
  };
  virtual InUseWords inUseWords(int drive) const;
  // Whether the machine changed the drive's disk since the one waiting was
  // handed over: it writes, rather than only reads.
  bool writtenWhileWaiting(int drive) const { return waitsFor(drive) && waiting[drive].written; }
  // A line for each disk still waiting for its drive, which quitting now
  // would leave out.
  std::vector<std::string> waitingDisks() const;
  // Called by each update: a waiting disk goes in once its drive has
  // stopped; one kept waiting long enough (askAfter) raises the question
  // whether to replace the disk at once.
  void settleWaiting();
  // Takes in the disks the machine's thread put into their drives since the
  // last look: the drive's record follows, and what ran once a disk went in
  // runs.
  void settleArrivals();
  // The question's answers: the disk goes in now, or goes on waiting for
  // the drive.
  void replaceInUse();
  void keepInUse();
  // The question about a drive the machine uses, raised when inUsePending is
  // set and up until it is answered (inUseAsking); a disk waiting for the
  // other drive is asked about after it.
  int inUseDrive = 0;
  bool inUsePending = false;
  bool inUseAsking = false;
  // The question's answers. A question about the other drive's disk raised
  // meanwhile comes up once this one is answered.
  void promptSave();
  void promptDontSave();
  void promptCancel();
  // An insertion into the drive waits on the question about its disk.
  bool insertionAsked(int drive) const;
  // The answers to the question about a file another program changed: write
  // the drive's disk over it, save the disk as a new file (and eject it), or
  // take the other program's version into the drive, dropping the changes.
  void overwriteOutsideChange();
  void saveOutsideChangeAs();
  void reloadOutsideVersion();
  // Removes what interrupted writes left beside the store's own files.
  void removeStaleTemporaries() const { store.removeStaleTemporaries(); }

  void reportError(const std::string& text);
  // A request turned down (the file is in a drive already, no drive of the
  // kind is there): told as a message of the panel, not as an error.
  void refuse(const std::string& text);
  // Every message waiting to be shown is a refusal.
  bool errorIsRefusal = false;
  // The title of the message: the panel's name for a refusal, else "Disk
  // Error", under one identity of the panel's whatever it says.
  std::string messageTitle(const char* panelName) const;
  // The last message reported, alone; whoever asked for something the panel
  // then refused may clear it first and read it after.
  std::string lastError;
  // A line the window shows for six seconds.
  void notice(const std::string& text);
  bool hasDisk(int drive) const { return holds(drive); }
  // The name of the disk in the drive; empty when there is none.
  std::string shownName(int drive) const;
  // The file the drive's disk goes back to, if it has one.
  std::optional<std::string> filePath(int drive) const { return holds(drive) ? media(drive).path : std::nullopt; }
  // "drive 2", "SmartPort device 1"; and as the notices name it, which the
  // cards follow: "Drive 2", "3.5\" drive 1", "SmartPort device 1".
  std::string where(int drive) const;
  std::string placeName(int drive) const;

  Emulation& emulation;
  Platform& platform;
  MediaStore store;
  std::string errorText;
  bool errorPending = false;
  // The question about a changed disk, raised when promptPending is set and
  // up until it is answered (promptAsking).
  int promptDrive = 0;
  // The drive's generation when the question was raised: "Don't Save" ejects
  // only the disk it was about.
  int promptGeneration = 0;
  bool promptPending = false;
  bool promptAsking = false;
  std::function<void()> pendingInsert;
  std::string noticeText;
  double noticeUntil = 0.0;
  // The question about a disk whose file another program changed, raised
  // when outsideChangePending is set and up until it is answered
  // (outsideChangeAsking). Another drive found so meanwhile waits its turn
  // in outsideChangeNext (drive and generation): one question per disk.
  int outsideChangeDrive = 0;
  int outsideChangeGeneration = 0;
  bool outsideChangePending = false;
  bool outsideChangeAsking = false;
  std::vector<std::pair<int, int>> outsideChangeNext;
  // Asks about the disk in the drive, or keeps it for when the question
  // asked now is answered.
  void askOutsideChange(int drive);
  // The question was answered or put aside: the next disk waiting is asked
  // about, unless it left its drive meanwhile.
  void outsideChangeAnswered();
  // The user-interface clock; Dear ImGui's unless a test sets it.
  std::function<double()> clock;
  // The panels whose drives share the user's files, this one among them, set
  // by whoever owns them all; alone, a panel knows only its own drives. A
  // file is in one drive at most: two drives writing one file would each
  // overwrite what the other wrote.
  std::vector<DrivePanelCore*> siblings;
  // Whether the file of this identity is in a drive already (the file itself,
  // whatever the name or link it is reached by), other than `except` of this
  // panel; when it is, says so, naming that drive.
  bool alreadyInADrive(const std::string& name, const FileStamp& identity, int except = -1);
  // The panel and drive that hold the file of this identity, other than
  // `except` of this panel; a null panel when none does.
  std::pair<DrivePanelCore*, int> holderOf(const FileStamp& identity, int except = -1);
  // Whether this drive holds the file at this path, whatever name or link
  // reaches it.
  bool holdsFile(int drive, const std::string& path);

  // The drive whose save panel is up, -1 for none: its own file may be the
  // one chosen, which the save itself writes.
  int savingFrom = -1;
  // The disks of the app's library that this kind of drive takes.
  std::vector<LibraryEntry> library;
  std::string disksFolder;
  // Where a file is dragged over the window, if it is.
  std::optional<ImVec2> hover;
  Emulation::FrameRead frameRead;
  // The cards as last drawn, in the frame cardFrame.
  ImVec2 cardRects[2][2] = {};
  int cardFrame = -1;
  // Notes where the drive's card is drawn in this frame.
  void placeCard(int drive, ImVec2 min, ImVec2 max);
  ui::DialogAnchor anchor;

  // Whether the user lets the program replace a disk's file, and if not why;
  // a test may ask another way (a read-only file system, say).
  std::function<FileAccess(const std::string& path)> mayWrite = replaceAccess;

 protected:
  // The interface uses the drives' files itself (writes a disk back, reads
  // it again, puts another in) while one of these lives: a use stops the
  // panel's writer (collectWrites with `wait`), and the end of the outermost
  // lets it go on at once from the files as the use left them, with what
  // was caught meanwhile, rather than at the next pass.
  struct FileUse {
    explicit FileUse(DrivePanelCore& panel);
    ~FileUse();
    FileUse(const FileUse&) = delete;
    FileUse& operator=(const FileUse&) = delete;
    DrivePanelCore& core;
  };
  virtual DriveMedia& media(int drive) = 0;
  virtual const DriveMedia& media(int drive) const = 0;
  // The machine side, called with the machine held.
  virtual bool isModified(host::MachineHost& host, int drive) = 0;
  // The disk as its file keeps it; empty when the machine cannot give it.
  virtual std::vector<uint8_t> exportDisk(host::MachineHost& host, int drive) = 0;
  virtual void markSaved(host::MachineHost& host, int drive) = 0;
  // markSaved for a disk just taken for its file, with the machine held.
  void tookDisk(host::MachineHost& host, int drive);
  virtual bool isInserted(host::MachineHost& host, int drive) = 0;
  // Takes the disk out of the machine's drive, leaving the panel's record to
  // eject; eject does nothing more to an empty drive.
  virtual void takeOut(host::MachineHost& host, int drive) = 0;
  // The name the machine keeps with the disk; empty when it has none.
  virtual std::string machineFileName(host::MachineHost& host, int drive) = 0;
  // The disk as its file holds it: what a write-back puts there.
  virtual std::vector<uint8_t> fileBytes(host::MachineHost& host, int drive) { return exportDisk(host, drive); }
  // Where the bytes fileBytes gives differ from the file as the last
  // write-back or the insertion left it, as ranges (offset, length); nothing
  // when that is not known, and the file is then written whole. Asked before
  // markSaved, under the same hold.
  virtual std::optional<std::vector<std::pair<size_t, size_t>>> changedRanges(host::MachineHost& host, int drive) {
    (void)host;
    (void)drive;
    return std::nullopt;
  }
  // Whether the machine may not change the disk, and setting it.
  virtual bool isWriteProtected(host::MachineHost& host, int drive) = 0;
  virtual void setWriteProtected(host::MachineHost& host, int drive, bool on) = 0;
  // How long the guest has left the drive alone, in ticks of the machine's
  // time (MachineHost::diskQuietTime and its kin).
  virtual uint64_t quietTime(host::MachineHost& host, int drive) = 0;
  // The machine's count of changes to the drive's disk, one that moves at
  // every write; a device without one is never caught writing.
  virtual uint32_t changeCount(host::MachineHost& host, int drive) {
    (void)host;
    (void)drive;
    return 0;
  }
  // Whether the drive rests now (REST_SECONDS), with the machine held.
  bool rests(host::MachineHost& host, int drive);
  // Writes the changed disk to its file if its drive rests now; true when
  // nothing of it is left out of the file.
  bool writeBackAtRest(int drive);
  // After a state load: whether the drive's record keeps its file, given the
  // disk as the machine now has it in the file's format.
  bool keepsFile(int drive, const std::vector<uint8_t>& bytes);
  // Each frame, with the machine held: whether the drive rests.
  void watchRest(host::MachineHost& host, int drive);
  // The disk as its file holds it already, when the panel knows it: a
  // write-back of the same bytes leaves the file alone.
  virtual std::optional<uint32_t> knownInFile(int drive) const {
    (void)drive;
    return std::nullopt;
  }
  // Empties the panel's record of the drive, leaving the machine alone.
  virtual void forget(int drive) = 0;
  // The name the save panel offers for the disk.
  virtual std::string suggestedName(int drive) const = 0;

  // Raises the question about the drive's changed disk; while the question
  // about the other drive's is up, once that one is answered.
  void ask(int drive, std::function<void()> insert);
  // Whether the machine is reading or writing the drive's disk now.
  virtual bool inUse(int drive) {
    return emulation.withMachine([this, drive](host::MachineHost& host) { return inUseBy(host, drive); });
  }
  // inUse, with the machine held.
  virtual bool inUseBy(host::MachineHost& host, int drive) {
    (void)host;
    (void)drive;
    return false;
  }
  // The two halves of an insertion. The machine's, with the machine held:
  // the disk goes into the drive as the file's bytes make it; `in` is false
  // when the drive does not take it, which leaves the drive as it was.
  struct PutIn {
    bool in = false;
    // The disk as the machine had it once in, where the panel keeps that.
    std::optional<uint32_t> fingerprint;
  };
  virtual PutIn putIn(host::MachineHost& host, int drive, const std::string& name,
                      const std::vector<uint8_t>& bytes) = 0;
  // putIn for a new blank disk the machine makes; a kind of drive that has
  // none takes nothing.
  virtual PutIn putBlank(host::MachineHost& host, int drive) {
    (void)host;
    (void)drive;
    return {};
  }
  // The panel's, once the machine took the disk: the drive's record.
  virtual void tookIn(int drive, const std::string& name, const std::vector<uint8_t>& bytes, bool remember,
                      const std::string& path, const PutIn& put) = 0;
  // How long a disk handed over waits for the drive before the user is
  // asked; 0 asks at once.
  virtual double askAfter() const { return 2.0; }
  // Readies what saving the disk as a file needs; false when it cannot be saved.
  virtual bool prepareSave(int drive) {
    (void)drive;
    return true;
  }
  // Offers to save the disk as a file; once saved, ejects it and runs `then`.
  virtual void saveThenEject(int drive, std::function<void()> then);
  // How the disk is taken from the machine for a save, called with the
  // machine held; empty when it cannot be.
  using Export = std::function<std::vector<uint8_t>(host::MachineHost& host)>;
  // fileBytes for the disk now in the drive, made to run on the emulation
  // thread: it reads nothing of the panel that the interface may change.
  virtual Export restTaker(int drive) {
    return [this, drive](host::MachineHost& host) { return exportDisk(host, drive); };
  }
  // restTaker for the disk waiting for the drive, once it is in, before the
  // drive's record follows it.
  virtual Export arrivalTaker(int drive, const Incoming& incoming) {
    (void)incoming;
    return [this, drive](host::MachineHost& host) { return exportDisk(host, drive); };
  }
  // The save panel for the drive's disk: once the user says where, the disk
  // as it is then is written there, and the disk, if it is still the same one
  // and the machine wrote nothing to it since, is ejected and `then` runs. A
  // disk the machine goes on writing stays in the drive.
  void saveCopy(int drive, const std::string& suggestion, const std::vector<std::string>& extensions, Export take,
                std::function<void()> then);

  double now() const;
  std::optional<std::vector<uint8_t>> readBounded(const std::string& path) const { return readFile(path, largestFile); }
  // Puts back the disk that was in the drive when the program last ran, with
  // its lock; one whose file has gone is reported and forgotten.
  void restoreInserted(int drive);
  // Records a disk just inserted as the one to put back at the next start,
  // with the lock it has, and at the top of the drive's recent list.
  void rememberInserted(int drive, const std::string& name, const std::vector<uint8_t>& bytes,
                        const std::string& path);
  // A loaded state does not always keep a disk's lock: the disk the drive
  // still holds gets the one it had. Called with the machine held.
  void keepLock(host::MachineHost& host, int drive);
  // Another model: no drive holds anything, nor does any wait to be put back.
  void forgetAll();
  // After a state load or a rebuild: a drive keeps its record while the
  // machine has a disk of the same name in it; otherwise the record becomes
  // the machine's disk, called `restoredName` when the machine has no name.
  void followMachine(const char* restoredName);
  bool holds(int drive) const { return drive >= 0 && drive < 2 && media(drive).name.has_value(); }
  // Writes what a write-back exported to the drive's file; a failure is told
  // once, and the disk counts as unsaved until a write succeeds. A file the
  // user does not let the program write, or one another program changed, is
  // left alone; for the second the user is asked.
  bool storeInFile(int drive, const std::vector<uint8_t>& bytes);
  // Writes the bytes whole to the drive's file, only while it is the file
  // last read or written there; `written` receives the new file's stamp.
  DiskWrite writeDriveFile(int drive, const std::vector<uint8_t>& bytes, int* error, FileStamp* written = nullptr);
  // The drive's file is another program's now: the user is asked, and the
  // disk stays unsaved in the drive until the answer.
  void changedByAnotherProgram(int drive);
  // The end of the message about a failed write: the write is tried again.
  std::string keptTrying(int drive) const;
  // A write of the drive's disk reached its file, which stands as `stamp`:
  // the disk is saved, and nothing keeps it from its file.
  void wroteToFile(int drive, const std::optional<FileStamp>& stamp, const std::vector<uint8_t>& bytes);
  // A background write to `path` failed: told once for the drive's disk
  // (`same`), which is tried again as a failed write is; for a disk gone
  // from the drive meanwhile, told as lost changes.
  void backgroundWriteFailed(int drive, bool same, const std::string& path, int error);
  // After a successful write of these bytes to the drive's file.
  virtual void stored(int drive, const std::vector<uint8_t>& bytes) {
    (void)drive;
    (void)bytes;
  }
  // Every insertion tells the record about the disk's file, if it has one:
  // how it stands and whether it may be written; a file that may not is
  // locked in the machine. The record takes the lock the disk then has.
  void adoptFile(int drive);
  // Why the drive's file may not take the disk now; Ok when it may.
  enum class FileCheck {
    Ok,
    ReadOnlyFile,
    ReadOnlyFolder,
    ReadOnlyFileSystem,
    ProtectedInFile,
    ChangedOutside,
    VolumeGone
  };
  FileCheck checkFile(int drive) const;
  // Another disk goes in, or a state brings the machine's: what was handed
  // to the panel's writer for the drive is dropped, and it writes nothing
  // more for it until the interface lets it.
  void dropWriterCopies(int drive);
  // checkFile for a file at `path` read or last written as `stamp`, from the
  // file system `volume`.
  static FileCheck checkFileAt(const std::string& path, const std::optional<FileStamp>& stamp,
                               const std::optional<uint64_t>& volume, bool markedProtected,
                               const std::function<FileAccess(const std::string& path)>& mayWrite);
  static bool readOnly(FileCheck check) {
    return check == FileCheck::ReadOnlyFile || check == FileCheck::ReadOnlyFolder ||
           check == FileCheck::ReadOnlyFileSystem || check == FileCheck::ProtectedInFile;
  }
  // Keeps how the drive's file stands now, for the next start to tell
  // another program's change from its own.
  void recordStamp(int drive);
  // Keeps why the last write of the drive's file failed, 0 when it did not.
  void noteWriteError(int drive, int error);
  // At a resume, for a drive left empty at the start since its disk's file
  // had gone: when the machine brings that disk back, the drive takes it with
  // the file it came from, and the user is asked where it goes.
  void takeBackGone(int drive);
  // The start of the sentence that says why a disk called `name` cannot go
  // back to the drive's file, for a check that found it read-only: "c.dsk is
  // a read-only file", "c.dsk cannot go back to its file: the folder …
  // cannot be written: you do not have permission".
  std::string keptFromFile(int drive, FileCheck check, const std::string& name) const;

 public:
  const DriveKind kind;
  const DriveWording wording;
  const uintmax_t largestFile;

 private:
  struct BackgroundWrite {
    int generation = 0;
    std::string path;
    std::vector<uint8_t> bytes;
    // Where they differ from the file, when only those ranges are written.
    std::optional<std::vector<std::pair<size_t, size_t>>> ranges;
    // The machine's time when the bytes were taken.
    uint64_t takenAt = 0;
    // Nothing was taken: the disk was unchanged, its file held it already,
    // or its drive no longer rested.
    bool unchanged = false;
    // Changed, but the machine gave no bytes its file can hold.
    bool unkept = false;
    bool written = false;
    // Not written: another program's file stood there by then.
    bool changedOutside = false;
    int error = 0;
    std::optional<FileStamp> stamp;
    // The stamp was kept in the store by the write itself.
    bool recorded = false;
    std::atomic<bool> done{false};
    std::thread thread;
  };
  std::unique_ptr<BackgroundWrite> backgroundWrites[2];
  // Where the background write-backs and the writer's copies go: the
  // platform's, given at the start.
  const std::shared_ptr<DiskFileWrites> files;
  // A copy of a disk taken at its drive's rest on the emulation thread,
  // waiting to be written. Guarded by the machine lock; `take` is handed over
  // by the interface for the disk of `generation` (-1: nothing is taken).
  struct RestCatch {
    int generation = -1;
    Export take;
    // When the guest last used the drive before the rest last taken.
    std::optional<uint64_t> restFrom;
    std::vector<uint8_t> bytes;
    uint64_t takenAt = 0;
    std::optional<std::vector<std::pair<size_t, size_t>>> ranges;
    // Taken as the disk left the drive for the one waiting.
    bool leaving = false;
  };
  RestCatch catches[2];
  uint64_t catchListener = 0;
  // A copy handed to the writer, and once written what became of it.
  struct RestWrite {
    std::vector<uint8_t> bytes;
    std::optional<std::vector<std::pair<size_t, size_t>>> ranges;
    int generation = -1;
    uint64_t takenAt = 0;
    // When the guest last used the drive before the copy, and the machine's
    // count of media moves then.
    uint64_t restFrom = 0;
    uint64_t moves = 0;
    std::string path;
    // The disk left the drive as this copy was taken: the copy is all that
    // is left of its changes.
    bool leaving = false;
    bool written = false;
    // Not written: the file could not take it as it stood.
    bool refused = false;
    int error = 0;
    std::optional<FileStamp> stamp;
  };
  // The generation of a disk the machine's thread put in, until the record
  // follows it (settleArrivals): its copies are taken and written under it.
  static constexpr int ARRIVED = -2;
  // Where the writer may write a drive's copies: to `path` while the file
  // stands as `stamp` says and the machine's drive holds the disk of
  // `generation` with its media as `moves` says.
  struct RestFile {
    int generation = -1;
    uint64_t moves = 0;
    std::string path;
    std::optional<FileStamp> stamp;
    std::optional<uint64_t> volume;
    std::function<FileAccess(const std::string& path)> mayWrite;
  };
  // What the interface lets the writer do with a drive's copies. Closed
  // before the interface uses the file itself; Paused while a background
  // write-back takes it, which lets it go on after.
  struct RestLeave : RestFile {
    enum class State { Closed, Open, Paused } state = State::Closed;
    std::optional<RestWrite> next;
    bool writing = false;
    std::optional<RestWrite> landed;
    // A copy taken as its disk left the drive, once written or not.
    std::optional<RestWrite> left;
    // The file of the disk the machine's thread put in, which the writer
    // goes on to once the copies of the disk taken out are written.
    std::optional<RestFile> following;
    bool busy() const { return writing || next.has_value(); }
    void follow() {
      static_cast<RestFile&>(*this) = std::move(*following);
      following.reset();
      state = State::Open;
    }
  };
  // The writer of the copies caught at rests: a thread of the panel's own,
  // so that what the machine saved reaches the file while the interface is
  // held busy or makes no pass. Guarded by `lock`; where the machine lock is
  // held too, it was taken first.
  struct RestWriter {
    std::mutex lock;
    std::condition_variable wake, idle;
    RestLeave drives[2];
    bool stop = false;
    std::thread thread;
  };
  RestWriter writer;
  void runWriter();
  void stopWriter();
  // With the machine and the writer held: hands the drive's copy to the
  // writer if it may write it; true when it did.
  bool handCaught(host::MachineHost& host, int drive);
  // With the machine held: takes in what the writer did with a copy.
  void settleLanded(host::MachineHost& host, int drive, RestWrite& landed);
  // Takes in what the writer wrote; with `close`, first stops it taking
  // copies and waits for those handed to it.
  void collectLanded(bool close);
  // Stops the writer for the drive while a background write-back takes its
  // file; the write-back lets it go on (resumeWriter) with the file as it
  // left it, handing it what was caught meanwhile.
  void pauseWriter(int drive);
  bool resumeWriter(int drive, int generation, const std::optional<FileStamp>& stamp);
  bool writerBusy(int drive);
  // Lets the writer write the copies of the disks now in the drives, after
  // taking in what it wrote, and hands it those caught while it could not;
  // `handed` says for which drives.
  void takeCaught(bool (&handed)[2]);
  // Starts catchRests and the writer, at the first pass.
  void armCatching();
  // The end of the interface's own use of the files: takeCaught for this
  // panel and its siblings, each whose writer runs.
  void letWritersGo();
  int fileUses = 0;
  void startWrite(int drive, bool resting);
  // What the file of a disk caught writing holds, as a line of the quit
  // question, at the machine's time `machineNow`.
  std::string writingLine(int drive, uint64_t machineNow, double hz) const;
  // An insertion waiting for its drive to stop, since `since` on the clock;
  // `changes` is the machine's count of changes to the disk in the drive
  // then, and `written` whether it has moved since. For an eject or a reload
  // `insert` is the whole of what then happens to the drive.
  struct Waiting {
    std::function<void()> insert;
    double since = 0.0;
    bool asked = false;
    std::string name;
    uint32_t changes = 0;
    bool written = false;
    Handover kind = Handover::Insert;
    // The disk, for the machine's thread to put in; and whether it may.
    std::shared_ptr<const Incoming> incoming;
    bool machineMay = false;
    uint64_t serial = 0;
  };
  Waiting waiting[2];
  uint64_t waitSerial = 0;
  // What the machine's thread may put into a drive at its rest, guarded by
  // the machine lock: the disk waiting of `serial` (0: none), in place of
  // the record's disk of `generation`, while the machine's media stand as
  // `moves` say, and how that went.
  struct Arrival {
    uint64_t serial = 0;
    std::shared_ptr<const Incoming> disk;
    int generation = -1;
    // The disk taken out has a file: a copy of it goes to the panel's
    // writer, which must be open for it.
    bool hasFile = false;
    // The incoming disk's file may not be written: it goes in locked.
    bool lock = false;
    uint64_t moves = 0;
    bool done = false;
    PutIn put;
    // Where the disk put in goes back to, and how it is taken there: set
    // when its file may be written, so that its own saves reach it before
    // the record follows.
    std::optional<RestFile> file;
    Export take;
  };
  Arrival arrivals[2];
  std::atomic<bool> arrived{false};
  // With the machine held, after a chunk: puts the waiting disk in once the
  // drive is free, the disk taken out whole and its copy handed to the
  // writer; a disk taken out that needs a question waits for the interface.
  void swapArrival(host::MachineHost& host, int drive);
  // Lets the machine's thread put the drive's waiting disk in, as the record
  // now stands; or not, when a question may have to come first.
  void armArrival(int drive);
  // Takes the waiting disk back from the machine's thread: true when it had
  // put it in already (settleArrivals takes that in).
  bool claimArrival(int drive);
  void finishArrival(int drive, const Arrival& arrival);
  // Once the record follows a disk the machine's thread put in: what the
  // writer wrote and the machine caught of it become the record's.
  void followArrival(int drive);
  // Before a drive takes the file of this identity: a disk of that file
  // waiting for another drive goes in only by the interface, which refuses
  // it while this one holds the file.
  void yieldFile(const FileStamp& identity);
  void replaceNow(int drive, std::function<void()> insert);
  // Leaves `insert` waiting for the drive to stop, in place of whatever
  // waited; asks at once if due.
  void wait(int drive, std::function<void()> insert, std::string incoming, Handover kind,
            std::shared_ptr<const Incoming> arrival = nullptr);
  // Runs what waited for the drive, now that it may.
  void runWaiting(int drive);
  // The drive's disk comes out now, first asking when that would lose its
  // changes; or the other program's version of its file goes in.
  void ejectNow(int drive);
  void reloadNow(int drive);
  // Raises the question about the disk waiting for the drive once it has
  // waited long enough and no other question about a drive in use is up.
  void askIfDue(int drive);
  // A question about the other drive's changed disk, raised while one was up.
  struct LaterPrompt {
    int drive = 0;
    int generation = 0;
    std::function<void()> insert;
  };
  std::optional<LaterPrompt> laterPrompt;
  // Once a question about a changed disk is answered: the one waiting after
  // it comes up, if its disk is still there and still unsaved.
  void askLater();
  // The stamp of the file the insertion now running was read from.
  std::optional<std::pair<std::string, FileStamp>> readStamp;
  void insertRead(int drive, const std::string& name, const std::vector<uint8_t>& bytes, bool remember,
                  const std::string& path, std::optional<FileStamp> stamp);
  // A disk not put back at the start since its file had gone, and what the
  // user was told.
  struct Gone {
    std::string name;
    std::string path;
    std::string told;
    bool locked = false;
  };
  std::optional<Gone> goneAtStart[2];
  // Takes back a message not yet shown that no longer holds.
  void withdrawError(const std::string& text);
};

}  // namespace k7m::native
