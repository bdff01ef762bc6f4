#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/machine_profile.h"

namespace k7m::native {

// The transient notice over the screen and the modal questions the frame
// opens: each question is asked by setting its flag.
struct Dialogs {
  std::string noticeText;
  bool noticeIsError = false;
  // Dear ImGui time until which the notice shows.
  double noticeUntil = 0.0;

  // The user chose to quit anyway; the shell ends the program after the frame.
  bool quitRequested = false;
  // mayQuit answers true from now on.
  bool quitApproved = false;
  bool quitQuestion = false;
  // The quit question is up, or waits to come up.
  bool quitAsking = false;
  std::vector<std::string> quitUnsaved;
  // Of those, the disks a resumed session holds back from their files.
  std::vector<std::string> quitHeldBack;
  // What the quit could not write, named in the quit question.
  std::vector<std::string> quitFailures;
  // The disks the machine was still writing to, each with what its file
  // holds and lacks.
  std::vector<std::string> quitWriting;
  // The disks still waiting for their drives, which quitting leaves out.
  std::vector<std::string> quitWaiting;

  // The settings file's last write failed (or it could not be read).
  bool settingsUnsaved = false;
  std::string settingsErrorText;
  bool settingsErrorPending = false;

  MachineId switchTarget = MachineId::AppleIIe;
  bool switchQuestion = false;
  std::vector<std::string> switchUnsaved;
  // Who asked for the switch, told the answer; empty for the model menu.
  std::function<void(std::optional<bool> switched)> switchAnswered;

  bool batteryResetQuestion = false;

  int memoryTargetKB = 0;
  bool memoryQuestion = false;

  // What the user named at start (or a later start handed over) that
  // nothing could open, each in a line; told until dismissed.
  std::vector<std::string> openRefusals;
  bool openRefusalsPending = false;

  // The About box is open.
  bool about = false;
};

}  // namespace k7m::native
