// Trap 3: files inside the data directory, over the platform's file operations (file_ops.h).
#include "services/files.h"

#include <algorithm>
#include <cstring>

#include "exec/store.h"
#include "services/file_ops.h"

namespace zek {

FileTable gFiles{};

namespace {

constexpr uint32_t kMaxNameLength = 255;
constexpr uint32_t kMaxSeek = 2'000'000'000;

bool AllowedInName(uint8_t c) {
  return c == ' ' || c == '-' || c == '.' || c == '_' || (c >= '0' && c <= '9') ||
         (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Slot numbers are signed: valid from 1 to 16.
FileSlot* SlotAt(FileTable& t, uint32_t number) {
  const auto n = static_cast<int32_t>(number);
  return n >= 1 && n <= kFileSlots ? &t.slot[n - 1] : nullptr;
}

// The free slot with the highest number, 0 when none is free.
uint32_t FreeSlot(const FileTable& t) {
  for (int n = kFileSlots; n >= 1; --n) {
    if (t.slot[n - 1].openMode == kSlotFree) return static_cast<uint32_t>(n);
  }
  return 0;
}

// A size of 4 GiB or more saturates at 0xFFFFFFFF rather than wrapping: a program then never
// takes a large file for a small one (a wrapped 4 GiB + 32 would read as 32 bytes).
uint32_t SizeForMachine(uint64_t size) {
  return static_cast<uint32_t>(std::min<uint64_t>(size, UINT32_MAX));
}

void CloseAll(FileTable& t) {
  for (FileSlot& s : t.slot) {
    if (s.openMode != kSlotFree) file_ops::Close(s.file);
    s.file = kNoFile;
    s.openMode = kSlotFree;
  }
}

// Functions 1 to 4.
void Open(MachineState& m, FileTable& t) {
  const uint32_t function = m.R[0];
  const uint32_t number = FreeSlot(t);
  const std::string name = FetchFileName(m, m.R[1]);
  if (number == 0 || name.empty()) {
    m.R[2] = 0;
    return;
  }
  using file_ops::Access;
  FileHandle f = kNoFile;
  uint32_t mode = kSlotFree;
  switch (function) {
    case 1:
      f = file_ops::Open(name, Access::kCreate);
      mode = kSlotCreated;
      break;
    case 2:
      f = file_ops::Open(name, Access::kRead);
      mode = kSlotReadOnly;
      break;
    case 3:
      f = file_ops::Open(name, Access::kReadWrite);
      mode = kSlotReadWrite;
      break;
    default:
      f = file_ops::Open(name, Access::kReadWrite);
      if (f == kNoFile) f = file_ops::Open(name, Access::kCreate);
      mode = kSlotAppend;
      break;
  }
  if (f == kNoFile) {
    m.R[2] = 0;
    return;
  }
  FileSlot& s = t.slot[number - 1];
  s.file = f;
  s.openMode = mode;
  m.R[2] = number;
  if (function == 1) return;
  m.R[3] = SizeForMachine(file_ops::Size(f));
  // Appends go to the real end, also past 4 GiB where the machine's size no longer names it.
  if (function == 4) file_ops::SeekToEnd(f);
}

void Close(MachineState& m, FileTable& t) {
  FileSlot* s = SlotAt(t, m.R[2]);
  if (!s) return;
  if (s->openMode != kSlotFree) file_ops::Close(s->file);
  s->file = kNoFile;
  s->openMode = kSlotFree;
}

void Seek(MachineState& m, FileTable& t) {
  FileSlot* s = SlotAt(t, m.R[2]);
  const uint32_t position = std::min(m.R[1], kMaxSeek);
  if (!s || s->openMode == kSlotFree || s->openMode == kSlotAppend) {
    m.R[1] = 0;
    return;
  }
  const int64_t now = file_ops::SeekTo(s->file, position);
  m.R[1] = now < 0 ? 0 : static_cast<uint32_t>(now);
}

// Functions 7 and 8: straight between the file and machine memory, clamped at the limit.
void Transfer(MachineState& m, FileTable& t, bool write) {
  FileSlot* s = SlotAt(t, m.R[2]);
  const bool allowed = s && (write ? s->openMode != kSlotFree && s->openMode != kSlotReadOnly
                                   : s->openMode != kSlotFree && s->openMode != kSlotAppend);
  const uint32_t address = m.R[1];
  if (!allowed || address >= m.limit) {
    m.R[3] = 0;
    return;
  }
  const uint32_t count = std::min(m.R[3], m.limit - address);
  uint8_t* p = write ? m.memory + address : StoreBlock(m, address, count);
  uint32_t done = 0;
  while (done < count) {
    const int64_t n = write ? file_ops::Write(s->file, p + done, count - done)
                            : file_ops::Read(s->file, p + done, count - done);
    if (n <= 0) break;
    done += static_cast<uint32_t>(n);
  }
  m.R[3] = done;
}

void ListDirectory(MachineState& m) {
  const uint32_t address = m.R[1], size = m.R[2];
  if (address >= m.limit || uint64_t{address} + size > m.limit || size < 2) {
    m.R[2] = 0;
    return;
  }
  uint8_t* p = StoreBlock(m, address, size);
  uint32_t left = size, total = 1;
  file_ops::DirSearch search;
  if (!file_ops::FirstEntry(search)) {
    p[0] = 0;
    p[1] = 0;
    m.R[2] = 0;
    return;
  }
  do {
    const size_t full = search.name.size();
    total += static_cast<uint32_t>(full) + 1;
    const auto length = static_cast<uint32_t>(std::min<size_t>(full, kMaxNameLength));
    // Copied only while more than its length plus 2 bytes are left, so the final 0 always fits.
    if (left > length + 2) {
      std::memcpy(p, search.name.data(), length);
      p[length] = 0;
      p += length + 1;
      left -= length + 1;
    }
  } while (file_ops::NextEntry(search));
  file_ops::EndSearch(search);
  *p = 0;
  m.R[2] = total;
}

void Serve(MachineState& m, FileTable& t) {
  if (!t.dataDirMade) {
    file_ops::MakeDataDirectory();
    t.dataDirMade = true;
  }
  switch (m.R[0]) {
    case 0:
      m.R[0] = 0x00010000;
      m.R[1] = 0;
      m.R[2] = kFileSlots;
      break;
    case 1:
    case 2:
    case 3:
    case 4: Open(m, t); break;
    case 5: Close(m, t); break;
    case 6: Seek(m, t); break;
    case 7: Transfer(m, t, false); break;
    case 8: Transfer(m, t, true); break;
    case 9: ListDirectory(m); break;
    default: break;
  }
}

// A call made after shutdown barred the table fails like any refused call, so the program is
// never told that data reached a file when it did not.
void Refuse(MachineState& m) {
  switch (m.R[0]) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 9: m.R[2] = 0; break;
    case 6: m.R[1] = 0; break;
    case 7:
    case 8: m.R[3] = 0; break;
    default: break;
  }
}

}  // namespace

std::string FetchFileName(const MachineState& m, uint32_t address) {
  if (address >= m.limit) return {};
  const uint32_t n = std::min(kMaxNameLength, m.limit - address);
  const uint8_t* p = m.memory + address;
  uint32_t length = 0;
  while (length < n && AllowedInName(p[length])) ++length;
  if (length == 0 || p[0] == '.') return {};
  return std::string(reinterpret_cast<const char*>(p), length);
}

void FileService(MachineState& m, FileTable& t) {
  FileGate expected = FileGate::Idle;
  if (!t.gate.compare_exchange_strong(expected, FileGate::InCall, std::memory_order_acquire)) {
    Refuse(m);  // barred: the host is shutting down
    return;
  }
  Serve(m, t);
  expected = FileGate::InCall;
  if (!t.gate.compare_exchange_strong(expected, FileGate::Idle, std::memory_order_release,
                                      std::memory_order_acquire)) {
    CloseAll(t);  // shutdown came during the call and left the closing to us
  }
}

void ResetFiles(FileTable& t) {
  CloseAll(t);
  t.dataDirMade = false;
  t.gate.store(FileGate::Idle, std::memory_order_relaxed);
}

void CloseFilesAtShutdown(FileTable& t) {
  if (t.gate.exchange(FileGate::Barred, std::memory_order_acq_rel) == FileGate::Idle) CloseAll(t);
}

}  // namespace zek
