/*
 * Plays sound by letting SDL's audio thread call the render function given to open. The render
 * function and the audio subsystem are held from a successful open until close.
 */
#include "app/platform/sdl_audio_device.h"

#include <SDL.h>

#include <cstring>

namespace k7m::native {

namespace {

class SdlAudioDevice final : public AudioDevice {
 public:
  ~SdlAudioDevice() override { close(); }

  bool open(double sampleRate, Render fill) override {
    close();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
    // Set before the device exists, since the callback uses it as soon as playback is unpaused.
    render = std::move(fill);
    SDL_AudioSpec want;
    std::memset(&want, 0, sizeof want);
    want.freq = static_cast<int>(sampleRate);
    want.format = AUDIO_F32SYS;
    want.channels = 2;
    // Frames per callback: at 48000 Hz, 512 frames last about 10.7 ms.
    want.samples = 512;
    want.callback = &SdlAudioDevice::callback;
    want.userdata = this;
    SDL_AudioSpec have;
    // No changes allowed: SDL converts whatever the card wants from this.
    device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device == 0) {
      // Undone here because close returns early while device is 0.
      SDL_QuitSubSystem(SDL_INIT_AUDIO);
      render = nullptr;
      return false;
    }
    SDL_PauseAudioDevice(device, 0);
    return true;
  }

  void close() override {
    if (device == 0) return;
    // Waits for a callback in progress; none starts afterwards.
    SDL_CloseAudioDevice(device);
    device = 0;
    render = nullptr;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }

  bool connected() const override { return device != 0 && SDL_GetAudioDeviceStatus(device) != SDL_AUDIO_STOPPED; }

 private:
  static void callback(void* userdata, Uint8* stream, int bytes) {
    auto* self = static_cast<SdlAudioDevice*>(userdata);
    // A frame is two floats, 8 bytes, so 4096 bytes are 512 frames.
    const auto frames = static_cast<unsigned long>(bytes) / (2 * sizeof(float));
    self->render(reinterpret_cast<float*>(stream), frames);
  }

  SDL_AudioDeviceID device = 0;
  Render render;
};

}  // namespace

std::unique_ptr<AudioDevice> makeSdlAudioDevice() { return std::make_unique<SdlAudioDevice>(); }

}  // namespace k7m::native
