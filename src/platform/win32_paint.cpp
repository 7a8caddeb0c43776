// Painting the Win32 main window: the frame goes to SetDIBitsToDevice in place in machine memory,
// with the header and palette of one bounded reading of the display state (dib_view.h).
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
  if (view.mode == 0) {
    FillBlack(dc, view.width, view.height);
    return;
  }
  if (!view.bits) return;
  // Rows that are not in machine memory are not drawn; the area they would cover stays black.
  if (view.rows < static_cast<uint32_t>(view.height)) FillBlack(dc, view.width, view.height);
  static BitmapInfo info;
  std::memcpy(&info, view.info, sizeof info);
  ::SetDIBitsToDevice(dc, 0, 0, static_cast<DWORD>(view.width), static_cast<DWORD>(view.height), 0,
                      0, 0, view.rows, view.bits, reinterpret_cast<const BITMAPINFO*>(&info),
                      DIB_RGB_COLORS);
}

}  // namespace zek::win32
