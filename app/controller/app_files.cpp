#include "app/controller/app.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/platform/file_helpers.h"
#include "app/screen/screen_renderer.h"
#include "app/ui/theme.h"
#include "app/ui/redraw.h"
#include "app/ui/window_frame.h"

namespace k7m::native {

namespace {

std::optional<uintmax_t> regularFileSize(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error) || error) return std::nullopt;
  const uintmax_t size = std::filesystem::file_size(path, error);
  if (error) return std::nullopt;
  return size;
}

bool hasExtension(const std::string& path, const char* extension) {
  std::string ext = std::filesystem::path(path).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext == extension;
}

// Why no drive takes the file at this path, as the user is told; empty for
// a path that names nothing to tell (the root folder).
std::string whyNoDiskImage(const std::string& path) {
  // A folder named with its trailing slash is told by its own name.
  std::string named = path;
  while (named.size() > 1 && named.back() == '/') named.pop_back();
  const std::string refused = baseName(named);
  if (refused.empty()) return {};
  const std::optional<uintmax_t> size = regularFileSize(path);
  std::error_code error;
  if (!size && !std::filesystem::exists(path, error) && !error) return refused + " does not exist";
  if (!size && std::filesystem::is_directory(path, error)) return refused + " is a folder, not a disk image";
  if (size && *size > MAX_OPENED_FILE_BYTES)
    return refused + " is too large to be a disk image: the largest the program opens is " +
           std::to_string(MAX_OPENED_FILE_BYTES / (1024 * 1024)) + " MB";
  return refused + " is not a disk image";
}

// A drive's name at the start of a sentence: "Drive 2", "SmartPort device 1".
std::string placeOf(const DrivePanelCore& panel, int unit) {
  std::string place = panel.where(unit);
  if (!place.empty()) place[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(place[0])));
  return place;
}

constexpr ImU32 REFUSAL = IM_COL32(0xE0, 0x3A, 0x3E, 0xFF);

constexpr ImVec2 PILL_PAD(16, 9);
constexpr float PILL_MARGIN = 8.0f;
constexpr double NOTICE_SECONDS = 3.0;

float pillTextSize() { return ImGui::GetFontSize() * 1.15f; }

// The text of a pill, wrapped to fit between these edges.
float pillWrap(float left, float right) {
  return std::max(right - left - 2.0f * (PILL_MARGIN + PILL_PAD.x), pillTextSize() * 4.0f);
}

void drawLabelPill(ImDrawList* draw, const std::string& text, ImVec2 min, ImVec2 max, ImU32 colour) {
  ImFont* font = ImGui::GetFont();
  const float size = pillTextSize();
  // Centred on the area, but kept inside the main window: a long text on a
  // narrow screen wraps and moves in from the window's edges.
  const ImGuiViewport* main = ImGui::GetMainViewport();
  const ImVec2 pad = PILL_PAD;
  const float wrap = pillWrap(main->WorkPos.x, main->WorkPos.x + main->WorkSize.x);
  const ImVec2 t = font->CalcTextSizeA(size, FLT_MAX, wrap, text.c_str());
  const ImVec2 centre((min.x + max.x) / 2.0f, (min.y + max.y) / 2.0f);
  const float left = main->WorkPos.x + PILL_MARGIN + pad.x,
              right = main->WorkPos.x + main->WorkSize.x - PILL_MARGIN - pad.x;
  const ImVec2 a(std::clamp(centre.x - t.x / 2.0f, left, std::max(left, right - t.x)), centre.y - t.y / 2.0f);
  draw->AddRectFilled(a - pad, a + t + pad, colour, 20.0f);
  draw->AddText(font, size, a, IM_COL32_WHITE, text.c_str(), nullptr, wrap);
}

