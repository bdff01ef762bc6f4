/*
 * Takes a project from its file through build and start to a running program, and tracks what
 * happens to it afterwards. The build runs on its own thread; update, called with the current
 * time, collects its result, carries out a delayed start, notices machine switches and early
 * breakpoints, and polls the output file. A successful build, a repeated run and a changed output
 * lead to run, which reads the program and hands it to start, and that picks memory or a ProDOS
 * boot volume. These steps share status, message and now, while runsAsked exposes a stale answer
 * about switching machines.
 */
#include "app/develop/develop.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <system_error>

#include "app/develop/boot_volume.h"
#include "app/platform/file_helpers.h"
#include "app/platform/platform.h"
#include "core/machine_debug.h"
#include "core/machine_profile.h"
#include "host/emulation.h"
#include "host/machine_host.h"

namespace k7m::native {

// An unreadable file and an empty one both give an empty string, so callers cannot tell them
// apart; openProject reports either as unreadable.
std::string readText(const std::string& path) {
  // The project is opened at the start from the settings: a pipe named there
  // must not hold the start up.
  const auto bytes = readFile(path);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

Develop::Develop(Emulation& e, Platform& p, Hooks h) : emulation(e), platform(p), hooks(std::move(h)) {}

Develop::~Develop() {
  // Quitting ends the build rather than waiting for it.
  if (buildTask.valid()) {
    if (runner) runner->stop();
    buildTask.wait();
  }
}

std::optional<Develop::FileTime> Develop::modified(const std::string& path) {
  std::error_code failure;
  const FileTime time = std::filesystem::last_write_time(path, failure);
  if (failure) return std::nullopt;
  return time;
}

// An error also sets status to Failed, while other messages leave status alone, so callers set
// their own status next to those. Empty text clears the message.
void Develop::report(const std::string& text, bool isError) {
  message = text;
  messageIsError = isError;
  if (isError) {
    status = Failed;
    showRequest = true;
  }
}

void Develop::buildAndRun() {
  // The future stays valid until collectBuild takes its result, so a build that has ended but is
  // not yet collected still blocks a new one.
  if (!project || buildTask.valid()) return;
  if (project->build.empty()) {
    run();
    return;
  }
  issues.clear();
  output.clear();
  message = "Building…";
  messageIsError = false;
  status = Building;
  buildStarted = now;
  // The export puts these folders ahead of the PATH the shell has by then. The && ties the build's
  // first command to the cd, so it does not run in some other folder when the project's cannot be
  // entered.
  const std::string inner = "export PATH=\"/opt/homebrew/bin:/usr/local/bin:$PATH\"; cd " +
                            shellQuoted(project->folder) + " && " + project->build;
  const std::string shell = loginShell();
  runner = std::make_shared<BuildRunner>();
  // The task holds its own share of the runner and copies of both strings and does not touch this
  // object, so the members stay with the calling thread.
  buildTask = std::async(std::launch::async, [runner = runner, shell, inner] { return runner->run(shell, inner); });
}

void Develop::stopBuild() {
  if (buildTask.valid() && runner) runner->stop();
}

void Develop::collectBuild() {
  if (!buildTask.valid()) return;
  if (buildTask.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
  BuildResult result = buildTask.get();
  runner.reset();
  output = std::move(result.output);
  buildSeconds = now - buildStarted;
  // The project may have been closed during the build; there is then no folder to resolve names
  // against, and run below returns at once.
  issues = project ? dev::parseIssues(output, project->folder) : std::vector<dev::Issue>{};
  if (result.stopped) {
    status = Idle;
    report("The build was stopped.", false);
    return;
  }
  if (result.status != 0) {
    int errors = 0;
    for (const dev::Issue& issue : issues) errors += issue.warning ? 0 : 1;
    if (errors > 0) {
      report("The build failed with " + std::to_string(errors) + (errors == 1 ? " error." : " errors."), true);
    } else {
      report("The build failed (exit status " + std::to_string(result.status) + ").", true);
    }
    return;
  }
  run();
}

void Develop::update(double time) {
  now = time;
  collectBuild();
  if (pendingStart && now >= startAt) {
    dev::Program program = std::move(*pendingStart);
    pendingStart.reset();
    startFromMemory(program);
  }
  // The switch is checked first: it sets status to Idle, and noticeEarlyStop then clears the pause
  // flag instead of judging the new machine by the old program's bytes.
  noticeSwitch();
  noticeEarlyStop();
  watchOutput();
}

void Develop::running() {
  status = Running;
  startedOn = hooks.currentMachine ? hooks.currentMachine() : std::string();
}

void Develop::noticeSwitch() {
  if ((status != Running && status != Stopped) || !hooks.currentMachine) return;
  const std::string key = hooks.currentMachine();
  if (key == startedOn) return;
  status = Idle;
  machinePaused = false;
  const MachineProfile* model = dev::projectMachine(key);
  report((project ? project->title : std::string("The program")) + " no longer runs: the machine is now the " +
             (model != nullptr ? std::string(model->displayName) : key) + ".",
         false);
}

void Develop::noticeEarlyStop() {
  if (status != Running && status != Stopped) {
    machinePaused = false;
    return;
  }
  // With no remembered bytes, as after earlierBuildLoaded, there is nothing to compare, so just
  // the pause is tracked.
  if (startedHead.empty()) {
    machinePaused = emulation.withMachine([](host::MachineHost& host) { return host.hasMachine() && host.isPaused(); });
    return;
  }
  struct Seen {
    bool paused = false;
    bool early = false;
    uint32_t pc = 0;
  };
  const Seen seen = emulation.withMachine([this](host::MachineHost& host) {
    Seen out;
    const MachineDebug* debug = host.hasMachine() ? host.debug() : nullptr;
    if (debug == nullptr) return out;
    out.paused = host.isPaused();
    // A pause with none of these hits is not an early stop.
    if (!out.paused || !(debug->breakpointHit || debug->watchHit || debug->stackHit || debug->beamHit ||
                         debug->switchHit))
      return out;
    out.pc = host.cpuState().pc;
    bool loaded = true;
    // Up to 16 first bytes are compared with memory, and one difference means that the program is
    // not there. The cast wraps addresses at 64 KB: load $FFF8 plus 8 reads $0000.
    for (size_t i = 0; i < startedHead.size() && loaded; ++i)
      loaded = host.peek(uint16_t(startedLoad + i)) == startedHead[i];
    // The call into the program that a start from memory puts before it.
    const bool launching = out.pc == 0x02F8;
    out.early = !loaded || launching;
    return out;
  });
  machinePaused = seen.paused;
  // A stop already reported ends once the machine is seen unpaused; status goes back to Running,
  // so that a further early stop can be reported.
  if (status == Stopped) {
    if (seen.paused) return;
    status = Running;
    report("Running " + (project ? project->title : std::string("the program")) + ".", false);
    return;
  }
  if (!seen.early) return;
  char text[96];
  // A program counter above 16 bits is shown as bank and address: 0x012345 becomes 01/2345.
  if (seen.pc > 0xFFFF) {
    std::snprintf(text, sizeof text, "Stopped at a breakpoint at %02X/%04X before the program started.",
                  unsigned(seen.pc >> 16), unsigned(seen.pc & 0xFFFF));
  } else {
    std::snprintf(text, sizeof text, "Stopped at a breakpoint at %04X before the program started.", unsigned(seen.pc));
  }
  status = Stopped;
  report(text, false);
}

// A new timestamp must hold from one poll to the next before the output is run, so a file still
// being written is less likely to be taken half done. A change seen at 10.0 s and found the same
// at 10.4 s runs then; a different stamp at 10.4 s restarts the wait. Nothing is polled during a
// build, and run records the stamp, so that the same output is not run again.
void Develop::watchOutput() {
  if (!watch || !project || buildTask.valid() || now - lastPoll < 0.4) return;
  lastPoll = now;
  const std::optional<FileTime> stamp = modified(project->output);
  if (!stamp || stamp == seenStamp) {
    pendingStamp.reset();
    return;
  }
  if (pendingStamp == stamp) {
    if (now - pendingSince >= 0.4) {
      pendingStamp.reset();
      issues.clear();
      output.clear();
      run();
    }
    return;
  }
  pendingStamp = stamp;
  pendingSince = now;
}

void Develop::openProject(const std::string& given) {
  // A relative path (a bare name on the command line) means the current
  // folder, now: it is kept whole so that the output, the symbols and the
  // next start all find it.
  const std::string path = wholePath(given);
  projectPath = path;
  // An answer still awaited about switching machines belongs to the former project; the new count
  // makes run's callback drop it.
  ++runsAsked;
  project.reset();
  issues.clear();
  output.clear();
  seenStamp.reset();
  pendingStamp.reset();
  const std::string text = readText(path);
  if (text.empty()) {
    report("Could not read " + path + ".", true);
    return;
  }
  std::string error;
  project = dev::parseProject(text, path, error);
  if (!project) {
    // Named with its file: a project opened at the start or from the
    // settings is not in sight when this is read.
    if (!error.empty()) error[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(error[0])));
    report("Could not read " + path + ": " + error, true);
    return;
  }
  // The output as it is now counts as seen, so Watch waits for a later change instead of running
  // an old build on opening.
  seenStamp = modified(project->output);
  lastRun.reset();
  status = Idle;
  report("", false);
}

void Develop::openIssue(const dev::Issue& issue) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(issue.file, error)) {
    report("There is no file at " + issue.file + " to open.", true);
    return;
  }
  std::string tried;
  if (platform.openAtLine) {
    const std::optional<std::string> failed = platform.openAtLine(issue.file, issue.line);
    if (!failed) return;
    if (!failed->empty()) tried = ": " + *failed;
  } else if (platform.openPath) {
    platform.openPath(issue.file);
    return;
  }
  report("No editor could be opened for " + issue.file + " (line " + std::to_string(issue.line) + ")" + tried + ".",
         true);
}

