// Painting the Win32 main window: the frame goes to SetDIBitsToDevice (StretchDIBits at a scale
// other than 1) in place in machine memory, with the header and palette of one bounded reading of
// the display state (dib_view.h).
#include <cstring>

#include "core/machine.h"
#include "platform/win32_window.h"
#include "services/dib_view.h"
#include "services/display.h"

namespace zek::win32 {

namespace {

// BITMAPINFO with the whole palette.
struct BitmapInfo {
  BITMAPINFOHEADER header;
  RGBQUAD palette[256];
};
static_assert(sizeof(BitmapInfo) == sizeof(DibView::info));

void FillBlack(HDC dc, int width, int height) {
  const RECT area{0, 0, width, height};
  ::FillRect(dc, &area, gMain.black);
}

}  // namespace

void PaintFrame(HDC dc) {
  // Painting runs only on the window thread, so one view serves every paint.
  static DibView view;
  ViewFrame(gMachine, gDisplay, view);
  const int scale = gMain.scale.load(std::memory_order_relaxed);
  if (view.mode == 0) {
    FillBlack(dc, view.width * scale, view.height * scale);
    return;
  }
  if (!view.bits) return;
  // Rows that are not in machine memory are not drawn; the area they would cover stays black.
  if (view.rows < static_cast<uint32_t>(view.height)) {
    FillBlack(dc, view.width * scale, view.height * scale);
  }
  static BitmapInfo info;
  std::memcpy(&info, view.info, sizeof info);
  if (scale != 1) {
    if (view.rows == 0) return;
    // A bitmap of the drawn rows alone, so that nothing past them is read; bottom-up, its top
    // row lands where the frame's row `rows - 1` from the bottom is shown.
    const int rows = static_cast<int>(view.rows);
    info.header.biHeight = rows;
    info.header.biSizeImage = view.rows * view.stride;
    ::SetStretchBltMode(dc, COLORONCOLOR);
    ::StretchDIBits(dc, 0, (view.height - rows) * scale, view.width * scale, rows * scale, 0, 0,
                    view.width, rows, view.bits, reinterpret_cast<const BITMAPINFO*>(&info),
                    DIB_RGB_COLORS, SRCCOPY);
    return;
  }
  ::SetDIBitsToDevice(dc, 0, 0, static_cast<DWORD>(view.width), static_cast<DWORD>(view.height), 0,
                      0, 0, view.rows, view.bits, reinterpret_cast<const BITMAPINFO*>(&info),
                      DIB_RGB_COLORS);
}

}  // namespace zek::win32