// The passing notice over the middle of the screen's area, as a window of its
// own in front of every other: a tool window standing over the screen neither
// hides it nor has it drawn into its own content. It takes no click and no
// focus.
void drawNoticeWindow(const std::string& text, ImVec2 min, ImVec2 max, ImU32 colour) {
  ImFont* font = ImGui::GetFont();
  const float size = pillTextSize();
  const float wrap = pillWrap(min.x, max.x);
  const ImVec2 box = font->CalcTextSizeA(size, FLT_MAX, wrap, text.c_str()) + PILL_PAD * 2.0f;
  ImGui::SetNextWindowPos(ImVec2((min.x + max.x) / 2.0f, (min.y + max.y) / 2.0f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(box, ImGuiCond_Always);
  ui::NoticeInFront();
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(1, 1));
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_NoNav |
                                 ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoSavedSettings |
                                 ImGuiWindowFlags_NoDocking | ImGuiWindowFlags_NoBackground;
  if (ImGui::Begin("##Notice", nullptr, flags)) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // A desktop window of its own is square: the pill fills it.
    const bool own = window->Viewport != ImGui::GetMainViewport() && window->Viewport->Window == window;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(window->Pos, window->Pos + window->Size, colour, own ? 0.0f : 20.0f);
    draw->AddText(font, size, window->Pos + PILL_PAD, IM_COL32_WHITE, text.c_str(), nullptr, wrap);
    if (!own) ImGui::BringWindowToDisplayFront(window);
  }
  ImGui::End();
  ImGui::PopStyleVar(3);
}

}  // namespace

void App::dropNotice(const std::string& text, bool error) {
  dialogs.noticeText = text;
  dialogs.noticeIsError = error;
  dialogs.noticeUntil = (ImGui::GetCurrentContext() != nullptr ? ImGui::GetTime() : 0.0) + NOTICE_SECONDS;
}

void App::openFiles(const std::vector<std::string>& paths, OpenAnswer answered) {
  if (!started) {
    pendingOpens.insert(pendingOpens.end(), paths.begin(), paths.end());
    pendingAnswers.emplace_back(paths.size(), std::move(answered));
    return;
  }
  // A file opened while the program asks whether to quit, or quits, would be
  // lost with the session: the one who opened it is told so instead.
  std::vector<std::string> refusals;
  if (dialogs.quitQuestion || dialogs.quitAsking || dialogs.quitApproved || dialogs.quitRequested) {
    for (const std::string& path : paths) {
      refusals.push_back(baseName(path) + " was not opened while Tessan asked whether to quit; open it again.");
      dialogs.openRefusals.push_back(refusals.back());
    }
    dialogs.openRefusalsPending = true;
    if (answered) answered(refusals);
    return;
  }
  placeFiles(paths, false, answered != nullptr, refusals);
  std::erase(refusals, std::string());
  if (answered) answered(refusals);
}

bool App::placeFiles(const std::vector<std::string>& paths, bool atStart, bool named, std::vector<std::string>& refusals,
                     std::vector<std::string>* states, std::optional<ImVec2> point) {
  refusals.assign(paths.size(), std::string());
  // A project goes to the workbench, a save state to the save states, and
  // a disk to a drive of its kind.
  std::vector<std::pair<size_t, DropPlan>> disks;
  int ofKind[4] = {0, 0, 0, 0};
  for (size_t i = 0; i < paths.size(); ++i) {
    const std::string& path = paths[i];
    if (workbench && workbench->openFile(path)) continue;
    if (hasExtension(path, ".a2state")) {
      if (atStart && states != nullptr) {
        states->push_back(path);
        continue;
      }
      settings.showSaveStates = true;
      if (!saveStates->loadFile(path) && !saveStates->switchPromptPending && !saveStates->errorText.empty())
        refusals[i] = saveStates->errorText;
      continue;
    }
    disks.emplace_back(i, planDrop({path}, point));
    ++ofKind[int(disks.back().second.kind)];
  }
  int nextUnit[4] = {0, 0, 0, 0};
  bool placed = false;
  for (auto& [i, plan] : disks) {
    DrivePanelCore* panel = media.panelFor(plan.kind);
    const bool inOrder = panel != nullptr && (atStart || ofKind[int(plan.kind)] > 1);
    if (inOrder) {
      if (nextUnit[int(plan.kind)] > 1) {
        refusals[i] = leftOut(plan);
        continue;
      }
      // Dropped on a drive's card, the first goes into that drive and the
      // next into the other.
      const int aimed = point && !atStart ? std::max(panel->driveAt(*point), 0) : 0;
      plan.unit = (aimed + nextUnit[int(plan.kind)]) % 2;
      // The disk the drive kept from the last session stays in its Recent
      // list once the one named takes its place.
      if (atStart && !panel->holdsFile(plan.unit, plan.path)) panel->keepInRecent(plan.unit);
    }
    const Placed outcome = placeFile(plan, named ? &refusals[i] : nullptr);
    placed = placed || outcome != Placed::Refused;
    // A file refused leaves its drive to the next of its kind.
    if (inOrder && outcome != Placed::Refused) ++nextUnit[int(plan.kind)];
  }
  return placed;
}