void Develop::closeProject() {
  ++runsAsked;
  project.reset();
  lastRun.reset();
  projectPath.clear();
  issues.clear();
  output.clear();
  status = Idle;
  report("", false);
}

void Develop::chooseProject() {
  if (!platform.openPanel) return;
  platform.openPanel("Open a Tessan project", {"tessan"}, [this](const std::string& path) {
    if (!path.empty()) openProject(path);
  });
}

void Develop::runAgain() {
  if (project && !buildTask.valid()) run();
}

void Develop::run() {
  if (!project) return;
  const std::optional<std::vector<uint8_t>> bytes = readFile(project->output);
  // The output is seen as it is now even when it cannot be run, so that
  // Watch reports an unchanged broken output once rather than on every look.
  seenStamp = modified(project->output);
  if (!bytes || bytes->empty()) {
    report("There is nothing at " + project->output + " to run. Has it been built?", true);
    return;
  }
  const std::string debugText = project->symbols.empty() ? std::string() : readText(project->symbols);
  std::string error;
  std::optional<dev::Program> program = dev::readProgram(*bytes, *project, debugText, error);
  if (!program) {
    report(error, true);
    return;
  }
  // Numbers this run: the callback below may come much later, and goes on only if no newer run,
  // opening or closing has raised the count meanwhile.
  const uint64_t asked = ++runsAsked;
  if (!project->machine.empty() && hooks.currentMachine) {
    const MachineProfile* wanted = dev::projectMachine(project->machine);
    if (wanted == nullptr) {
      report("The project names a machine Tessan does not have: \"" + project->machine + "\". \"machine\" is one of " +
                 dev::projectMachineNames() + ".",
             true);
      return;
    }
    if (hooks.currentMachine() != wanted->key) {
      const std::string couldNot = std::string("Could not switch to the ") + wanted->displayName + ".";
      if (!hooks.switchMachine) {
        report(couldNot, true);
        return;
      }
      const std::string kept = "Not started: " + project->title + " runs on the " + wanted->displayName + ".";
      // Idle keeps noticeSwitch from announcing the switch as the end of the earlier run.
      status = Idle;
      report(project->title + " runs on the " + wanted->displayName + ": switch to it?", false);
      // The callback owns copies of the program and the symbol text, since the locals are gone if
      // the answer comes later. No value leaves the program unstarted, false means that the switch
      // failed, and true starts it.
      hooks.switchMachine(wanted->key, [this, asked, couldNot, kept, program = *program,
                                        debugText](std::optional<bool> switched) {
        if (asked != runsAsked || !project) return;
        if (!switched)
          report(kept, false);
        else if (!*switched)
          report(couldNot, true);
        else
          start(program, debugText);
      });
      return;
    }
  }
  start(*program, debugText);
}

