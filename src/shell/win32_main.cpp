// The Windows desktop host's entry: the main window, the choice of the image (first argument or
// the file-open dialog), the run on the worker, and at the end the running-time report, the
// machine program's files closed and exit status 0.
#include <windows.h>
#undef LoadImage  // windows.h names LoadImageA so; the machine has its own LoadImage
// commdlg.h builds on windows.h.
#include <commdlg.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>

#include "core/machine.h"
#include "platform/process_start.h"
#include "platform/win32_window.h"
#include "services/display.h"
#include "services/files.h"
#include "services/running_time.h"
#include "services/worker.h"
#include "shell/command_line.h"

namespace zek::shell {

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kReportCaption[] = "Running time";
constexpr char kOutOfMemoryText[] = "Not enough memory for the machine.";
constexpr char kInitialName[] = "test.zek";
constexpr char kFilters[] = "ZEK files\0*.zek\0All files\0*.*\0";  // the literal adds the last 0
constexpr DWORD kDialogFlags = OFN_HIDEREADONLY | OFN_FILEMUSTEXIST | OFN_LONGNAMES;
static_assert(kDialogFlags == 0x00201004);
constexpr int kOuterX = 64, kOuterY = 32, kOuterWidth = 256, kOuterHeight = 192;

struct ShellState {
  std::string decimalSeparator = ".";
  Clock::time_point start;
  char fileName[1024];
};

ShellState gShell;

// Ends the process without static destructors: the worker may still be running the machine.
[[noreturn]] void EndProcess(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

// The user's decimal separator from the locale settings; "." when there is none.
std::string LocaleDecimalSeparator() {
  char buffer[8] = {};
  const int n = ::GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, buffer, sizeof buffer);
  return n > 1 ? std::string(buffer) : std::string(".");
}

std::string RunningTimeText(double seconds) {
  std::string text = FormatRunningTime(seconds, '.');
  const size_t at = text.find('.');
  if (at != std::string::npos) text.replace(at, 1, gShell.decimalSeparator);
  return text + " sec.";
}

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

// The dialog in its form without the later extension members: a structure size of
// OPENFILENAME_SIZE_VERSION_400A, which is 76 bytes only in a 32-bit build.
bool ChooseImageFile(std::string& path) {
  std::snprintf(gShell.fileName, sizeof gShell.fileName, "%s", kInitialName);
  OPENFILENAMEA ofn{};
  ofn.lStructSize = OPENFILENAME_SIZE_VERSION_400A;
  ofn.hwndOwner = win32::gMain.window;
  ofn.lpstrFilter = kFilters;
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = gShell.fileName;
  ofn.nMaxFile = sizeof gShell.fileName - 1;
  ofn.Flags = kDialogFlags;
  if (!::GetOpenFileNameA(&ofn)) return false;
  path = gShell.fileName;
  return true;
}

void ShowOutOfMemory() {
  std::fprintf(stderr, "zekora: %s\n", kOutOfMemoryText);
  ::MessageBoxA(win32::gMain.window, kOutOfMemoryText, win32::kTitle, MB_OK | MB_ICONERROR);
}

// --help and --version: a GUI program has no console of its own, so the text goes to standard
// output when the caller gave it one (redirected, or inherited from a console), else into a
// message box.
[[noreturn]] void ShowText(const char* text) {
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (out != nullptr && out != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    const DWORD size = static_cast<DWORD>(std::strlen(text));
    EndProcess(::WriteFile(out, text, size, &written, nullptr) && written == size ? 0 : 1);
  }
  ::MessageBoxA(nullptr, text, win32::kTitle, MB_OK);
  EndProcess(0);
}

void ShowStartFailure(const std::string& why) {
  const std::string text = "Cannot start the machine: " + why;
  std::fprintf(stderr, "zekora: cannot start the machine: %s\n", why.c_str());
  ::MessageBoxA(win32::gMain.window, text.c_str(), win32::kTitle, MB_OK | MB_ICONERROR);
}

// Chooses the image, loads it and starts the worker; on a cancelled dialog or a failed load the
// window is asked to close at once, so the message loop ends right away.
void ChooseLoadAndStart(const std::optional<std::string>& image) {
  gShell.start = Clock::now();
  InitDisplay(gDisplay.frameWidth.load(), gDisplay.frameHeight.load(), gDisplay.borderWidth,
              gDisplay.borderHeight);
  std::string path;
  if (image) {
    path = *image;
  } else if (!ChooseImageFile(path)) {
    // The report then shows how long the dialog was open.
    ::SendMessageA(win32::gMain.window, WM_CLOSE, 0, 0);
    return;
  }
  bool loaded = false;
  try {
    loaded = LoadImage(path);
  } catch (const std::bad_alloc&) {
    ShowOutOfMemory();
    EndProcess(1);
  }
  if (loaded) {
    std::string why;
    if (!StartWorker(gMachine, &why)) {
      ShowStartFailure(why.empty() ? "refused" : why);
      EndProcess(1);
    }
  } else {
    ::SendMessageA(win32::gMain.window, WM_CLOSE, 0, 0);
  }
  gShell.start = Clock::now();
}

void RunMessageLoop() {
  MSG msg;
  // An error result (-1) is handled like any message: it cannot happen for this thread's queue.
  while (::GetMessageA(&msg, nullptr, 0, 0) != 0) {
    ::TranslateMessage(&msg);
    ::DispatchMessageA(&msg);
  }
}

}  // namespace

int Main(int argc, char** argv) {
  platform::EnsureStandardDescriptors();
  platform::IgnoreFileSizeSignal();
  const HostCommandLine command = ParseHostCommandLine(argc, argv);
  if (command.request != HostRequest::kRun) {
    ShowText(command.request == HostRequest::kHelp ? kHostHelp : kHostVersion);
  }
  gShell.decimalSeparator = LocaleDecimalSeparator();
  gShell.start = Clock::now();
  const HINSTANCE instance = ::GetModuleHandleA(nullptr);
  RegisterWindowClass(instance);
  win32::gMain.black = ::CreateSolidBrush(RGB(0, 0, 0));
  win32::gMain.window =
      ::CreateWindowExA(0, win32::kClassName, win32::kTitle, WS_CAPTION | WS_SYSMENU, kOuterX,
                        kOuterY, kOuterWidth, kOuterHeight, nullptr, nullptr, instance, nullptr);
  RECT client{0, 0, 0, 0};
  ::GetClientRect(win32::gMain.window, &client);
  InitDisplay(client.right, client.bottom, kOuterWidth - client.right,
              kOuterHeight - client.bottom);

  if (win32::gMain.window) {
    ::ShowWindow(win32::gMain.window, SW_SHOW);
    ::UpdateWindow(win32::gMain.window);
    ChooseLoadAndStart(command.image);
    RunMessageLoop();
  }

  const double seconds = std::chrono::duration<double>(Clock::now() - gShell.start).count();
  ::MessageBoxA(win32::gMain.window, RunningTimeText(seconds).c_str(), kReportCaption, MB_OK);
  CloseFilesAtShutdown();
  EndProcess(0);
}

}  // namespace zek::shell

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  return zek::shell::Main(__argc, __argv);
}