void App::saveScreenshot() {
  std::vector<uint8_t> pixels;
  int width = 0, height = 0;
  ScreenRenderer* renderer = platform.renderer.get();
  if (renderer == nullptr || !renderer->readPixels(pixels, width, height) || pixels.empty()) {
    dropNotice("There is no picture to save", true);
    return;
  }
  if (!platform.savePanel || !platform.savePng) return;
  const std::string name =
      std::string(currentProfile != nullptr ? currentProfile->shortName : "Apple II") + " Screenshot.png";
  auto save = [this, pixels = std::move(pixels), width, height](const std::string& path) {
    if (path.empty()) return;
    int failure = 0;
    if (!platform.savePng(path, pixels, width, height, &failure))
      dropNotice(
          failure != 0 ? "Could not save the screenshot: " + writeFailure(failure, path) : "Could not save the screenshot",
          true);
  };
  // A picture goes where the user keeps pictures, not where the last disk came from.
  const std::string pictures = platform.picturesFolder ? platform.picturesFolder() : std::string();
  if (ownSavePanel && !pictures.empty())
    fileDialog.save("Save Screenshot", name, {"png"}, std::move(save), pictures);
  else
    platform.savePanel("Save Screenshot", name, {"png"}, std::move(save));
}

std::vector<std::string> claimedExtensions() {
  std::vector<std::string> extensions;
  for (const DiskFileType& type : diskFileTypes())
    if (type.claimed) extensions.push_back(type.extension);
  extensions.push_back("a2state");
  extensions.push_back("tessan");
  return extensions;
}

DropPlan App::planDrop(const std::vector<std::string>& paths, std::optional<ImVec2> point) const {
  for (const std::string& path : paths) {
    const std::optional<uintmax_t> size = regularFileSize(path);
    if (!size || *size > MAX_OPENED_FILE_BYTES) continue;
    const DriveKind kind = driveKindOfFile(path, media.disk35Drives->isIIgs);
    const DrivePanelCore* panel = media.panelFor(kind);
    if (panel == nullptr) continue;
    int unit = point ? panel->driveAt(*point) : -1;
    if (unit < 0) unit = panel->dropTarget();
    return DropPlan{kind, unit, path};
  }
  return DropPlan{DriveKind::None, 0, paths.empty() ? std::string() : paths.front()};
}

bool App::dragHover(std::optional<ImVec2> point, const std::vector<std::string>& paths) {
  dragPoint = point;
  media.hover(point);
  dropPlan = point ? planDrop(paths, point) : DropPlan{};
  return dropPlan.kind != DriveKind::None;
}

void App::filesDropped(const std::vector<std::string>& paths, std::optional<ImVec2> point) {
  if (!started) return;
  // Files dropped together go as files opened together do, each placed or
  // told why not; one alone is told by the passing notice.
  std::vector<std::string> refusals;
  placeFiles(paths, false, paths.size() > 1, refusals, nullptr, point);
}

