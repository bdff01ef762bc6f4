#pragma once

#include <deque>
#include <functional>
#include <string>

#include "app/controller/settings.h"

namespace k7m::native {

// The program's sections of Dear ImGui's settings file. Each registration
// adds one handler to the current Dear ImGui context; this object keeps what
// the handlers refer to and must outlive the context's use of them.
class SettingsHandlers {
 public:
  // The main section "[Tessan][Settings]". autosave answers the save-state
  // panel's switch at the time of writing (false when there is no panel);
  // noSlotClock is the slot layout's flag.
  void addMainSection(Settings& settings, bool& noSlotClock, std::function<bool()> autosave);

  // A tool window's "[type][State]" section: each of its lines goes to
  // readSetting, and writeSettings appends the window's complete lines.
  void addStateSection(const char* typeName, std::function<void(const char* line)> readSetting,
                       std::function<void(std::string& out)> writeSettings);

  // A section per machine profile: open returns the entry that takes the
  // section's lines (null skips the section), write appends every section,
  // and finish, when given, runs once after the whole file was read.
  void addProfileSections(const char* typeName, std::function<void*(const char* name)> open,
                          std::function<void(void* entry, const char* line)> readLine,
                          std::function<void(std::string& out, const char* typeName)> write,
                          std::function<void()> finish = {});

  struct Record {
    std::string typeName;
    Settings* settings = nullptr;
    bool* noSlotClock = nullptr;
    std::function<bool()> autosave;
    std::function<void(const char*)> readSetting;
    std::function<void(std::string&)> writeSettings;
    std::function<void*(const char*)> open;
    std::function<void(void*, const char*)> readLine;
    std::function<void(std::string&, const char*)> write;
    std::function<void()> finish;
  };

 private:
  void registerRecord(Record& record);
  std::deque<Record> records;  // stable addresses for the handlers' user data
};

}  // namespace k7m::native
