/*
 * Connects the program's settings sections to Dear ImGui's settings file. Registering a section
 * fills a Record and gives ImGui a handler whose UserData points to it; the same four callbacks
 * serve every handler and tell the kinds of section apart by which Record members are set. On
 * load, the opened section yields an entry pointer that comes back with each of its lines, and on
 * save the section's text is appended to ImGui's buffer. Sections have to be registered before
 * ImGui loads the file, because it skips those whose type has no handler.
 */
#include "app/controller/settings_handlers.h"

#include <cstring>

#include <imgui.h>
#include <imgui_internal.h>

namespace k7m::native {

namespace {

using Record = SettingsHandlers::Record;

Record& recordOf(ImGuiSettingsHandler* handler) { return *static_cast<Record*>(handler->UserData); }

// A non-null marker for sections whose lines all go to one place.
void* acceptedSection(Record& record) { return &record; }

// The result returns to readLine as entry, and null makes ImGui drop the section's lines. An open
// function sees every name; otherwise one name passes, so "[Tessan][State]" is refused while
// "[Tessan][Settings]" is taken.
void* openSection(ImGuiContext*, ImGuiSettingsHandler* handler, const char* name) {
  Record& record = recordOf(handler);
  if (record.open) return record.open(name);
  const char* accepted = record.settings != nullptr ? "Settings" : "State";
  return std::strcmp(name, accepted) == 0 ? acceptedSection(record) : nullptr;
}

void readLine(ImGuiContext*, ImGuiSettingsHandler* handler, void* entry, const char* line) {
  Record& record = recordOf(handler);
  if (record.settings != nullptr) {
    readSettingLine(*record.settings, *record.noSlotClock, line);
  } else if (record.readSetting) {
    record.readSetting(line);
  } else if (record.readLine) {
    record.readLine(entry, line);
  }
}

void applyAll(ImGuiContext*, ImGuiSettingsHandler* handler) {
  Record& record = recordOf(handler);
  // Only profile sections can have a finish function, and calling an empty std::function would
  // throw.
  if (record.finish) record.finish();
}

void writeAll(ImGuiContext*, ImGuiSettingsHandler* handler, ImGuiTextBuffer* buffer) {
  Record& record = recordOf(handler);
  std::string out;
  if (record.settings != nullptr) {
    writeSettingsSection(*record.settings, record.typeName.c_str(), record.autosave ? record.autosave() : false,
                         *record.noSlotClock, out);
  } else if (record.writeSettings) {
    std::string text;
    record.writeSettings(text);
    writeStateSection(record.typeName.c_str(), text, out);
  } else if (record.write) {
    record.write(out, record.typeName.c_str());
  }
  // All handlers write into this one buffer, so the text is added behind what others wrote.
  buffer->append(out.data(), out.data() + out.size());
}

}  // namespace

// ImGui copies the handler, so a local one will do, but the copy still points to the record and
// its typeName characters. The type name must therefore be set before this call and stay unchanged
// afterwards.
void SettingsHandlers::registerRecord(Record& record) {
  ImGuiSettingsHandler handler;
  handler.TypeName = record.typeName.c_str();
  handler.TypeHash = ImHashStr(record.typeName.c_str());
  handler.ReadOpenFn = openSection;
  handler.ReadLineFn = readLine;
  handler.ApplyAllFn = applyAll;
  handler.WriteAllFn = writeAll;
  handler.UserData = &record;
  ImGui::AddSettingsHandler(&handler);
}

void SettingsHandlers::addMainSection(Settings& settings, bool& noSlotClock, std::function<bool()> autosave) {
  Record& record = records.emplace_back();
  record.typeName = "Tessan";
  record.settings = &settings;
  record.noSlotClock = &noSlotClock;
  record.autosave = std::move(autosave);
  registerRecord(record);
}

void SettingsHandlers::addStateSection(const char* typeName, std::function<void(const char*)> readSetting,
                                       std::function<void(std::string&)> writeSettings) {
  Record& record = records.emplace_back();
  record.typeName = typeName;
  record.readSetting = std::move(readSetting);
  record.writeSettings = std::move(writeSettings);
  registerRecord(record);
}

void SettingsHandlers::addProfileSections(const char* typeName, std::function<void*(const char*)> open,
                                          std::function<void(void*, const char*)> readLine,
                                          std::function<void(std::string&, const char*)> write,
                                          std::function<void()> finish) {
  Record& record = records.emplace_back();
  record.typeName = typeName;
  record.open = std::move(open);
  record.readLine = std::move(readLine);
  record.write = std::move(write);
  record.finish = std::move(finish);
  registerRecord(record);
}

}  // namespace k7m::native
