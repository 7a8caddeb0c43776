// Which rows of a frame painting draws when the frame reaches the memory limit: the same rule for
// the SDL conversion and the Win32 bitmap drawing.
#pragma once

#include <algorithm>
#include <cstdint>

namespace zek {

// Rows of a bottom-up frame at machine address `frame`, `stride` bytes apart, that lie wholly
// below the memory limit, padding included: the set-mode check counts whole rows, and the
// platform's bitmap drawing may read a row's padding. At most `height`; these rows are drawn
// from the bottom up and every row above them is black. A row never straddles the limit.
constexpr uint64_t RowsBelowLimit(uint64_t frame, uint64_t stride, uint64_t height,
                                  uint64_t limit) {
  if (frame >= limit) return 0;
  if (stride == 0) return height;
  return std::min(height, (limit - frame) / stride);
}

}  // namespace zek