Placed App::placeFile(const DropPlan& plan, std::string* refusal) {
  DrivePanelCore* panel = media.panelFor(plan.kind);
  if (panel == nullptr) {
    const std::string text = whyNoDiskImage(plan.path);
    if (text.empty()) return Placed::Refused;
    if (refusal == nullptr) {
      dropNotice(text, true);
      return Placed::Refused;
    }
    // The user named this file: told until dismissed.
    *refusal = text;
    dialogs.openRefusals.push_back(text);
    dialogs.openRefusalsPending = true;
    return Placed::Refused;
  }
  // However the file came, the next open panel starts beside it.
  fileDialog.keepFolderOf(plan.path);
  // The window of a kind of drive that is not always in sight comes up.
  if (plan.kind == DriveKind::ThreeAndAHalfInch) settings.showDisk35Drives = true;
  if (plan.kind == DriveKind::SmartPort) settings.showHardDrives = true;
  const std::string name = baseName(plan.path), place = placeOf(*panel, plan.unit);
  // A drive the machine uses takes the disk at its next rest: told then too.
  const auto told = [this, name, place] { dropNotice(name + " is in " + place, false); };
  // Named for the drive that holds it already, it is there.
  if (panel->holdsFile(plan.unit, plan.path)) {
    told();
    return Placed::In;
  }
  panel->lastError.clear();
  const std::string shownBefore = panel->errorText;
  const bool pendingBefore = panel->errorPending, refusalBefore = panel->errorIsRefusal;
  const auto in = std::make_shared<bool>(false);
  panel->insertFile(plan.unit, plan.path, [told, in] {
    *in = true;
    told();
  });
  if (*in) return Placed::In;
  if (panel->waitsFor(plan.unit)) {
    dropNotice(name + " goes into " + place + " " + panel->waitEnds(), false);
    return Placed::Waiting;
  }
  if (panel->insertionAsked(plan.unit)) return Placed::Waiting;
  if (refusal == nullptr || panel->lastError.empty()) return Placed::Refused;
  // A file the user named is told with the others named with it, in one
  // message, not in the drive's own besides.
  *refusal = panel->lastError;
  panel->errorText = shownBefore;
  panel->errorPending = pendingBefore;
  panel->errorIsRefusal = refusalBefore;
  dialogs.openRefusals.push_back(*refusal);
  dialogs.openRefusalsPending = true;
  return Placed::Refused;
}

std::string App::leftOut(const DropPlan& plan) {
  const DrivePanelCore* panel = media.panelFor(plan.kind);
  std::string text = baseName(plan.path) + " was not put in a drive: both " +
                     (panel != nullptr ? panel->wording.place : "drive") + "s took disks opened with it.";
  dialogs.openRefusals.push_back(text);
  dialogs.openRefusalsPending = true;
  return text;
}

std::string App::dropLabel() const {
  const DrivePanelCore* panel = media.panelFor(dropPlan.kind);
  if (panel == nullptr) return baseName(dropPlan.path) + " is not a disk image";
  if (dropPlan.kind == DriveKind::SmartPort && !media.hardDrives->smartPortPresent)
    return "There is no SmartPort to take this image";
  const std::string place = placeOf(*panel, dropPlan.unit);
  return panel->hasDisk(dropPlan.unit) ? "Drop to replace the " + std::string(panel->wording.thing) + " in " + place
                                       : "Drop to insert into " + place;
}

void App::drawScreenDrop(ImVec2 min, ImVec2 max) {
  ImDrawList* draw = ImGui::GetForegroundDrawList();
  if (dragPoint && dragPoint->x >= min.x && dragPoint->y >= min.y && dragPoint->x < max.x && dragPoint->y < max.y) {
    const ImU32 colour =
        dropPlan.kind != DriveKind::None ? ui::styleColourAtAlpha(ImGuiCol_CheckMark, 1.0f) : REFUSAL;
    const ImU32 fill = ui::withAlpha(colour, 0x28);
    draw->AddRectFilled(min + ImVec2(6, 6), max - ImVec2(6, 6), fill, 8.0f);
    draw->AddRect(min + ImVec2(6, 6), max - ImVec2(6, 6), colour, 8.0f, 0, 2.5f);
    const std::string label = dropLabel();
    drawLabelPill(draw, label, min, max, colour);
    return;
  }
  noticeArea = {min, max};
}

void App::drawNotice() {
  const std::optional<std::pair<ImVec2, ImVec2>> area = std::exchange(noticeArea, std::nullopt);
  if (dialogs.noticeText.empty() || ImGui::GetTime() >= dialogs.noticeUntil) return;
  // Both stand over the middle of the screen: a message up (what could not
  // be opened beside the disk that was) would hide the notice or be hidden
  // by it. The notice waits until the message is answered, then shows for
  // its whole time.
  if (ImGui::GetTopMostPopupModal() != nullptr) {
    dialogs.noticeUntil = ImGui::GetTime() + NOTICE_SECONDS;
    return;
  }
  if (!area) return;
  ui::changesAt(dialogs.noticeUntil);
  drawNoticeWindow(dialogs.noticeText, area->first, area->second,
                   dialogs.noticeIsError ? REFUSAL : ui::styleColourAtAlpha(ImGuiCol_CheckMark, 1.0f));
}

}  // namespace k7m::native
