/*
 * Draws an RGBA picture through a CRT shader into textures of the current OpenGL context and
 * returns the texture's name packed into a pointer. upload() and setParams() only store data.
 * render() does the GL work: it moves waiting pixels into the source texture, advances the burn-in
 * trail on some frames, then draws into one of three output targets used in turn. Programs are
 * built on first use, one pair for each combination of effects, and kept until the renderer is
 * destroyed. The constructor and render() hold a state guard while they change bindings. A shader
 * that fails to build clears `ready`, and from then on render() returns null.
 */
#include "app/screen/gl_screen_renderer.h"

// Has to come before glext.h, which declares the prototypes of the newer entry points only when
// this is defined.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <unordered_map>

namespace k7m::native {
namespace {

constexpr int UNIFORM_BLOCK_BYTES = 176;
constexpr GLuint UNIFORM_BINDING = 0;
// A source of 4096 x 4096 takes 64 MiB in each staging buffer that holds one.
constexpr int MAX_SOURCE_SIDE = 4096;

// The steady clock never runs backwards, so differences between two readings are never negative.
// Its starting point is arbitrary, so only differences mean anything.
double secondsNow() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// The words the shaders read, in the order of their uniform block.
struct UniformBlock {
  float outputWidth, outputHeight, sourceWidth, sourceHeight;
  float time, curvature, scanlines, fixedA;
  float beamBloom, sharpness, shadowMask, scale;
  int32_t maskType;
  float phosphorGlow, fixedB, brightness;
  float contrast, saturation, vignette, flicker;
  float rgbOffset, staticNoise, jitter, horizontalSync;
  float glowingLine, ambientLight, burnIn, overscan;
  float colorBleed;
  int32_t monochromeMode;
  float frameEdge, fixedC;
  float beamY, beamX, screenInset, edgeAmount;
  float bezelRed, bezelGreen, bezelBlue, burnInDecay;
  float persistenceStep;
  // Pads the 41 words above to 44, which makes 176 bytes, a multiple of 16.
  float reserved[3];
};
// The struct is copied byte for byte into the uniform buffer, so a field added or moved would
// shift all those after it. These checks pin the size, both integers and two late fields. For
// example, monochromeMode is word 29, at byte 29 * 4 = 116.
static_assert(sizeof(UniformBlock) == UNIFORM_BLOCK_BYTES);
static_assert(offsetof(UniformBlock, maskType) == 48);
static_assert(offsetof(UniformBlock, monochromeMode) == 116);
static_assert(offsetof(UniformBlock, edgeAmount) == 140);
static_assert(offsetof(UniformBlock, persistenceStep) == 160);

// Puts back the bindings and switches the renderer touches, so that the user
// interface's own drawing in the same context is not disturbed.
class GlStateGuard {
 public:
  // Saves first, then sets a neutral state. Scissor, depth test, culling and blending could each
  // drop or alter parts of the full-target quads.
  GlStateGuard() {
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFramebuffer);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFramebuffer);
    glGetIntegerv(GL_VIEWPORT, viewport.data());
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vertexArray);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &activeTexture);
    glGetIntegerv(GL_UNIFORM_BUFFER_BINDING, &uniformBuffer);
    glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpackBuffer);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &unpackAlignment);
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &unpackRowLength);
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clearColour.data());
    // Texture and sampler bindings belong to a unit, so each unit is made active before its
    // texture is queried. This changes the active unit, which is why that was saved earlier. Units
    // 0 and 1 are the two that bindInputs() uses.
    for (int unit = 0; unit < 2; ++unit) {
      glActiveTexture(GL_TEXTURE0 + unit);
      glGetIntegerv(GL_TEXTURE_BINDING_2D, &textures[unit]);
      glGetIntegerv(GL_SAMPLER_BINDING, &samplers[unit]);
    }
    blend = glIsEnabled(GL_BLEND);
    scissor = glIsEnabled(GL_SCISSOR_TEST);
    depth = glIsEnabled(GL_DEPTH_TEST);
    cull = glIsEnabled(GL_CULL_FACE);
    glGetIntegerv(GL_BLEND_SRC_RGB, &blendSrcRgb);
    glGetIntegerv(GL_BLEND_DST_RGB, &blendDstRgb);
    glGetIntegerv(GL_BLEND_SRC_ALPHA, &blendSrcAlpha);
    glGetIntegerv(GL_BLEND_DST_ALPHA, &blendDstAlpha);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    // With an unpack buffer bound, the pointer given to glTexSubImage2D would be taken as an
    // offset into that buffer.
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  }
  ~GlStateGuard() {
    // Draw and read bindings are restored separately, because binding GL_FRAMEBUFFER during
    // rendering sets both and the caller's two may differ.
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(drawFramebuffer));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(readFramebuffer));
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    glUseProgram(static_cast<GLuint>(program));
    glBindVertexArray(static_cast<GLuint>(vertexArray));
    for (int unit = 0; unit < 2; ++unit) {
      glActiveTexture(GL_TEXTURE0 + unit);
      glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(textures[unit]));
      glBindSampler(unit, static_cast<GLuint>(samplers[unit]));
    }
    // Comes after the loop, which leaves unit 1 active.
    glActiveTexture(static_cast<GLenum>(activeTexture));
    glBindBufferBase(GL_UNIFORM_BUFFER, UNIFORM_BINDING, 0);
    // glBindBufferBase also changes the general uniform buffer binding, so the saved one has to be
    // bound after it.
    glBindBuffer(GL_UNIFORM_BUFFER, static_cast<GLuint>(uniformBuffer));
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(unpackBuffer));
    glPixelStorei(GL_UNPACK_ALIGNMENT, unpackAlignment);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, unpackRowLength);
    glClearColor(clearColour[0], clearColour[1], clearColour[2], clearColour[3]);
    glBlendFuncSeparate(static_cast<GLenum>(blendSrcRgb), static_cast<GLenum>(blendDstRgb),
                        static_cast<GLenum>(blendSrcAlpha), static_cast<GLenum>(blendDstAlpha));
    set(GL_BLEND, blend);
    set(GL_SCISSOR_TEST, scissor);
    set(GL_DEPTH_TEST, depth);
    set(GL_CULL_FACE, cull);
  }
  // A copy would restore the saved state a second time, at the end of its own life.
  GlStateGuard(const GlStateGuard&) = delete;
  GlStateGuard& operator=(const GlStateGuard&) = delete;

 private:
  static void set(GLenum cap, GLboolean on) { on ? glEnable(cap) : glDisable(cap); }

  GLint drawFramebuffer = 0, readFramebuffer = 0, program = 0, vertexArray = 0, activeTexture = GL_TEXTURE0;
  GLint uniformBuffer = 0, unpackBuffer = 0, unpackAlignment = 4, unpackRowLength = 0;
  std::array<GLint, 4> viewport{};
  std::array<GLfloat, 4> clearColour{};
  std::array<GLint, 2> textures{}, samplers{};
  GLboolean blend = GL_FALSE, scissor = GL_FALSE, depth = GL_FALSE, cull = GL_FALSE;
  GLint blendSrcRgb = GL_ONE, blendDstRgb = GL_ZERO, blendSrcAlpha = GL_ONE, blendDstAlpha = GL_ZERO;
};

