// How many window pixels, each way, show one frame pixel: the same rule in every backend.
#pragma once

#include <algorithm>
#include <cstdio>

namespace zek::platform {

// The scale the command line may ask for: 1 to kMaxScale, or kScaleAuto, the largest that fits.
inline constexpr int kScaleAuto = 0;
inline constexpr int kMaxScale = 16;
// No scale makes the client area wider or taller than this.
inline constexpr int kMaxScaledSide = 16384;

// The scale for a frame of width x height: `setting`, or with kScaleAuto the largest at which a
// client area of the scaled frame fits into availWidth x availHeight (at least 1); in both cases
// no more than keeps the client area within kMaxScaledSide.
constexpr int FitScale(int setting, int width, int height, int availWidth, int availHeight) {
  width = std::max(width, 1);
  height = std::max(height, 1);
  int scale = setting;
  if (setting == kScaleAuto) {
    scale = std::clamp(std::min(availWidth / width, availHeight / height), 1, kMaxScale);
  }
  const int bound = std::max(1, kMaxScaledSide / std::max(width, height));
  return std::clamp(scale, 1, bound);
}

// Whether the window of outerWidth x outerHeight with its outer corner at (left, top) reaches
// beyond the usable area [areaLeft, areaRight) x [areaTop, areaBottom).
constexpr bool BeyondArea(int left, int top, int outerWidth, int outerHeight, int areaLeft,
                          int areaTop, int areaRight, int areaBottom) {
  return left < areaLeft || top < areaTop || left + outerWidth > areaRight ||
         top + outerHeight > areaBottom;
}

// The frame pixel under the window pixel (windowX, windowY) of a client area showing a
// frameWidth x frameHeight frame at `scale`: the scale undone, -1, -1 outside the frame.
constexpr void FramePointer(int windowX, int windowY, int scale, int frameWidth, int frameHeight,
                            int& x, int& y) {
  scale = std::max(scale, 1);
  if (windowX < 0 || windowY < 0 || windowX >= frameWidth * scale ||
      windowY >= frameHeight * scale) {
    x = y = -1;
    return;
  }
  x = windowX / scale;
  y = windowY / scale;
}

// The note on stderr for a window that reaches beyond the screen's usable area.
inline void NoteBeyondScreen(int width, int height, int scale, int outerWidth, int outerHeight,
                             int areaWidth, int areaHeight) {
  std::fprintf(stderr,
               "zekora: the window for the %dx%d frame at scale %d (%dx%d) reaches beyond the "
               "screen (%dx%d)\n",
               width, height, scale, outerWidth, outerHeight, areaWidth, areaHeight);
}

}  // namespace zek::platform
