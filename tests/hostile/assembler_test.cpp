// Hostile assembler input: a diagnostic in reasonable time, never a hang.
#include <sys/stat.h>

#include <chrono>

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

// Two blocks sized by a label behind them double the layout in every pass until the size limit
// and never settle; each layout pass used to walk every byte of them (minutes under the
// sanitizers).
TEST(HostileAssembler, BlocksSizedByALaterLabelFailQuicklyInsteadOfWalkingEveryPass) {
  const std::string source =
      "        .space  start\n"
      "        .space  start\n"
      "start:  halt\n";
  const auto started = std::chrono::steady_clock::now();
  const as::Result r = as::AssembleText(source, "grow.zs");
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.diagnostics.find("error:"), std::string::npos) << r.diagnostics;
  EXPECT_LT(took.count(), 3.0);
}

}  // namespace
}  // namespace zek::hostile
