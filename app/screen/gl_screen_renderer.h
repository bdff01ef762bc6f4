#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/screen/screen_renderer.h"

namespace k7m::native {

// The OpenGL 3.3 core renderer. Needs the context it draws with to be current
// when it is made, on every call and when it is destroyed. The shader source
// is read from `shaderPath`, or from crt.glsl in the resources folder beside
// the program when the path is empty. Never null; a set-up failure shows in
// error() and makes render() return null. The tube's flicker, noise and
// burn-in move with `clock` (seconds; the steady clock when none is given).
std::unique_ptr<ScreenRenderer> makeGlScreenRenderer(const std::string& shaderPath,
                                                     std::function<double()> clock = {});

// crt.glsl in the resources folder next to the running program.
std::string defaultCrtShaderPath();

}  // namespace k7m::native
