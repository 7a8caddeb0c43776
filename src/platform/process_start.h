// What every program does first, before it opens anything: header-only, so that each tool takes
// it without linking a platform library.
#pragma once

#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#endif

namespace zek::platform {

// Makes sure descriptors 0, 1 and 2 are open, on /dev/null where one was closed: a file opened
// later would otherwise take the free number and receive what is meant for standard output or
// error. A program that cannot make them open ends at once (status 1) before touching any file.
// On Windows the runtime's standard streams hold their slots whatever the handles are: nothing
// to do there.
inline void EnsureStandardDescriptors() {
#if !defined(_WIN32)
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is fd itself: every lower one is open by now.
    const int opened = ::open("/dev/null", O_RDWR);
    if (opened != fd) {
      if (opened >= 0) ::close(opened);
      std::_Exit(1);
    }
  }
#endif
}

// The hosts run machine programs that may write past the process's file-size limit: such a write
// then reports the bytes it wrote (the rest fails with EFBIG) instead of the signal ending the
// process with its state and report unwritten.
inline void IgnoreFileSizeSignal() {
#if !defined(_WIN32)
  ::signal(SIGXFSZ, SIG_IGN);
#endif
}

}  // namespace zek::platform
