#pragma once

#include <string>
#include <vector>

namespace k7m::native {

// The folder of the files the program reads at run time (the CRT shader, the
// disk library, the ProDOS system disk, the help), found from the folder that
// holds the program: "resources" beside it in the build tree, else the data
// folder it was installed with ("../share/tessan" from "bin"). When neither
// holds the shader, the build tree's place, so that what is missing is named
// where a developer looks for it.
std::string resourceFolderFor(const std::string& programFolder);

// The files of a resource folder that are not there, by their names within it.
std::vector<std::string> missingResources(const std::string& folder);

}  // namespace k7m::native
