// The file service's platform operations on Linux: plain POSIX descriptors, so every completed
// write is in the kernel when the call returns and nothing buffered can be lost at exit.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "services/file_ops.h"

namespace zek::file_ops {

namespace {

int Descriptor(FileHandle f) {
  return static_cast<int>(f);
}

}  // namespace

void MakeDataDirectory() {
  ::mkdir(kDataDir, 0777);
}

// O_NONBLOCK keeps a FIFO placed in the data directory from blocking the worker; the descriptor
// is made blocking again once it is known to be a regular file.
FileHandle Open(const std::string& name, Access access) {
  int flags = O_RDWR;
  if (access == Access::kCreate) flags = O_RDWR | O_CREAT | O_TRUNC;
  if (access == Access::kRead) flags = O_RDONLY;
  const std::string path = std::string(kDataDir) + "/" + name;
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) return kNoFile;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return kNoFile;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

uint64_t Size(FileHandle f) {
  struct stat st;
  if (::fstat(Descriptor(f), &st) != 0 || st.st_size < 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}

int64_t SeekTo(FileHandle f, uint32_t position) {
  ::lseek(Descriptor(f), off_t{position}, SEEK_SET);
  return ::lseek(Descriptor(f), 0, SEEK_CUR);
}

int64_t SeekToEnd(FileHandle f) {
  return ::lseek(Descriptor(f), 0, SEEK_END);
}

int64_t Read(FileHandle f, void* to, uint32_t count) {
  ssize_t n;
  do {
    n = ::read(Descriptor(f), to, count);
  } while (n < 0 && errno == EINTR);
  return n;
}

int64_t Write(FileHandle f, const void* from, uint32_t count) {
  ssize_t n;
  do {
    n = ::write(Descriptor(f), from, count);
  } while (n < 0 && errno == EINTR);
  return n;
}

void Close(FileHandle f) {
  ::close(Descriptor(f));
}

bool IsOpen(FileHandle f) {
  return ::fcntl(Descriptor(f), F_GETFD) != -1;
}

bool FirstEntry(DirSearch& s) {
  DIR* dir = ::opendir(kDataDir);
  if (!dir) return false;
  s.handle = dir;
  if (NextEntry(s)) return true;
  EndSearch(s);
  return false;
}

bool NextEntry(DirSearch& s) {
  const dirent* e = ::readdir(static_cast<DIR*>(s.handle));
  if (!e) return false;
  s.name = e->d_name;
  return true;
}

void EndSearch(DirSearch& s) {
  if (s.handle) ::closedir(static_cast<DIR*>(s.handle));
  s.handle = nullptr;
}

}  // namespace zek::file_ops
