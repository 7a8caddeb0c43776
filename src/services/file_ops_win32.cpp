// The file service's platform operations on Windows: unbuffered Win32 file handles, opened for
// shared reading and writing and not inherited by child processes.
#include <windows.h>

#include "services/file_ops.h"

namespace zek::file_ops {

namespace {

// Undoes the cast made in Open: a FileHandle carries the handle's value as an integer, not a
// pointer to a handle.
HANDLE Native(FileHandle f) {
  return reinterpret_cast<HANDLE>(f);
}

std::string PathOf(const std::string& name) {
  return std::string(kDataDir) + "\\" + name;
}

// One heap block per search, owned by DirSearch::handle from a successful FirstEntry until
// EndSearch. The find data stays beside the handle because each step overwrites it with the next
// entry.
struct Search {
  HANDLE find;
  WIN32_FIND_DATAA data;
};

}  // namespace

void MakeDataDirectory() {
  ::CreateDirectoryA(kDataDir, nullptr);
}

// Names such as "CON" or "NUL" denote devices in every directory; only disk files are kept.
FileHandle Open(const std::string& name, Access access) {
  const DWORD rights = access == Access::kRead ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
  // OPEN_EXISTING fails on a missing file, and the append function in files.cpp relies on that
  // failure before it tries kCreate.
  const DWORD disposition = access == Access::kCreate ? CREATE_ALWAYS : OPEN_EXISTING;
  const HANDLE h = ::CreateFileA(PathOf(name).c_str(), rights, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return kNoFile;
  // The type is known only once the handle is open, so a refused device has to be closed here or
  // its handle would leak.
  if (::GetFileType(h) != FILE_TYPE_DISK) {
    ::CloseHandle(h);
    return kNoFile;
  }
  return reinterpret_cast<FileHandle>(h);
}

uint64_t Size(FileHandle f) {
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(Native(f), &size) || size.QuadPart < 0) return 0;
  return static_cast<uint64_t>(size.QuadPart);
}

// The first move's result is ignored. The second moves by 0 from the current position only to
// learn where the file now stands, so after a failed first move the caller gets the old position,
// not the requested one.
int64_t SeekTo(FileHandle f, uint32_t position) {
  LARGE_INTEGER to, now;
  to.QuadPart = position;
  ::SetFilePointerEx(Native(f), to, nullptr, FILE_BEGIN);
  to.QuadPart = 0;
  if (!::SetFilePointerEx(Native(f), to, &now, FILE_CURRENT)) return -1;
  return now.QuadPart;
}

int64_t SeekToEnd(FileHandle f) {
  LARGE_INTEGER zero, now;
  zero.QuadPart = 0;
  if (!::SetFilePointerEx(Native(f), zero, &now, FILE_END)) return -1;
  return now.QuadPart;
}

int64_t Read(FileHandle f, void* to, uint32_t count) {
  DWORD done = 0;
  // At the end of a file ReadFile succeeds with `done` at 0, so the caller sees 0 there and -1
  // only for an error.
  if (!::ReadFile(Native(f), to, count, &done, nullptr)) return -1;
  return done;
}

int64_t Write(FileHandle f, const void* from, uint32_t count) {
  DWORD done = 0;
  if (!::WriteFile(Native(f), from, count, &done, nullptr)) return -1;
  return done;
}

void Close(FileHandle f) {
  ::CloseHandle(Native(f));
}

bool IsOpen(FileHandle f) {
  DWORD flags = 0;
  return ::GetHandleInformation(Native(f), &flags) != 0;
}

// "*.*" matches every name, those without a dot included.
bool FirstEntry(DirSearch& s) {
  auto* search = new Search;
  search->find = ::FindFirstFileA(PathOf("*.*").c_str(), &search->data);
  if (search->find == INVALID_HANDLE_VALUE) {
    // s.handle is set only after success, so a failed start frees its block here and leaves the
    // caller nothing to end.
    delete search;
    return false;
  }
  s.handle = search;
  s.name = search->data.cFileName;
  return true;
}

bool NextEntry(DirSearch& s) {
  auto* search = static_cast<Search*>(s.handle);
  // The end of the listing and an error both give false; the search stays allocated either way
  // until EndSearch.
  if (!::FindNextFileA(search->find, &search->data)) return false;
  s.name = search->data.cFileName;
  return true;
}

void EndSearch(DirSearch& s) {
  // The find handle lives inside the block, so it is closed before the block is deleted. Clearing
  // s.handle afterwards makes a second call do nothing.
  if (auto* search = static_cast<Search*>(s.handle)) {
    ::FindClose(search->find);
    delete search;
  }
  s.handle = nullptr;
}

}  // namespace zek::file_ops
