#pragma once

#include <imgui.h>

#include <functional>

namespace k7m::native::ui {

// Opens a tool window with the title bar of the program's windows: a centred
// title and the close, minimise and zoom buttons on the left. The caller
// always ends the window, as with Dear ImGui's own begin.
bool BeginWindow(const char* name, bool* open = nullptr, int flags = 0);

// Once per frame, right after Dear ImGui's new frame: inactive windows
// neither show hover effects nor scroll; a click into one activates it and
// reaches what it was aimed at.
void ClickToFocus();

// Takes this frame's keys and typed characters back and queues them again
// for the next frame, unseen by anything drawn after the call: for a text
// field that has been handed the keyboard but takes it only in a later frame.
void HoldKeysForNextFrame();

// Whether the named window, drawn in the last frame, is out of the user's
// sight: behind another window that covers some of it, or a docked tab not
// shown. A window with the keyboard is in front.
bool WindowHidden(const char* name);

// Whether the current window (or a child of it) is hovered and the mouse lies
// in the rectangle, clipped to the current clip rectangle.
bool IsHoveringRect(const ImVec2& min, const ImVec2& max);

// Whether windows may dock; without a docking build of Dear ImGui nothing
// docks either way.
void SetWindowDocking(bool enabled);
void BeforeWindow(const char* name);

// Keeps the named window within the height of the area that shows it: the
// main window's work area (between the toolbar and the status bar) while its
// top corner lies in the main window, its monitor's work area once it has been
// dragged out. A taller window scrolls. It is moved up to be seen whole when
// it first comes and whenever it grows, never while the user drags it: where
// the user lets it go it stays.
void KeepOnMonitor(const char* name);

// Begins a pop-up (a menu, a list) by `begin` so that, while the pop-up `id`
// is open, it has a desktop window of its own, stacked above every other
// window of the program, rather than being drawn into the main window under
// the tool windows that stand over it. It opens in the main window, in the
// frame it measures itself, unseen.
bool BeginPopupInFront(ImGuiID id, const std::function<bool()>& begin);
// A named pop-up (a context menu, a list) begun so, where it is open.
bool BeginPopupInFront(const char* name, ImGuiWindowFlags flags = 0);
// A tooltip, in a desktop window of its own above every other.
bool BeginTooltipInFront();
// Dear ImGui's tooltips of text, made so.
void SetTooltipInFront(const char* format, ...) IM_FMTARGS(1);
void SetItemTooltipInFront(const char* format, ...) IM_FMTARGS(1);

// Right before a modal question begins: it gets a desktop window of its own
// (where the interface opens such windows), made after every tool window and
// so above them all, wherever they stand, rather than being drawn into the
// main window under the tool windows that stand over it.
void QuestionInFront();
// Opens the modal question (the title under the current id scope) unless
// another question or the file panel stands open: Dear ImGui would close that
// one to open this one beside it. A question asked meanwhile waits, its
// request kept by the caller, until the one before is answered, and one frame
// more, so that the key that answered the first does not answer it too. True
// once the question is open (it may have been open already); a menu or list
// left open gives way to it.
bool OpenQuestion(const char* title);
// Inside a question or panel: Return or keypad Enter was pressed for its
// default button. Not while a text field has the keyboard (it takes Return
// itself), nor on the frame the question appears, so that the key that
// answered the one before does not answer it too.
bool DefaultKeyPressed();
// Right before a passing notice's window begins: like a question it gets a
// desktop window of its own, in front of the tool windows, but one that takes
// neither the focus nor the pointer.
void NoticeInFront();
// Once per frame, after everything is drawn: an open question takes the
// desktop's focus when it comes up, and takes it back when another of the
// program's windows takes it (a click on a tool window, which the desktop
// brings forward); another program's window it leaves alone.
void KeepQuestionInFront();

// Places a dialog over the window that opened it.
struct DialogAnchor {
  ImVec2 centre{0, 0};
  int frame = -1;
  void note();
  void placeNext() const;
};

}  // namespace k7m::native::ui
