// What a paint hands to the platform's drawing of a device-independent bitmap (SetDIBitsToDevice):
// one reading of the bitmap header and the palette, the frame in place in machine memory, and
// how many of its rows lie within machine memory. The display state may change while a paint
// reads it, so everything the drawing uses comes from this one reading, and the drawing never
// reads past the memory limit whatever mix of old and new fields it met.
#pragma once

#include <cstdint>

#include "core/machine.h"
#include "services/display.h"

namespace zek {

struct DibView {
  uint32_t info[10 + 256];  // the 40-byte header, then the palette (BITMAPINFO's layout)
  const uint8_t* bits;      // the frame's bottom row in machine memory; null: draw no frame
  uint32_t mode;            // as read, before anything else
  int32_t width, height;    // the area to draw: frame width and height, 0 to 4,096
  uint32_t rows;            // rows to draw from the bottom: at most the header's height
  uint32_t stride;          // bytes per row at the header's width and bit count
};

// Fills `v` for one paint. In modes 2, 3, 4 and 6 with a frame, a header of positive width and
// height up to 4,096 at 1, 4, 8 or 24 bits per pixel: bits at the frame and rows = the header's
// height, cut to the whole rows below the memory limit. Otherwise bits is null and rows 0.
void ViewFrame(const MachineState& m, const DisplayState& d, DibView& v);

}  // namespace zek
