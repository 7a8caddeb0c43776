// The machine: register banks, memory, header copy and host status bits. One process-wide
// instance, gMachine; tests make fresh ones with ResetMachine.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

namespace zek {

// Status bits.
inline constexpr uint8_t kWorkerStarted = 0x04;
inline constexpr uint8_t kRunFinished = 0x10;
inline constexpr uint8_t kLoading = 0x40;

// System register roles.
// clang-format off
inline constexpr unsigned kSP = 0;       // address of the most recently pushed word
inline constexpr unsigned kFlags = 1;    // current flags 15..8, previous flags 7..0
inline constexpr unsigned kSavedPC = 2;  // where RunMachine starts and stores the PC at exit
inline constexpr unsigned kTrapBase = 3; // trap table address, 0 for none
inline constexpr unsigned kCounterA = 14;
inline constexpr unsigned kCounterB = 15;

inline constexpr uint32_t kMaxMemorySize = 100'000'000;  // largest accepted M
inline constexpr uint32_t kGuardBytes = 31;              // 0xFF bytes at limit .. limit+30
inline constexpr uint32_t kBufferSlack = 32;             // buffer = limit + 32 bytes
// clang-format on

struct FreeDeleter {
  void operator()(uint8_t* p) const { std::free(p); }
};

// Machine memory as one memory object (Linux): the plain view, with the slack bytes past the
// limit, mapped at the load; the guarded view, inside a reservation of 4 GiB and two pages, where
// machine address limit + 1 begins a page that cannot be touched (so that translated code needs
// no compare before an access), mapped when translated code first runs on the machine. Both are
// unmapped on release.
struct MemoryViews {
  int fd = -1;              // the memory object while the load writes into it
  uint8_t* view = nullptr;  // the plain view (machine address 0 lies `offset` bytes in)
  size_t viewBytes = 0;
  uint8_t* reserve = nullptr;  // the reservation holding the guarded view
  size_t reserveBytes = 0;
  size_t offset = 0;     // where machine address 0 lies in the object and in each view
  bool refused = false;  // the system refused the guarded view once: not asked again
  MemoryViews() = default;
  MemoryViews(const MemoryViews&) = delete;
  MemoryViews& operator=(const MemoryViews&) = delete;
  ~MemoryViews() { Release(); }
  void Release();
};

struct MachineState {
  uint32_t R[16];
  uint32_t S[16];
  uint32_t X[16];
  uint8_t* memory;   // machine address 0
  uint8_t* window2;  // base of the second window
  uint32_t limit;    // highest address at which an access may start; multiple of 4
  uint32_t window2Limit;
  uint8_t header[32];  // the image header as read
  std::thread worker;
  // Read by the window thread and tests while the worker sets bits.
  std::atomic<uint8_t> status;
  // Owns the buffer behind `memory`; never released while the process runs.
  std::unique_ptr<uint8_t, FreeDeleter> buffer;
  // Or the views, where machine memory was mapped (then `buffer` is empty).
  MemoryViews views;
  // Machine address 0 in the guarded view, or null where there is none (yet, or on another
  // host, or the system refused it): then translated code compares every address with the limit.
  uint8_t* guarded = nullptr;
};

extern MachineState gMachine;

// Returns m to the all-zero state of process start (frees its memory). The worker must not run.
void ResetMachine(MachineState& m = gMachine);

// Loads an image file. False on every refusal (LoadImageFile in image.h says why);
// std::bad_alloc when memory cannot be obtained.
bool LoadImage(const std::string& path, MachineState& m = gMachine);

}  // namespace zek
