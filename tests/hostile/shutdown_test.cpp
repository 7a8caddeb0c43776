// File calls that arrive after the host barred the file table at shutdown (the worker may still
// run then): each fails with its refusal result, so the program is never told that data reached
// a file.
#include "hostile_util.h"
#include "services/files.h"

namespace zek::hostile {
namespace {

TEST(FilesAtShutdown, ACallAfterShutdownReportsFailureNotSuccess) {
  struct Case {
    uint32_t function;
    unsigned result;  // the register that reports the outcome
  };
  // clang-format off
  const Case cases[] = {
      {1, 2}, {2, 2}, {3, 2}, {4, 2},  // opens: R2 = slot
      {6, 1},                          // seek: R1 = position
      {7, 3}, {8, 3},                  // read, write: R3 = bytes moved
      {9, 2},                          // list: R2 = size needed
  };
  // clang-format on
  Scratch dir;
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path);
  MachineState m{};
  FileTable t{};
  enc::Code code;
  code.bytes = {0x00, 0xFF};
  ASSERT_TRUE(test::LoadCode(m, code, {0x1000, enc::kBodyStart, 0}));
  std::memcpy(m.memory + 0x100, "f.txt", 6);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    ResetFiles(t);
    m.R[0] = 1;
    m.R[1] = 0x100;
    FileService(m, t);  // a file open before shutdown, in slot 16
    ASSERT_EQ(m.R[2], 16u);
    CloseFilesAtShutdown(t);
    m.R[0] = c.function;
    m.R[1] = 0x100;
    m.R[2] = 16;
    m.R[3] = 64;
    FileService(m, t);
    EXPECT_EQ(m.R[c.result], 0u);
  }
  ResetFiles(t);
  fs::current_path(previous);
}

}  // namespace
}  // namespace zek::hostile
