// zekdbg: the debugger for Zekora images. `zekdbg --dap` serves the Debug Adapter Protocol on
// standard input and output.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dap.h"

namespace {

// Moves the protocol to a descriptor of its own and points standard output at standard error,
// so that nothing else the process prints can break into a message.
std::FILE* ProtocolOutput() {
  const int fd = dup(STDOUT_FILENO);
  if (fd < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return nullptr;
  return fdopen(fd, "wb");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--dap") == 0) {
    std::FILE* out = ProtocolOutput();
    if (!out) {
      std::perror("zekdbg: cannot set up the protocol output");
      return 1;
    }
    const int status = zek::dap::Serve(stdin, out);
    std::fflush(out);
    std::fflush(stderr);
    // The request reader may still block in a read; end without waiting for it.
    std::_Exit(status);
  }
  std::fprintf(stderr, "usage: zekdbg --dap\n");
  return 2;
}
