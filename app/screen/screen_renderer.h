#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace k7m::native {

// The picture parameters handed to the CRT shader. Percent settings arrive as
// fractions of 1. The record is copied whole; its layout is fixed: 33 four-byte
// values followed by the sharp-pixels flag byte.
struct CrtParams {
  float curvature = 0.0f;
  float scanlines = 0.0f;
  float fixedA = 0.25f;
  float beamBloom = 0.6f;
  float sharpness = 0.0f;
  float shadowMask = 0.0f;
  int32_t maskType = 0;  // 0 aperture grille, 1 shadow mask
  float phosphorGlow = 0.0f;
  float fixedB = 0.5f;
  float brightness = 1.0f;
  float contrast = 1.0f;
  float saturation = 1.0f;
  float vignette = 0.0f;
  float rgbOffset = 0.0f;
  float staticNoise = 0.0f;
  float flicker = 0.0f;
  float jitter = 0.0f;
  float horizontalSync = 0.0f;
  float glowingLine = 0.0f;
  float ambientLight = 0.0f;
  float burnIn = 0.0f;
  float overscan = 0.0f;
  float colorBleed = 0.0f;
  int32_t monochromeMode = 0;  // 0 colour, 1 green, 2 amber, 3 white
  float frameEdge = 0.02f;
  float fixedC = 0.0f;
  float edgeAmount = 0.3f;
  float beamY = -1.0f;  // fraction of the frame height, -1 for no marker
  float beamX = -1.0f;  // fraction of the frame width, -1 for no marker
  float screenInset = 0.0f;
  float bezelRed = 0.784f;
  float bezelGreen = 0.722f;
  float bezelBlue = 0.604f;
  bool sharpPixels = true;
};

static_assert(offsetof(CrtParams, sharpPixels) == 33 * 4, "CrtParams is 33 words and a flag byte");

// Turns the emulated machine's RGBA frames into the picture on screen. All
// operations run on the thread that owns the graphics context.
class ScreenRenderer {
 public:
  virtual ~ScreenRenderer() = default;
  // One source frame, width * height RGBA pixels, top row first.
  virtual void upload(const uint8_t* rgba, int width, int height) = 0;
  virtual void setParams(const CrtParams& params) = 0;
  // Draws the last uploaded frame at the given output size (pixels) and
  // pixels-per-point scale; returns a texture handle usable as a Dear ImGui
  // texture id, or null when nothing can be drawn.
  virtual void* render(int width, int height, float scale) = 0;
  // Wipes the burn-in memory at the next render.
  virtual void clearPersistence() = 0;
  // The set-up failure, empty when there is none.
  virtual std::string error() const = 0;
  // The last drawn picture, RGBA, top row first. Waits for the GPU.
  virtual bool readPixels(std::vector<uint8_t>& rgba, int& width, int& height) = 0;
  // Whether the picture changes with time alone (flicker, noise, a rolling
  // line, fading burn-in), so it must be drawn again even when the machine's
  // picture stands still.
  virtual bool animated() const { return false; }
  // Moves on each time render draws the picture anew (the texture it hands
  // back may keep its name with another picture in it).
  virtual uint64_t drawCount() const { return 0; }
};

}  // namespace k7m::native