void Develop::start(const dev::Program& program, const std::string& debugText) {
  const int32_t symbols = (!debugText.empty() && hooks.importSymbols) ? hooks.importSymbols(debugText, program) : -1;
  // Auto goes by the file: a program that came as AppleSingle starts from disk, others from
  // memory.
  const bool fromDisk = project->start == dev::StartMode::Disk ||
                        (project->start == dev::StartMode::Auto && program.fromAppleSingle);
  const bool onSmartPort = fromDisk && hooks.hasSmartPort && hooks.hasSmartPort();
  lastRun = LastRun{program.bytes.size(), program.load, program.entry, fromDisk, onSmartPort, symbols, now};
  startedLoad = program.load;
  startedHead.assign(program.bytes.begin(), program.bytes.begin() + std::ptrdiff_t(std::min<size_t>(program.bytes.size(), 16)));
  if (fromDisk) {
    startFromDisk(program);
  } else if (emulation.powered.load()) {
    startFromMemory(program);
  } else {
    emulation.setPowered(true);
    // A machine just powered on gets time to come up before the program is put into its memory: 3
    // seconds on the apple2gs, half a second elsewhere. update does the start once now reaches
    // startAt.
    const bool iigs = hooks.currentMachine && hooks.currentMachine() == "apple2gs";
    startAt = now + (iigs ? 3.0 : 0.5);
    pendingStart = program;
    report("Starting the machine…", false);
  }
}

