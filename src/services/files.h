// The file service: up to 16 open files inside the data directory "vmdat", which is relative to
// the current directory. Slots are numbered 1 to 16; the number is the machine program's handle.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "core/machine.h"

namespace zek {

inline constexpr int kFileSlots = 16;
inline constexpr char kDataDir[] = "vmdat";

// Open modes.
inline constexpr uint32_t kSlotFree = 0;
inline constexpr uint32_t kSlotCreated = 1;
inline constexpr uint32_t kSlotReadOnly = 2;
inline constexpr uint32_t kSlotReadWrite = 3;
inline constexpr uint32_t kSlotAppend = 4;

// A POSIX descriptor, or a Win32 file handle's value.
using FileHandle = std::intptr_t;
inline constexpr FileHandle kNoFile = -1;

struct FileSlot {
  FileHandle file;  // valid while openMode is not kSlotFree
  uint32_t openMode;
};

// Who may use the table: the worker enters a call Idle -> InCall; shutdown moves it to Barred.
enum class FileGate : uint8_t { Idle, InCall, Barred };

struct FileTable {
  FileSlot slot[kFileSlots];  // slot n is slot[n - 1]
  bool dataDirMade;
  std::atomic<FileGate> gate;
};

extern FileTable gFiles;

// The file name at machine address `address`: the leading run of allowed characters (space, '-',
// '.', digits, letters, '_') within the 255 bytes from there and below the memory limit. Empty
// when refused (nothing there, or a name that starts with '.').
std::string FetchFileName(const MachineState& m, uint32_t address);

// Trap 3: the function code in R0, arguments and results in R1..R3.
void FileService(MachineState& m = gMachine, FileTable& t = gFiles);

// Closes every open file and returns the table to its process-start state. Not while the worker
// can call FileService.
void ResetFiles(FileTable& t = gFiles);

// The host's last step; never waits. Bars the worker from the table and closes every open file,
// now when the worker is not inside FileService, else when its call ends.
void CloseFilesAtShutdown(FileTable& t = gFiles);

}  // namespace zek
