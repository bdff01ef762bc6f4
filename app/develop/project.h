#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/machine_profile.h"

namespace k7m::native::dev {

enum class StartMode : int32_t { Auto = 0, Memory = 1, Disk = 2 };

// A parsed ".tessan" file: how the program is built, what the build makes
// and how the program starts.
struct Project {
  std::string path;
  std::string folder;
  std::string title;
  std::string build;
  std::string output;
  std::string symbols;
  std::string machine;
  StartMode start = StartMode::Auto;
  std::optional<uint16_t> load;
  std::optional<uint16_t> entry;
  std::string disk;
  std::string fileName;
};

// The project file is one flat JSON object whose values are strings (bare
// numbers and words are read as their text). On failure the result is empty
// and `error` holds the reason; on success `error` is left alone.
std::optional<Project> parseProject(const std::string& text, const std::string& projectPath, std::string& error);

// The model a project's "machine" names: its key ("apple2e"), its name as
// the program shows it ("Apple IIe Enhanced") or its short name ("IIe"), in
// any case; null when no model answers to it.
const MachineProfile* projectMachine(const std::string& name);

// The values "machine" takes, for the message that refuses another.
std::string projectMachineNames();

// "$2000", "0x2000" and "8192" are all $2000; nothing above $FFFF.
std::optional<uint16_t> parseAddress(const std::string& text);

// A ProDOS file name of 1 to 15 characters made from any text.
std::string prodosName(const std::string& text);

// `path` made absolute against `folder` and normalised without looking at
// the file system; an empty path stays empty.
std::string absolute(const std::string& folder, const std::string& path);

}  // namespace k7m::native::dev
