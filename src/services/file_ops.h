// The platform operations under the file service: files and the listing of the data directory.
// One implementation is built per platform (POSIX descriptors, or Win32 handles); every failure
// is reported by the result and nothing else.
#pragma once

#include <cstdint>
#include <string>

#include "services/files.h"

namespace zek::file_ops {

// Creates the data directory; whether it existed or could not be made is not told.
void MakeDataDirectory();

enum class Access : uint8_t {
  kCreate,     // create, or empty an existing file; read and write
  kRead,       // an existing file, read only
  kReadWrite,  // an existing file, read and write
};

// Opens `name` inside the data directory, sharing it with other readers and writers. Only a
// regular file is opened: directories, devices and pipes are refused like a missing file, and
// opening never blocks. kNoFile on failure.
FileHandle Open(const std::string& name, Access access);

// The size in bytes, in full (files may be larger than 4 GiB), 0 when it cannot be read.
uint64_t Size(FileHandle f);

// Sets the position to `position` (past the end is allowed) and returns the position as the
// platform then reports it, -1 when it cannot tell.
int64_t SeekTo(FileHandle f, uint32_t position);

// Sets the position to the end of the file, wherever that is, and returns it; -1 on failure.
int64_t SeekToEnd(FileHandle f);

// One transfer of up to `count` bytes at the position, which advances by the result; fewer at
// the end of the file, 0 at or past it, -1 on an error.
int64_t Read(FileHandle f, void* to, uint32_t count);
int64_t Write(FileHandle f, const void* from, uint32_t count);

void Close(FileHandle f);

// True while `f` is an open file of this process (for tests).
bool IsOpen(FileHandle f);

// A search over every entry of the data directory, the directory's own and parent entries
// included, in the order the platform yields them.
struct DirSearch {
  void* handle = nullptr;  // the platform's search
  std::string name;        // the current entry's full name
};

// Starts the search with the first entry in s.name; false when there is none or the directory
// cannot be read (nothing to end then).
bool FirstEntry(DirSearch& s);
// The next entry in s.name; false at the end.
bool NextEntry(DirSearch& s);
void EndSearch(DirSearch& s);

}  // namespace zek::file_ops
