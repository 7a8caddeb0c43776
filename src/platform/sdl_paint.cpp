// Painting: the frame in machine memory, converted into one streaming texture and presented at
// scale x scale window pixels per frame pixel, nearest neighbour.
#include <SDL.h>

#include <algorithm>
#include <cstdint>

#include "core/machine.h"
#include "platform/sdl_window.h"
#include "services/display.h"
#include "services/frame.h"

namespace zek::sdl {

namespace {

// A texture of the frame's size, made anew when the size changed. False when there is none.
bool FrameTexture(int width, int height) {
  if (gWindow.texture && gWindow.textureWidth == width && gWindow.textureHeight == height) {
    return true;
  }
  if (gWindow.texture) SDL_DestroyTexture(gWindow.texture);
  gWindow.texture = SDL_CreateTexture(gWindow.renderer, SDL_PIXELFORMAT_ARGB8888,
                                      SDL_TEXTUREACCESS_STREAMING, width, height);
  gWindow.textureWidth = gWindow.texture ? width : 0;
  gWindow.textureHeight = gWindow.texture ? height : 0;
  return gWindow.texture != nullptr;
}

}  // namespace

void Paint() {
  if (!gWindow.renderer) return;
  // Cleared before the frame is read: a repaint request made while converting pushes a new
  // event and is painted next time.
  gWindow.repaintPending.store(false, std::memory_order_release);
  gWindow.dirty = false;
  gWindow.lastPresentMs = SDL_GetTicks64();

  const int side = static_cast<int>(kMaxFrameSide);
  const int width = std::clamp<int>(gDisplay.frameWidth.load(std::memory_order_relaxed), 0, side);
  const int height = std::clamp<int>(gDisplay.frameHeight.load(std::memory_order_relaxed), 0, side);

  SDL_SetRenderDrawColor(gWindow.renderer, 0, 0, 0, 255);
  SDL_RenderClear(gWindow.renderer);
  if (width > 0 && height > 0 && FrameTexture(width, height)) {
    void* pixels = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(gWindow.texture, nullptr, &pixels, &pitch) == 0) {
      ConvertFrame(gMachine, gDisplay, static_cast<uint32_t*>(pixels), static_cast<size_t>(pitch),
                   width, height);
      SDL_UnlockTexture(gWindow.texture);
      const SDL_Rect where{0, 0, width * gWindow.scale, height * gWindow.scale};
      SDL_RenderCopy(gWindow.renderer, gWindow.texture, nullptr, &where);
    }
  }
  SDL_RenderPresent(gWindow.renderer);
}

}  // namespace zek::sdl
