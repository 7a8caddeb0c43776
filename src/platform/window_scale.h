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
// client area of the scaled frame fits into availWidth x availHeight (at least 1). A setting is
// lowered to the largest scale whose client area fits into screenWidth x screenHeight, the
// screen's usable area less the window's frame (at least 1; no bound when either is 0 or less),
// so that the window's memory is bounded by the screen, not by the scale. In every case no more
// than keeps the client area within kMaxScaledSide.
constexpr int FitScale(int setting, int width, int height, int availWidth, int availHeight,
                       int screenWidth = 0, int screenHeight = 0) {
  width = std::max(width, 1);
  height = std::max(height, 1);
  int scale = setting;
  if (setting == kScaleAuto) {
    scale = std::clamp(std::min(availWidth / width, availHeight / height), 1, kMaxScale);
  } else if (screenWidth > 0 && screenHeight > 0) {
    scale = std::min(scale, std::max(1, std::min(screenWidth / width, screenHeight / height)));
  }
  const int bound = std::max(1, kMaxScaledSide / std::max(width, height));
  return std::clamp(scale, 1, bound);
}
static_assert(FitScale(16, 4096, 4096, 0, 0, 1900, 1000) == 1);
static_assert(FitScale(4, 320, 200, 0, 0, 1000, 700) == 3);
static_assert(FitScale(16, 4096, 4096, 0, 0) == 4);

// The one line on stderr when the scale asked for was lowered: the scale used and why (it stands
// for the note that the window reaches beyond the screen). Once for each frame size and scale;
// called on the window thread only. Whether the scale was lowered.
inline bool NoteScaleLowered(int width, int height, int asked, int used, int screenWidth,
                             int screenHeight) {
  static int notedWidth = -1, notedHeight = -1, notedScale = -1;
  if (used >= asked) return false;
  if (width == notedWidth && height == notedHeight && used == notedScale) return true;
  notedWidth = width;
  notedHeight = height;
  notedScale = used;
  const long w = static_cast<long>(width) * asked, h = static_cast<long>(height) * asked;
  if (screenWidth > 0 && screenHeight > 0) {
    std::fprintf(stderr,
                 "zekora: the %dx%d frame is shown at scale %d, not %d: at %d its %ldx%ld "
                 "would not fit the screen (%dx%d inside the window's frame)\n",
                 width, height, used, asked, asked, w, h, screenWidth, screenHeight);
  } else {
    std::fprintf(stderr,
                 "zekora: the %dx%d frame is shown at scale %d, not %d: at %d its %ldx%ld "
                 "would exceed %d pixels a side\n",
                 width, height, used, asked, asked, w, h, kMaxScaledSide);
  }
  return true;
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