// Gives nullopt when the file cannot be opened or a read fails; an empty file gives an empty
// string. Binary mode keeps the bytes as they are.
std::optional<std::string> readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

// The effects the parameters switch on, as the shader's CRT_FEATURES bits. The
// shader is compiled once per combination in use, so that a software
// rasteriser does not pay for effects at zero.
uint32_t featuresOf(const CrtParams& p) {
  auto bit = [](bool on, uint32_t b) { return on ? b : 0u; };
  // A bezel sets two bits, its own 0x10000 and the geometry bit 0x1. With scanlines at 0.3,
  // screenInset at 0.1 and all else at rest, the result is 0x1 | 0x2 | 0x10000 = 0x10003.
  const bool bezel = p.screenInset > 0.0f;
  // Most effects rest at zero, but brightness, contrast and saturation rest at 1, and beamY is off
  // when negative because 0 is a valid position. The bit values are part of the contract with the
  // shader and with the mask in animated().
  return bit(bezel || p.curvature > 0.0f || p.frameEdge > 0.0f || p.overscan > 0.0f || p.fixedC > 0.0f, 0x1) |
         bit(p.scanlines > 0.0f, 0x2) | bit(p.shadowMask > 0.0f, 0x4) | bit(p.phosphorGlow > 0.0f, 0x8) |
         bit(p.burnIn > 0.0f, 0x10) | bit(p.rgbOffset > 0.0f, 0x20) | bit(p.colorBleed > 0.0f, 0x40) |
         bit(!p.sharpPixels && p.sharpness > 0.0f, 0x80) | bit(p.jitter > 0.0f || p.horizontalSync > 0.0f, 0x100) |
         bit(p.flicker > 0.0f || p.staticNoise > 0.0f, 0x200) | bit(p.glowingLine > 0.0f, 0x400) |
         bit(p.ambientLight > 0.0f, 0x800) | bit(p.vignette > 0.0f, 0x1000) | bit(p.monochromeMode != 0, 0x2000) |
         bit(p.brightness != 1.0f || p.contrast != 1.0f || p.saturation != 1.0f, 0x4000) |
         bit(p.beamY >= 0.0f, 0x8000) | bit(bezel, 0x10000);
}