void Develop::earlierBuildLoaded(const std::string& label, bool built) {
  if (!project || buildTask.valid()) return;
  // The bytes started last are not what memory holds: no stop is taken for
  // one before the program started by them.
  startedHead.clear();
  pendingStart.reset();
  if (!built) {
    // Nothing tells that the state holds a build of the project at all.
    status = Idle;
    machinePaused = false;
    report("The machine runs " + label + ", saved with no build's names: Build and Run runs " + project->title + ".",
           false);
    return;
  }
  running();
  report("Running an earlier build of " + project->title + ", from " + label + ": Build and Run runs the latest.",
         false);
}

void Develop::startFromMemory(const dev::Program& program) {
  const bool started = emulation.withMachine([this, &program](host::MachineHost& host) {
    // A refused program returns before programIn, and the result goes out through withMachine to
    // choose the message.
    if (!host.startProgram(program.bytes.data(), program.bytes.size(), program.load, program.entry)) return false;
    if (hooks.programIn) hooks.programIn();
    return true;
  });
  const std::string title = project ? project->title : std::string("The program");
  char text[224];
  if (started) {
    std::snprintf(text, sizeof text, "Running %s: %zu bytes at $%04X, from $%04X.", title.c_str(),
                  program.bytes.size(), program.load, program.entry);
    report(text, false);
    running();
  } else {
    std::snprintf(text, sizeof text,
                  "%s loads over $%04X-$%04X, where Tessan puts the code that calls it: load it elsewhere, or start "
                  "it from disk.",
                  title.c_str(), 0x02F8, 0x02FD);
    report(text, true);
  }
}

