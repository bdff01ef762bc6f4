#pragma once
// Measures what a program shows from inside one of its frames, where Dear
// ImGui's windows and fonts stand as drawn.
#include <functional>

namespace tessan::test {

// `hook` is what the program runs at the end of each frame; `frame` makes
// one frame. Answers what `measure` found in it.
template <class Measure, class Frame>
auto measureInFrame(std::function<void()>& hook, Frame frame, Measure measure) {
  decltype(measure()) result{};
  hook = [&] { result = measure(); };
  frame();
  hook = nullptr;
  return result;
}

}  // namespace tessan::test
