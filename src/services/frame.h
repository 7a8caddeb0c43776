// Frame conversion for painting: the frame in machine memory, described by the display state,
// turned into a top-down 32-bit image.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/machine.h"
#include "services/display.h"

namespace zek {

// Fills a width x height image of 0xFFRRGGBB pixels (SDL's ARGB8888), row r at
// out + r * outPitchBytes, with what the window shows: in modes 2, 3, 4 and 6 the frame at 1, 4,
// 8 or 24 bits per pixel (rows bottom-up in memory, palette entries blue, green, red, reserved),
// black everywhere else (mode 0, other modes, and the part of the image outside the frame).
// Reads the display state once and never reads outside machine memory, whatever it holds; rows
// of the frame that do not lie wholly below the memory limit, padding included, are black
// (RowsBelowLimit, the rule the Win32 drawing follows too).
void ConvertFrame(const MachineState& m, const DisplayState& d, uint32_t* out, size_t outPitchBytes,
                  int width, int height);

}  // namespace zek
