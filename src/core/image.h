// The program image: its 32-byte header, the memory size it asks for, and loading it into a
// machine from a file or from bytes in memory. Every reader and writer of images uses these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "core/machine.h"

namespace zek {

inline constexpr uint32_t kHeaderBytes = 32;  // the body starts at file offset and address 32

// The header's fields, little-endian words in the file, in file order.
struct ImageHeader {
  uint8_t magic[4];     // 'Z', any byte, 'E', 'K'
  uint32_t bodyLength;  // bytes of body after the header
  uint32_t unused8;
  uint32_t minMemory;  // lower bound of the memory size
  uint32_t initialPc;  // becomes S2
  uint32_t initialSp;  // becomes S0, not checked
  uint32_t unused24;
  uint32_t unused28;
};

// The fields of the 32 bytes at `bytes`, and back.
ImageHeader ReadImageHeader(const uint8_t* bytes);
void WriteImageHeader(const ImageHeader& header, uint8_t* bytes);

// Bytes 0, 2 and 3 are "Z", "E" and "K"; byte 1 is not examined.
bool HasImageMagic(const ImageHeader& header);

// The extension tag: an image asks for the clock and input services by "ZEKX" in header bytes
// 24..27 and a little-endian feature word in bytes 28..31. Without the exact letters an image
// asks for nothing, whatever those bytes hold.
inline constexpr uint8_t kExtensionTag[4] = {'Z', 'E', 'K', 'X'};
inline constexpr uint32_t kExtClock = 1;  // trap 4
inline constexpr uint32_t kExtInput = 2;  // trap 5
inline constexpr uint32_t kExtKnown = kExtClock | kExtInput;

// Whether the header holds the tag, and its feature word (0 without the tag).
bool HasExtensionTag(const ImageHeader& header);
uint32_t ExtensionFeatures(const ImageHeader& header);
// The same from the 32 header bytes, such as a machine's header copy.
uint32_t ExtensionFeatures(const uint8_t* headerBytes);
// The reserved feature bits the tag sets, which hosts ignore.
inline uint32_t UnknownExtensions(const uint8_t* headerBytes) {
  return ExtensionFeatures(headerBytes) & ~kExtKnown;
}

// M: the larger of the body length and the minimum memory size. An image loads only when M is at
// most kMaxMemorySize.
inline uint32_t MemorySizeOf(const ImageHeader& header) {
  return header.bodyLength > header.minMemory ? header.bodyLength : header.minMemory;
}

// The memory limit for M (at most kMaxMemorySize): M + 43 rounded down to a multiple of 4, so the
// whole body lies at least 8 bytes below the limit.
constexpr uint32_t MemoryLimitFor(uint32_t memorySize) {
  return (memorySize + 43) & ~3u;
}
static_assert(MemoryLimitFor(0) == 40 && MemoryLimitFor(1) == 44 && MemoryLimitFor(5) == 48);
static_assert(MemoryLimitFor(kMaxMemorySize) == 100'000'040);

enum class LoadStatus : uint8_t {
  kLoaded,
  kBusy,           // the loading bit was set: a load is under way or failed before
  kCannotRead,     // the file could not be opened or read; `error` says why
  kShortMagic,     // fewer than 4 bytes, without the magic
  kBadMagic,       //
  kTooLarge,       // M above kMaxMemorySize
  kPcBeyondLimit,  // the initial PC is above the memory limit
};

struct LoadResult {
  LoadStatus status = LoadStatus::kLoaded;
  int error = 0;  // the system's error number, for kCannotRead
  bool ok() const { return status == LoadStatus::kLoaded; }
};

// Why a load failed, in words ("not an image (bad magic)", "Is a directory", ...).
std::string LoadFailureText(const LoadResult& result);

// Loads an image whose whole file content is `file`. The same refusals and the same state as
// LoadImage; std::bad_alloc when memory cannot be obtained.
LoadResult LoadImageBytes(std::span<const uint8_t> file, MachineState& m = gMachine);

// LoadImage with the reason of a refusal: the file is opened once and read from its start to the
// end of the body without seeking, so pipes and FIFOs load like regular files.
LoadResult LoadImageFile(const std::string& path, MachineState& m = gMachine);

}  // namespace zek
