#pragma once

#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>

#include "app/develop/build_runner.h"
#include "app/develop/compiler_messages.h"
#include "app/develop/program_image.h"
#include "app/develop/project.h"

namespace k7m::native {

class Emulation;
struct Platform;

// The whole file as text; empty when it cannot be read.
std::string readText(const std::string& path);

// The controller behind the Build window and the Develop menu: the open
// project, its build in the background, the messages of the last build and
// starting the program in the machine. Used on the user-interface thread.
class Develop {
 public:
  struct Hooks {
    // Asks the user before switching to the model with this key, as the
    // model menu does, and tells `answered` whether the machine switched;
    // nothing when the user kept the running machine.
    std::function<void(const std::string& profileKey, std::function<void(std::optional<bool> switched)> answered)>
        switchMachine;
    std::function<std::string()> currentMachine;
    // The build's symbols, for the program it made.
    std::function<int(const std::string& dbgText, const dev::Program& program)> importSymbols;
    std::function<bool()> hasSmartPort;
    // Put a boot volume into the SmartPort's first device or drive 1, and
    // run `inserted` once it is in: at once, or after the user has answered
    // the question about a changed disk it replaces; never when it stays out.
    // The answer is why the drive refused it; empty when it went in or waits
    // for the user.
    std::function<std::string(const std::string& path, std::function<void()> inserted)> insertSmartPort;
    std::function<std::string(const std::string& path, std::function<void()> inserted)> insertDrive1;
    // Before the boot volume is written afresh: the drive that holds its last
    // version lets it go.
    std::function<void(const std::string& path)> releaseVolume;
    // Called with the machine held as the program goes into it: what goes
    // with the program (the names its autosave keeps) goes in the same hold.
    std::function<void()> programIn;
  };

  // Stopped: the machine stopped at a breakpoint before the program ran.
  enum Status : int32_t { Idle = 0, Building = 1, Running = 2, Failed = 3, Stopped = 4 };

  struct LastRun {
    uint64_t size = 0;
    uint16_t load = 0;
    uint16_t entry = 0;
    bool fromDisk = false;
    bool onSmartPort = false;
    int32_t symbolCount = -1;
    double time = 0.0;
  };

  using FileTime = std::filesystem::file_time_type;

  Develop(Emulation& emulation, Platform& platform, Hooks hooks);
  ~Develop();
  Develop(const Develop&) = delete;
  Develop& operator=(const Develop&) = delete;

  void report(const std::string& text, bool isError);
  void buildAndRun();
  // Ends the build in flight, with everything it started.
  void stopBuild();
  bool building() const { return buildTask.valid(); }
  void update(double now);

  void openProject(const std::string& path);
  void closeProject();
  void chooseProject();
  void run();
  void runAgain();
  // The rest of `run()`, on the machine the project names.
  void start(const dev::Program& program, const std::string& debugText);
  void startFromMemory(const dev::Program& program);
  // A saved state put back the build it was saved with, an earlier one than
  // the project's last: the program runs, though not the bytes started last.
  void earlierBuildLoaded(const std::string& label, bool built);
  void startFromDisk(const dev::Program& program);

  static std::optional<FileTime> modified(const std::string& path);
  // The boot volume a run from disk makes in the project's folder, and
  // whether a file is one, of this project or another: the runner's own,
  // made afresh for every run.
  static std::string bootVolumePath(const std::string& projectFolder, bool smartPort);
  static bool isBootVolume(const std::string& path);

  // An issue card's click: the file opens at the issue's line in the user's
  // editor, or the status line says why it did not.
  void openIssue(const dev::Issue& issue);

  // The Build window.
  void draw(bool* open);
  // Its main button's label, with the key that works now.
  std::string buildButtonLabel() const;
  // The status pill's text: what the program does in the machine now.
  std::string pillText() const;

  bool watch = false;
  Emulation& emulation;
  Platform& platform;
  Hooks hooks;
  std::string projectPath;
  std::optional<dev::Project> project;
  std::future<BuildResult> buildTask;
  double buildStarted = 0.0;
  std::string output;
  std::vector<dev::Issue> issues;
  std::string message;
  bool messageIsError = false;
  int32_t status = Idle;
  std::optional<LastRun> lastRun;
  double buildSeconds = -1.0;
  bool showRequest = false;
  std::optional<FileTime> seenStamp;
  std::optional<FileTime> pendingStamp;
  double pendingSince = -1.0;
  double lastPoll = 0.0;
  std::optional<dev::Program> pendingStart;
  // Counts runs and project changes: an answer to the switch question that
  // a later run or another project overtook starts nothing.
  uint64_t runsAsked = 0;
  double startAt = 0.0;
  double now = 0.0;
  // Where the built-in ProDOS system disk is looked for; the platform's
  // resource folder unless a test says otherwise.
  std::string systemDiskPath;
  // The first bytes of the program started last and where they go: the
  // program is in memory once they stand there.
  std::vector<uint8_t> startedHead;
  uint16_t startedLoad = 0;
  // The model the program was started on, and whether the machine stands
  // paused, as the last update saw it.
  std::string startedOn;
  bool machinePaused = false;

 private:
  void collectBuild();
  void watchOutput();
  // A stop while the program is said to run, where the program has not yet
  // been entered (still loading, or in the code that calls it), is told.
  void noticeEarlyStop();
  // A program said to run on a machine since switched to another model runs
  // no more.
  void noticeSwitch();
  // Running, on the model the machine is now.
  void running();

  void drawEmpty();
  void drawHeader(float width);
  void drawActions(float width);
  void drawSummary(float width);
  void drawIssues(float width);
  void drawOutput();

  std::shared_ptr<BuildRunner> runner;
};

// Draws a rounded label at `position` and returns its width.
float chip(ImDrawList* drawList, ImVec2 position, const char* text, ImU32 colour);

}  // namespace k7m::native
