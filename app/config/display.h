#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/config/display_presets.h"
#include "app/config/display_profiles.h"
#include "app/config/display_settings.h"
#include "app/screen/screen_renderer.h"
#include "app/ui/window_frame.h"

namespace k7m {
class Video;
struct MachineProfile;
}  // namespace k7m

namespace k7m::native {

// Owns the display settings of the running program: one state per machine
// model, the user's saved profiles and their file, the "TessanDisplay"
// sections of the settings file, and the Display Settings window. Used on
// the user-interface thread only.
class Display {
 public:
  explicit Display(std::string profilesPath);

  // The current model's state, made on first use.
  DisplayState& current();
  const DisplayState& current() const;

  void setMachine(const MachineProfile& profile);
  bool takeMachineChange();

  // With the machine lock held: hands the colour decoding and the monochrome
  // choice to the machine's video.
  template <class Host>
  void applyToMachine(Host& host) const {
    applyToVideo(host.video());
  }
  void applyToVideo(Video* video) const;

  // beamX and beamY are fractions of the frame, -1 when no beam is marked.
  void applyToRenderer(ScreenRenderer& renderer, float beamX, float beamY) const;

  // After the user changed the setting `key` of the current state.
  void changed(const std::string& key);
  void flashStatus(const std::string& text);

  void loadProfiles();
  bool saveProfiles();

  // The settings-file section callbacks.
  DisplayState* openSection(const char* name);
  void readLine(DisplayState* state, const char* line);
  void finishLoading();
  void writeAll(std::string& out, const char* typeName) const;

  // What the window's controls do.
  void chooseTile(const std::string& id);
  void resetToDefaults();
  bool canSaveProfile() const;
  void saveProfile();
  void beginSaveAs();
  // Save or Enter in the naming stage; true when the pop-up may close.
  bool confirmSaveAs();
  void confirmReplace();
  void deleteSelectedProfile();
  // The notice while it lasts, else empty.
  std::string visibleStatus() const;

  void drawWindow(bool* open);

  std::string profilesPath;
  std::vector<DisplayProfile> profiles;
  mutable std::map<std::string, DisplayState> states;
  std::map<std::string, int> sectionsToWrite;
  std::string machineKey = "apple2e";
  const MachineProfile* machine = nullptr;
  bool machineChanged = false;
  mutable float lastBurnIn = 0.0f;

  // The window's state.
  bool openSaveAs = false;
  bool openDelete = false;
  char nameBuffer[64] = {};
  std::string saveAsError;
  std::string pendingReplace;
  // The name field takes the keyboard again at the next frame: after a name
  // was refused, or a taken one was not replaced.
  bool refocusName = false;
  std::string statusText;
  double statusUntil = 0.0;
  int page = 0;

 private:
  // The current state was changed on purpose: it is written to the file and
  // no longer waits for its model's defaults.
  void touched();
  void markSettingsChanged() const;
  double uiTime() const;

  void drawPresetControls();
  void drawGallery(float width);
  bool drawTile(const std::string& id, const std::string& label, const DisplayValues& values, bool selected,
                ImVec2 position, ImVec2 size);
  void drawPage(int page);
  void drawSaveAsPopup();
  void drawDeletePopup();
  void beginGroup(const char* title, float width);
  void rowLabel(const char* label, const char* tip);
  void sliderRow(const char* label, const char* key, const char* tip);
  void endRow();
  void endGroup();

  // States made before the model was known: their defaults are settled by
  // setMachine unless the user changed them first.
  mutable std::set<std::string> provisional;

  float groupX = 0, groupY = 0, groupWidth = 0, rowY = 0;
  bool rowStarted = false;
  ui::DialogAnchor dialogAnchor;
};

}  // namespace k7m::native