namespace {
constexpr const char* BOOT_FOLDER = ".tessan";
constexpr const char* BOOT_VOLUME_SMARTPORT = "boot-hd.po";
constexpr const char* BOOT_VOLUME_DRIVE = "boot.po";
}  // namespace

std::string Develop::bootVolumePath(const std::string& projectFolder, bool smartPort) {
  return projectFolder + "/" + BOOT_FOLDER + "/" + (smartPort ? BOOT_VOLUME_SMARTPORT : BOOT_VOLUME_DRIVE);
}

// Goes by the last folder and the file name alone, so the boot volume of any project matches and
// the file need not exist.
bool Develop::isBootVolume(const std::string& path) {
  const std::filesystem::path file(path);
  const std::string name = file.filename().string();
  return file.parent_path().filename() == BOOT_FOLDER && (name == BOOT_VOLUME_SMARTPORT || name == BOOT_VOLUME_DRIVE);
}

void Develop::startFromDisk(const dev::Program& program) {
  if (!project) return;
  const std::string systemPath =
      !project->disk.empty() ? project->disk
                             : (!systemDiskPath.empty() ? systemDiskPath : platform.resourcePath + "/disks/ProDOS 2.4.3.po");
  const std::optional<std::vector<uint8_t>> systemDisk = readFile(systemPath);
  if (!systemDisk) {
    report("Could not read the ProDOS system disk " + systemPath + ".", true);
    return;
  }
  const bool smartPort = hooks.hasSmartPort && hooks.hasSmartPort();
  std::string error;
  const std::optional<std::vector<uint8_t>> volume =
      dev::makeBootVolume(*systemDisk, program, project->fileName, smartPort ? 1600 : 280, error);
  if (!volume) {
    report(error, true);
    return;
  }
  const std::string path = bootVolumePath(project->folder, smartPort);
  std::error_code ignored;
  // A failure here is not reported on its own: writing the volume then fails and gives the
  // message.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
  // The last run's volume, of this project or another, may be in the drive
  // still, or back there since the last start: it goes before the new one
  // takes its place.
  if (hooks.releaseVolume) hooks.releaseVolume(path);
  if (!writeFile(path, volume->data(), volume->size())) {
    report("Could not write the boot volume to " + path + ".", true);
    return;
  }
  // The machine starts only once the volume is in: the disk it replaces may
  // first need the user's answer, and must not boot meanwhile.
  auto start = [this, smartPort, fileName = project->fileName] {
    if (!emulation.powered.load()) emulation.setPowered(true);
    emulation.withMachine([this](host::MachineHost& host) {
      host.setPaused(false);
      host.reset();
      if (hooks.programIn) hooks.programIn();
      return 0;
    });
    report("Starting " + fileName + " from ProDOS, on " + (smartPort ? "the SmartPort" : "drive 1") + ".", false);
    running();
  };
  const auto& insert = smartPort ? hooks.insertSmartPort : hooks.insertDrive1;
  if (!insert) {
    start();
    return;
  }
  // Neither the build nor the last run is what the window shows meanwhile.
  const std::string drive = smartPort ? "SmartPort device 1" : "drive 1";
  // Set before insert, which may call start before it returns: running then sets Running, and
  // setting Idle afterwards would undo it.
  status = Idle;
  report("Waiting for " + drive + " to take the boot volume.", false);
  const std::string refused = insert(path, std::move(start));
  if (!refused.empty()) report("The boot volume did not go into " + drive + ": " + refused, true);
}

}  // namespace k7m::native
