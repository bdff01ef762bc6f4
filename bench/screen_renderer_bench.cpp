// Run under a display, e.g. xvfb-run -a build/bench/screen_renderer_bench
#include <cstdio>
#include <vector>

#include <SDL.h>
#include <benchmark/benchmark.h>

// Has to be defined before GL/gl.h is included, since that header tests it when deciding whether
// to declare the extension prototypes.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>

#include "app/screen/gl_screen_renderer.h"
#include "app/screen/no_signal.h"

namespace {

using k7m::native::CrtParams;

// Every effect of the picture model switched on, bezel and burn-in included.
CrtParams fullCrt() {
  CrtParams p;
  p.curvature = 0.4f;
  p.scanlines = 0.6f;
  p.beamBloom = 0.6f;
  p.sharpness = 0.5f;
  p.shadowMask = 0.4f;
  p.maskType = 1;
  p.phosphorGlow = 0.4f;
  p.vignette = 0.3f;
  p.rgbOffset = 0.2f;
  p.staticNoise = 0.1f;
  p.flicker = 0.1f;
  p.jitter = 0.1f;
  p.horizontalSync = 0.1f;
  p.glowingLine = 0.2f;
  p.ambientLight = 0.2f;
  p.burnIn = 0.3f;
  p.overscan = 0.1f;
  p.colorBleed = 0.3f;
  p.screenInset = 0.5f;
  p.beamX = 0.3f;
  p.beamY = 0.4f;
  p.sharpPixels = false;
  return p;
}

// A usual look: curved glass in a bezel, scan lines, a light mask and glow.
CrtParams typicalCrt() {
  // Fields not set here keep the defaults of CrtParams, so changing those defaults also changes
  // what this benchmark draws.
  CrtParams p;
  p.curvature = 0.35f;
  p.scanlines = 0.55f;
  p.shadowMask = 0.35f;
  p.phosphorGlow = 0.35f;
  p.vignette = 0.3f;
  p.screenInset = 0.5f;
  p.sharpPixels = false;
  p.sharpness = 0.5f;
  return p;
}

CrtParams crtOff() {
  CrtParams p;
  p.frameEdge = 0.0f;
  return p;
}

// Setup and teardown lie outside the timed loop, but run again each time the library calls the
// benchmark, for instance while it looks for an iteration count.
void renderFrames(benchmark::State& state, const CrtParams& params) {
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    state.SkipWithError("no display (run under xvfb-run)");
    return;
  }
  // SDL reads these attributes when it creates the window and context, so they must be set first.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_Window* window = SDL_CreateWindow("bench", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  // A failed window gives a null context too, so the single test below covers both failures.
  SDL_GLContext context = window ? SDL_GL_CreateContext(window) : nullptr;
  if (!context) {
    state.SkipWithError("no OpenGL 3.3 core context");
    if (window) SDL_DestroyWindow(window);
    SDL_Quit();
    return;
  }
  {
    // The renderer lives in an inner scope so that it is destroyed while the GL context still
    // exists.
    auto renderer = k7m::native::makeGlScreenRenderer(TESSAN_SOURCE_RESOURCES_DIR "/crt.glsl");
    // There is no return here: after SkipWithError the loop runs no iterations, and control still
    // reaches the cleanup below.
    if (!renderer->error().empty()) state.SkipWithError(renderer->error().c_str());
    renderer->setParams(params);
    state.SetLabel(reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
    const std::vector<uint8_t> frame = k7m::native::buildNoSignalFrame(560, 384, "IIE ENHANCED");
    for (auto _ : state) {
      renderer->upload(frame.data(), 560, 384);
      // The size drawn comes from these arguments; the hidden window is just 64 by 64.
      benchmark::DoNotOptimize(renderer->render(1280, 960, 1.0f));
      glFinish();  // count the drawing itself, not only its submission
    }
  }
  SDL_GL_DeleteContext(context);
  SDL_DestroyWindow(window);
  SDL_Quit();
}

void BM_CrtFrame1280x960(benchmark::State& state) { renderFrames(state, fullCrt()); }
void BM_TypicalCrtFrame1280x960(benchmark::State& state) { renderFrames(state, typicalCrt()); }
void BM_SharpFrame1280x960(benchmark::State& state) { renderFrames(state, crtOff()); }

// Real time is used because work done by a GPU or by driver threads does not show in this thread's
// CPU time.
BENCHMARK(BM_CrtFrame1280x960)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_TypicalCrtFrame1280x960)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_SharpFrame1280x960)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
