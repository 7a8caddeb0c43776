// The assembler meets includes that are not plain files: a diagnostic, never a hang.
#include <sys/stat.h>

#include "hostile_util.h"

namespace zek::hostile {
namespace {

TEST(HostileAssembler, IncludeOfADeviceOrFifoIsRefusedInsteadOfReadForever) {
  Scratch dir;
  const fs::path fifo = dir / "pipe.zs";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  // clang-format off
  const std::string includes[] = {
      "/dev/zero",              // never ends
      "/dev/stdin",             // waits for input
      fifo.string(),            // waits for a writer
      dir.path.string(),        // a directory
  };
  // clang-format on
  for (const std::string& name : includes) {
    SCOPED_TRACE(name);
    const as::Result r = as::AssembleText(".include \"" + name + "\"\nhalt\n", "inc.zs");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.diagnostics.find("cannot find include file"), std::string::npos) << r.diagnostics;
  }
}

}  // namespace
}  // namespace zek::hostile