// A render target: a texture with the framebuffer that draws into it.
struct Target {
  // Zero means no object is held. There is no destructor, so the owner has to call release() while
  // the context is current; a copy would share the same names.
  GLuint texture = 0;
  GLuint framebuffer = 0;
  int width = 0;
  int height = 0;

  // Harmless to call twice, since the reset to zero names leaves nothing to delete the second
  // time.
  void release() {
    if (framebuffer) glDeleteFramebuffers(1, &framebuffer);
    if (texture) glDeleteTextures(1, &texture);
    *this = Target{};
  }
  // False when the driver cannot draw into a texture of that size.
  bool make(int w, int h) {
    // Releasing first lets make() be called again on a target in use, for a new size. On success
    // it leaves the new texture and framebuffer bound, so callers must bind what they need
    // afterwards.
    release();
    width = w;
    height = h;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // Storage is allocated without data, so the contents are undefined until cleared or drawn.
    // render() clears an output before each draw and clears the persistence pair through
    // persistenceMustClear.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    // Only level 0 has storage, so the level range is cut to match.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    // The picture is shown pixel for pixel; the passes use their own samplers.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) return true;
    // Leaves every field zero, so a later render() sees no texture and tries again.
    release();
    return false;
  }
};

// Owns all its GL objects under plain names, freed in the destructor. Staging buffers and outputs
// rotate in threes. The two persistence targets swap roles, because a pass cannot read the texture
// it is drawing into.
class GlScreenRenderer final : public ScreenRenderer {
 public:
  GlScreenRenderer(const std::string& shaderPath, std::function<double()> givenClock)
      : clock(givenClock ? std::move(givenClock) : std::function<double()>(secondsNow)) {
    createdAt = clock();
    // Needed before buildPrograms(), since link() changes the current program.
    GlStateGuard guard;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTextureSide);
    buildPrograms(shaderPath.empty() ? defaultCrtShaderPath() : shaderPath);
    glGenSamplers(2, samplers.data());
    // Sampler objects override the filters stored in a texture while bound to its unit, so the
    // same source can be read sharp or smooth without touching the texture.
    for (int i = 0; i < 2; ++i) {
      GLint filter = i == 0 ? GL_NEAREST : GL_LINEAR;
      glSamplerParameteri(samplers[i], GL_TEXTURE_MIN_FILTER, filter);
      glSamplerParameteri(samplers[i], GL_TEXTURE_MAG_FILTER, filter);
      glSamplerParameteri(samplers[i], GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
      glSamplerParameteri(samplers[i], GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    // The quads use no vertex attributes, but a core profile still draws only with a vertex array
    // bound.
    glGenVertexArrays(1, &vertexArray);
    glGenBuffers(1, &uniformBuffer);
    glBindBuffer(GL_UNIFORM_BUFFER, uniformBuffer);
    // Allocated once; render() then overwrites the contents with glBufferSubData.
    glBufferData(GL_UNIFORM_BUFFER, UNIFORM_BLOCK_BYTES, nullptr, GL_DYNAMIC_DRAW);
  }

  ~GlScreenRenderer() override {
    for (auto& [features, variant] : variants) {
      glDeleteProgram(variant.main);
      glDeleteProgram(variant.edge);
    }
    if (burnInProgram) glDeleteProgram(burnInProgram);
    if (vertexShader) glDeleteShader(vertexShader);
    glDeleteSamplers(2, samplers.data());
    glDeleteVertexArrays(1, &vertexArray);
    glDeleteBuffers(1, &uniformBuffer);
    if (sourceTexture) glDeleteTextures(1, &sourceTexture);
    for (Target& t : persistence) t.release();
    for (Target& t : outputs) t.release();
  }

  void upload(const uint8_t* rgba, int width, int height) override {
    // Rejected input returns before anything changes, so the previous picture stays in use.
    if (!rgba || width < 1 || height < 1 || width > MAX_SOURCE_SIDE || height > MAX_SOURCE_SIDE) return;
    if (width > maxTextureSide || height > maxTextureSide) return;
    // If upload() is called twice before a render(), only the newer picture is drawn, because
    // lastStaging points to it.
    lastStaging = (lastStaging + 1) % 3;
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    std::vector<uint8_t>& buffer = staging[lastStaging];
    // Buffers grow but never shrink, so one may be longer than its picture; only the first `bytes`
    // bytes count.
    if (buffer.size() < bytes) buffer.resize(bytes);
    std::memcpy(buffer.data(), rgba, bytes);
    uploadWidth = width;
    uploadHeight = height;
    uploadWaiting = true;
  }

  void setParams(const CrtParams& p) override { params = p; }

  // The returned texture keeps its picture through the next two draws; the third draw after it
  // uses the same slot again.
  void* render(int width, int height, float scale) override {
    if (width < 1 || height < 1 || width > maxTextureSide || height > maxTextureSide || !ready) return nullptr;
    if (!uploadWaiting && !sourceTexture) return nullptr;
    // Nothing new to show at the same size with the same settings, and nothing
    // that changes with time: the last picture stands.
    constexpr size_t paramBytes = offsetof(CrtParams, sharpPixels) + 1;
    // The comparison covers the bytes of CrtParams up to and including sharpPixels; a field placed
    // after it would not trigger a redraw. This path makes no GL calls, so it comes before the
    // guard.
    if (drawnAny && !uploadWaiting && !persistenceMustClear && !animated() && width == drawnWidth &&
        height == drawnHeight && scale == drawnScale && std::memcmp(&params, &drawnParams, paramBytes) == 0)
      return reinterpret_cast<void*>(static_cast<uintptr_t>(outputs[lastOutput].texture));
    GlStateGuard guard;
    // May compile shaders the first time a combination of effects appears, so that call can take
    // noticeably longer.
    const Variant* variant = variantFor(featuresOf(params));
    if (!variant) return nullptr;

    if (uploadWaiting) {
      uploadWaiting = false;
      // A new size replaces the textures and requests a persistence clear, so this has to run
      // before the clear below.
      if (uploadWidth != sourceWidth || uploadHeight != sourceHeight || !sourceTexture) makeSourceTextures();
      // Binds the source again because makeSourceTextures() leaves a persistence texture bound.
      glActiveTexture(GL_TEXTURE0);
      glBindTexture(GL_TEXTURE_2D, sourceTexture);
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, sourceWidth, sourceHeight, GL_RGBA, GL_UNSIGNED_BYTE,
                      staging[lastStaging].data());
    }

    if (persistenceMustClear) {
      persistenceMustClear = false;
      // Forgets the time of the last step, so that the gap before the clear does not count towards
      // the fresh trail.
      lastPersistenceTime = -1.0;
      glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
      for (Target& t : persistence) {
        // Framebuffer 0 is the context's default one, so clearing it here would wipe the window
        // instead.
        if (!t.framebuffer) continue;
        glBindFramebuffer(GL_FRAMEBUFFER, t.framebuffer);
        glClear(GL_COLOR_BUFFER_BIT);
      }
    }

    // Built after the upload step, so the block carries the new source size.
    UniformBlock block = uniformsFor(width, height, scale);
    ++frameCount;
    const GLuint sampler0 = params.sharpPixels ? samplers[0] : samplers[1];

    glBindVertexArray(vertexArray);
    // Also sets the general uniform buffer binding, which the glBufferSubData calls below write
    // through.
    glBindBufferBase(GL_UNIFORM_BUFFER, UNIFORM_BINDING, uniformBuffer);

    // The trail advances on draws 4, 8, 12 and so on; at 60 draws a second that is 15 steps a
    // second. On other draws the existing trail is reused.
    if (frameCount % 4 == 0 && params.burnIn >= 0.001f) {
      const double now = clock();
      // Maps burnIn 0.5 to 0.51 and 1.0 to 0.96.
      block.burnInDecay = 0.06f + 0.9f * params.burnIn;
      // The first step after a clear has no earlier time, so it takes 1/15 s, four draws at 60 a
      // second. Later steps use the real interval capped at one second, so a ten second pause
      // counts as one.
      block.persistenceStep =
          lastPersistenceTime < 0.0 ? 1.0f / 15.0f : static_cast<float>(std::min(now - lastPersistenceTime, 1.0));
      lastPersistenceTime = now;
      // Ping-pong: the trail in `before` is read while the other target is written, and
      // persistenceIndex then names the newest trail for the main pass.
      const int before = persistenceIndex;
      persistenceIndex ^= 1;
      glBufferSubData(GL_UNIFORM_BUFFER, 0, UNIFORM_BLOCK_BYTES, &block);
      glBindFramebuffer(GL_FRAMEBUFFER, persistence[persistenceIndex].framebuffer);
      // Persistence targets have the size of the source, not of the output.
      glViewport(0, 0, sourceWidth, sourceHeight);
      bindInputs(persistence[before].texture, sampler0);
      glUseProgram(burnInProgram);
      glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    } else {
      glBufferSubData(GL_UNIFORM_BUFFER, 0, UNIFORM_BLOCK_BYTES, &block);
    }

    // Kept so that a failed allocation can put the index back. The early return above and
    // readPixels() both rely on lastOutput naming the last finished picture.
    const int previousOutput = lastOutput;
    lastOutput = (lastOutput + 1) % 3;
    Target& out = outputs[lastOutput];
    if ((!out.texture || out.width != width || out.height != height) && !out.make(width, height)) {
      lastOutput = previousOutput;
      return nullptr;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, out.framebuffer);
    glViewport(0, 0, width, height);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    bindInputs(persistence[persistenceIndex].texture, sampler0);
    glUseProgram(variant->main);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    if (params.edgeAmount > 0.001f) {
      // The reflection blends its colour over the picture; the picture stays opaque.
      glEnable(GL_BLEND);
      // Destination alpha keeps its value through the factors zero and one. With a source alpha of
      // 0.25 the colour becomes a quarter reflection and three quarters picture.
      glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ZERO, GL_ONE);
      glUseProgram(variant->edge);
      glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    }
    // Submits the commands without waiting for them to finish.
    glFlush();
    // Recorded only after a completed draw, so a failed one is never mistaken for the picture on
    // show.
    drawnAny = true;
    drawnWidth = width;
    drawnHeight = height;
    drawnScale = scale;
    drawnParams = params;
    return reinterpret_cast<void*>(static_cast<uintptr_t>(out.texture));
  }

