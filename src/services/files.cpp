// Trap 3: files inside the data directory. Descriptors are plain POSIX ones, so every completed
// write is in the kernel when the call returns and nothing buffered can be lost at exit.
#include "services/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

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

void CloseAll(FileTable& t) {
  for (FileSlot& s : t.slot) {
    if (s.openMode != kSlotFree) ::close(s.fd);
    s.fd = -1;
    s.openMode = kSlotFree;
  }
}

// Opens a regular file of the data directory. O_NONBLOCK keeps a FIFO placed there from
// blocking the worker; such entries, and directories, are refused like missing files.
int OpenInDataDir(const std::string& name, int flags) {
  const std::string path = std::string(kDataDir) + "/" + name;
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

uint32_t FileSize(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return 0;
  return static_cast<uint32_t>(st.st_size);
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
  constexpr int kCreate = O_RDWR | O_CREAT | O_TRUNC;
  int fd = -1;
  uint32_t mode = kSlotFree;
  switch (function) {
    case 1:
      fd = OpenInDataDir(name, kCreate);
      mode = kSlotCreated;
      break;
    case 2:
      fd = OpenInDataDir(name, O_RDONLY);
      mode = kSlotReadOnly;
      break;
    case 3:
      fd = OpenInDataDir(name, O_RDWR);
      mode = kSlotReadWrite;
      break;
    default:
      fd = OpenInDataDir(name, O_RDWR);
      if (fd < 0) fd = OpenInDataDir(name, kCreate);
      mode = kSlotAppend;
      break;
  }
  if (fd < 0) {
    m.R[2] = 0;
    return;
  }
  FileSlot& s = t.slot[number - 1];
  s.fd = fd;
  s.openMode = mode;
  m.R[2] = number;
  if (function == 1) return;
  m.R[3] = FileSize(fd);
  if (function == 4) ::lseek(fd, off_t{m.R[3]}, SEEK_SET);
}

void Close(MachineState& m, FileTable& t) {
  FileSlot* s = SlotAt(t, m.R[2]);
  if (!s) return;
  if (s->openMode != kSlotFree) ::close(s->fd);
  s->fd = -1;
  s->openMode = kSlotFree;
}

void Seek(MachineState& m, FileTable& t) {
  FileSlot* s = SlotAt(t, m.R[2]);
  const uint32_t position = std::min(m.R[1], kMaxSeek);
  if (!s || s->openMode == kSlotFree || s->openMode == kSlotAppend) {
    m.R[1] = 0;
    return;
  }
  ::lseek(s->fd, off_t{position}, SEEK_SET);
  const off_t now = ::lseek(s->fd, 0, SEEK_CUR);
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
  uint8_t* p = m.memory + address;
  uint32_t done = 0;
  while (done < count) {
    const ssize_t n =
        write ? ::write(s->fd, p + done, count - done) : ::read(s->fd, p + done, count - done);
    if (n < 0 && errno == EINTR) continue;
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
  uint8_t* p = m.memory + address;
  uint32_t left = size, total = 1;
  bool any = false;
  if (DIR* dir = ::opendir(kDataDir)) {
    while (const dirent* e = ::readdir(dir)) {
      any = true;
      const size_t full = std::strlen(e->d_name);
      total += static_cast<uint32_t>(full) + 1;
      const auto length = static_cast<uint32_t>(std::min<size_t>(full, kMaxNameLength));
      // Copied only while more than its length plus 2 bytes are left, so the final 0 always fits.
      if (left > length + 2) {
        std::memcpy(p, e->d_name, length);
        p[length] = 0;
        p += length + 1;
        left -= length + 1;
      }
    }
    ::closedir(dir);
  }
  if (!any) {
    m.memory[address] = 0;
    m.memory[address + 1] = 0;
    m.R[2] = 0;
    return;
  }
  *p = 0;
  m.R[2] = total;
}

void Serve(MachineState& m, FileTable& t) {
  if (!t.dataDirMade) {
    ::mkdir(kDataDir, 0777);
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
    return;  // barred: the host is shutting down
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
