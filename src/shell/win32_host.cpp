// The desktop host over the Win32 main window: the host of host.h.
#include <windows.h>
#undef LoadImage  // windows.h names LoadImageA so; the machine has its own LoadImage
// commdlg.h builds on windows.h.
#include <commdlg.h>

#include <cstdio>

#include "platform/win32_window.h"
#include "services/display.h"
#include "shell/host.h"

namespace zek::shell {

namespace {

constexpr char kInitialName[] = "test.zek";
constexpr char kFilters[] = "ZEK files\0*.zek\0All files\0*.*\0";  // the literal adds the last 0
constexpr DWORD kDialogFlags = OFN_HIDEREADONLY | OFN_FILEMUSTEXIST | OFN_LONGNAMES;
static_assert(kDialogFlags == 0x00201004);
constexpr int kOuterX = 64, kOuterY = 32, kOuterWidth = 256, kOuterHeight = 192;

// The dialog's file-name buffer.
char gFileName[1024];

void RegisterWindowClass(HINSTANCE instance) {
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_OWNDC;
  wc.lpfnWndProc = win32::WindowProcedure;
  wc.hInstance = instance;
  wc.hIcon = ::LoadIconA(nullptr, IDI_APPLICATION);
  wc.hIconSm = ::LoadIconA(nullptr, IDI_APPLICATION);
  wc.hCursor = ::LoadCursorA(nullptr, IDC_ARROW);
  wc.hbrBackground = nullptr;  // never erased: painting covers the whole client area
  wc.lpszClassName = win32::kClassName;
  ::RegisterClassExA(&wc);  // a failure shows as the failure to create the window
}

}  // namespace

// The user's decimal separator from the locale settings; "." when there is none.
std::string HostDecimalSeparator() {
  char buffer[8] = {};
  const int n = ::GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, buffer, sizeof buffer);
  return n > 1 ? std::string(buffer) : std::string(".");
}

bool HostCreateWindow(int scale, std::string& error) {
  const HINSTANCE instance = ::GetModuleHandleA(nullptr);
  RegisterWindowClass(instance);
  win32::gMain.black = ::CreateSolidBrush(RGB(0, 0, 0));
  win32::gMain.window =
      ::CreateWindowExA(0, win32::kClassName, win32::kTitle, WS_CAPTION | WS_SYSMENU, kOuterX,
                        kOuterY, kOuterWidth, kOuterHeight, nullptr, nullptr, instance, nullptr);
  if (!win32::gMain.window) {
    error = "CreateWindowExA failed with error " + std::to_string(::GetLastError());
    return false;
  }
  RECT client{0, 0, 0, 0};
  ::GetClientRect(win32::gMain.window, &client);
  InitDisplay(client.right, client.bottom, kOuterWidth - client.right,
              kOuterHeight - client.bottom);
  // At another scale the client area grows around the same frame; the machine sees the frame.
  win32::gMain.scaleSetting = scale;
  win32::gMain.scale = win32::ScaleFor(client.right, client.bottom, kOuterX, kOuterY);
  if (win32::gMain.scale != 1) {
    ::MoveWindow(win32::gMain.window, kOuterX, kOuterY,
                 client.right * win32::gMain.scale + gDisplay.borderWidth,
                 client.bottom * win32::gMain.scale + gDisplay.borderHeight, FALSE);
  }
  ::ShowWindow(win32::gMain.window, SW_SHOW);
  ::UpdateWindow(win32::gMain.window);
  return true;
}

// The dialog in its form without the later extension members: a structure size of
// OPENFILENAME_SIZE_VERSION_400A, which is 76 bytes only in a 32-bit build.
std::optional<std::string> HostChooseFile() {
  std::snprintf(gFileName, sizeof gFileName, "%s", kInitialName);
  OPENFILENAMEA ofn{};
  ofn.lStructSize = OPENFILENAME_SIZE_VERSION_400A;
  ofn.hwndOwner = win32::gMain.window;
  ofn.lpstrFilter = kFilters;
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = gFileName;
  ofn.nMaxFile = sizeof gFileName - 1;
  ofn.Flags = kDialogFlags;
  if (!::GetOpenFileNameA(&ofn)) return std::nullopt;
  return std::string(gFileName);
}

void HostMessageBox(const std::string& text, const char* caption, BoxKind kind) {
  const UINT icon = kind == BoxKind::kError ? MB_ICONERROR : 0;  // the report has no icon
  ::MessageBoxA(win32::gMain.window, text.c_str(), caption, MB_OK | icon);
}

void HostRunMessageLoop() {
  MSG msg;
  // An error result (-1) is handled like any message: it cannot happen for this thread's queue.
  while (::GetMessageA(&msg, nullptr, 0, 0) != 0) {
    ::TranslateMessage(&msg);
    ::DispatchMessageA(&msg);
  }
}

void HostClose() {
  ::SendMessageA(win32::gMain.window, WM_CLOSE, 0, 0);
}

}  // namespace zek::shell