  // Only sets a flag, so it needs no GL call. The flag also defeats the early return, so the next
  // render() draws even when nothing else has changed.
  void clearPersistence() override { persistenceMustClear = true; }

  // Counts draws rather than calls: a render() answered with the standing picture leaves it
  // unchanged.
  uint64_t drawCount() const override { return frameCount; }

  // While this is true render() draws on every call. A new effect that depends on time needs its
  // feature bit in this mask, or its picture would freeze once the other settings stop changing.
  bool animated() const override {
    constexpr uint32_t moving = 0x10 | 0x100 | 0x200 | 0x400;  // burn-in, disturbance, interference, rolling line
    return (featuresOf(params) & moving) != 0;
  }

  std::string error() const override { return errorText; }

  // Saves and restores its own bindings, since GlStateGuard does not cover the pack state. Rows
  // start at framebuffer y = 0. Reading waits for pending drawing to finish, so it is slow
  // compared with render().
  bool readPixels(std::vector<uint8_t>& rgba, int& width, int& height) override {
    if (!drawnAny) return false;
    const Target& out = outputs[lastOutput];
    GLint readFramebuffer = 0, packAlignment = 4, packBuffer = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFramebuffer);
    glGetIntegerv(GL_PACK_ALIGNMENT, &packAlignment);
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &packBuffer);
    // With a pack buffer bound, the pointer given to glReadPixels would be taken as an offset into
    // that buffer.
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, out.framebuffer);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    width = out.width;
    height = out.height;
    rgba.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    glPixelStorei(GL_PACK_ALIGNMENT, packAlignment);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(packBuffer));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(readFramebuffer));
    return true;
  }

 private:
  // Keeps only the latest message; an earlier one is replaced.
  void fail(const std::string& text) {
    errorText = text;
    std::fprintf(stderr, "%s\n", text.c_str());
  }

  // Builds one stage from the shared source: the version line, which GLSL requires first, then the
  // defines, the file's text and a main() that calls `entry`. The #line directive makes error
  // messages count from the start of the file's own text. Returns 0 on failure.
  GLuint compile(GLenum stage, const std::string& define, const char* entry) {
    const std::string text =
        "#version 330 core\n#define " + define + "\n#line 1\n" + shaderSource + "\nvoid main() { " + entry + "(); }\n";
    GLuint shader = glCreateShader(stage);
    const char* chars = text.c_str();
    glShaderSource(shader, 1, &chars, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
      fail("crt.glsl: " + infoLog(shader, false));
      glDeleteShader(shader);
      return 0;
    }
    return shader;
  }

  static std::string infoLog(GLuint object, bool program) {
    GLint length = 0;
    program ? glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length) : glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
    // The reported length includes the terminating null and may be 0, so at least one byte is
    // reserved. The log is then cut to what was written.
    std::string log(static_cast<size_t>(std::max(length, 1)), '\0');
    GLsizei written = 0;
    program ? glGetProgramInfoLog(object, length, &written, log.data())
            : glGetShaderInfoLog(object, length, &written, log.data());
    log.resize(static_cast<size_t>(std::max(written, 0)));
    while (!log.empty() && (log.back() == '\n' || log.back() == '\0')) log.pop_back();
    return log.empty() ? "unknown failure" : log;
  }

  GLuint link(GLuint vertex, GLuint fragment) {
    // A stage that failed to compile has already reported its error, so this returns without
    // replacing the message.
    if (!vertex || !fragment) return 0;
    GLuint program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    glLinkProgram(program);
    GLint ok = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
      fail("crt.glsl: " + infoLog(program, true));
      glDeleteProgram(program);
      return 0;
    }
    GLuint block = glGetUniformBlockIndex(program, "CrtUniforms");
    // The linker may drop a block the program does not use, in which case there is nothing to
    // bind.
    if (block != GL_INVALID_INDEX) glUniformBlockBinding(program, block, UNIFORM_BINDING);
    // glUniform1i acts on the current program, so it has to be in use first. The unit numbers
    // match bindInputs(), and a location of -1 is ignored by GL.
    glUseProgram(program);
    glUniform1i(glGetUniformLocation(program, "sourceTexture"), 0);
    glUniform1i(glGetUniformLocation(program, "persistenceTexture"), 1);
    return program;
  }

  void buildPrograms(const std::string& path) {
    std::optional<std::string> source = readText(path);
    if (!source) {
      errorText = "crt.glsl is missing from the resources folder";
      return;
    }
    // Kept for the renderer's whole life, because variantFor() compiles from it whenever a new
    // combination appears.
    shaderSource = std::move(*source);
    vertexShader = compile(GL_VERTEX_SHADER, "CRT_VERTEX_STAGE", "crtVertex");
    if (!vertexShader) return;
    GLuint burnInFragment = compile(GL_FRAGMENT_SHADER, "CRT_FRAGMENT_STAGE", "burnInFragment");
    burnInProgram = link(vertexShader, burnInFragment);
    // A shader attached to a program is only marked for deletion and goes when the program does.
    // The vertex shader is kept, as every later variant links with it.
    if (burnInFragment) glDeleteShader(burnInFragment);
    // Every variant compiles the whole source, so the first one proves them all.
    ready = burnInProgram && variantFor(featuresOf(params));
  }

  struct Variant {
    GLuint main = 0;
    GLuint edge = 0;
  };

  // Returns the cached pair or builds it; null means the build failed.
  const Variant* variantFor(uint32_t features) {
    auto found = variants.find(features);
    if (found != variants.end()) return &found->second;
    // The text spans two directives, as compile() puts "#define " before it. Features 3 gives
    // CRT_FRAGMENT_STAGE on one line and CRT_FEATURES 3 on the next.
    const std::string define = "CRT_FRAGMENT_STAGE\n#define CRT_FEATURES " + std::to_string(features);
    GLuint mainFragment = compile(GL_FRAGMENT_SHADER, define, "crtFragment");
    GLuint edgeFragment = mainFragment ? compile(GL_FRAGMENT_SHADER, define, "edgeFragment") : 0;
    Variant v{link(vertexShader, mainFragment), link(vertexShader, edgeFragment)};
    for (GLuint shader : {mainFragment, edgeFragment}) {
      if (shader) glDeleteShader(shader);
    }
    if (!v.main || !v.edge) {
      if (v.main) glDeleteProgram(v.main);
      if (v.edge) glDeleteProgram(v.edge);
      // Stays false from here on, so a broken shader is not compiled again on every frame.
      ready = false;
      return nullptr;
    }
    // An unordered_map keeps its elements in place when it grows, so pointers handed out earlier
    // remain valid.
    return &variants.emplace(features, v).first->second;
  }

  void makeSourceTextures() {
    sourceWidth = uploadWidth;
    sourceHeight = uploadHeight;
    if (sourceTexture) glDeleteTextures(1, &sourceTexture);
    glGenTextures(1, &sourceTexture);
    glBindTexture(GL_TEXTURE_2D, sourceTexture);
    // Reserves storage only; render() fills it from the staging buffer straight afterwards.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, sourceWidth, sourceHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    for (Target& t : persistence) t.make(sourceWidth, sourceHeight);
    persistenceMustClear = true;
  }

  // Leaves unit 1 active. The persistence texture is read with the linear sampler even when the
  // source is read sharp.
  void bindInputs(GLuint persistenceTexture, GLuint sampler0) {
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, sourceTexture);
    glBindSampler(0, sampler0);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, persistenceTexture);
    glBindSampler(1, samplers[1]);
  }

  UniformBlock uniformsFor(int width, int height, float scale) const {
    const CrtParams& p = params;
    // Zeroes everything first, so the reserved words, burnInDecay and persistenceStep are 0 unless
    // render() sets the last two for a burn-in step.
    UniformBlock b{};
    b.outputWidth = static_cast<float>(width);
    b.outputHeight = static_cast<float>(height);
    b.sourceWidth = static_cast<float>(sourceWidth);
    b.sourceHeight = static_cast<float>(sourceHeight);
    // Subtracts in double before narrowing. Near 1,000,000 s a float moves in steps of 0.0625 s,
    // which would make motion jerky.
    b.time = static_cast<float>(clock() - createdAt);
    b.curvature = p.curvature;
    b.scanlines = p.scanlines;
    b.fixedA = p.fixedA;
    b.beamBloom = p.beamBloom;
    b.sharpness = p.sharpness;
    b.shadowMask = p.shadowMask;
    b.scale = scale;
    b.maskType = p.maskType;
    b.phosphorGlow = p.phosphorGlow;
    b.fixedB = p.fixedB;
    b.brightness = p.brightness;
    b.contrast = p.contrast;
    b.saturation = p.saturation;
    b.vignette = p.vignette;
    b.flicker = p.flicker;
    b.rgbOffset = p.rgbOffset;
    b.staticNoise = p.staticNoise;
    b.jitter = p.jitter;
    b.horizontalSync = p.horizontalSync;
    b.glowingLine = p.glowingLine;
    b.ambientLight = p.ambientLight;
    b.burnIn = p.burnIn;
    b.overscan = p.overscan;
    b.colorBleed = p.colorBleed;
    b.monochromeMode = p.monochromeMode;
    b.frameEdge = p.frameEdge;
    b.fixedC = p.fixedC;
    b.beamY = p.beamY;
    b.beamX = p.beamX;
    b.screenInset = p.screenInset;
    b.edgeAmount = p.edgeAmount;
    b.bezelRed = p.bezelRed;
    b.bezelGreen = p.bezelGreen;
    b.bezelBlue = p.bezelBlue;
    return b;
  }

  std::string shaderSource;
  GLuint vertexShader = 0;
  GLuint burnInProgram = 0;
  std::unordered_map<uint32_t, Variant> variants;
  bool ready = false;                // every stage compiled and linked
  std::array<GLuint, 2> samplers{};  // nearest, linear
  GLuint vertexArray = 0;
  GLuint uniformBuffer = 0;
  std::string errorText;

  std::array<std::vector<uint8_t>, 3> staging;
  // Starts at 2 so that the first upload lands in slot 0; lastOutput does the same for the
  // outputs.
  int lastStaging = 2;
  bool uploadWaiting = false;
  int uploadWidth = 0, uploadHeight = 0;

  GLuint sourceTexture = 0;
  int sourceWidth = 0, sourceHeight = 0;

  std::array<Target, 2> persistence;
  int persistenceIndex = 0;
  bool persistenceMustClear = false;
  // Negative means no step has been taken since the last clear.
  double lastPersistenceTime = -1.0;

  GLint maxTextureSide = 0;
  std::array<Target, 3> outputs;
  int lastOutput = 2;
  bool drawnAny = false;
  // What the last picture was drawn from.
  int drawnWidth = 0, drawnHeight = 0;
  float drawnScale = 0.0f;
  CrtParams drawnParams;

  CrtParams params;
  uint64_t frameCount = 0;
  std::function<double()> clock;
  double createdAt = 0.0;
};

}  // namespace

// Follows the Linux link to the running program, so /opt/app/run gives
// /opt/app/resources/crt.glsl. If the link cannot be read, the current directory is used instead.
// The error code overloads report failure without throwing.
std::string defaultCrtShaderPath() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  std::filesystem::path folder = ec ? std::filesystem::current_path(ec) : exe.parent_path();
  return (folder / "resources" / "crt.glsl").string();
}

std::unique_ptr<ScreenRenderer> makeGlScreenRenderer(const std::string& shaderPath, std::function<double()> clock) {
  return std::make_unique<GlScreenRenderer>(shaderPath, std::move(clock));
}

}  // namespace k7m::native
