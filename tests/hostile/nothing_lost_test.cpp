// Nothing that the file service reported as written is lost: not when the program halts with
// its file still open, and not when the host ends while the program is still writing.
#include <cstring>

#include "hostile_util.h"

namespace zek::hostile {
namespace {

constexpr uint32_t kRecord = 16;

// Writes 16-byte records that begin with their number, 0, 1, 2, ..., to vmdat/log.bin and
// never closes it; R9 counts the writes that reported all 16 bytes. With `count` 0 it never
// stops, else it halts after `count` records.
std::string RecordWriter(uint32_t count) {
  return "        .memory 0x1000\n"
         "start:  li      r1, name\n"
         "        trap    3, 1\n"
         "        mov     r6, r2\n"
         "        li      r9, 0\n"
         "        li      r7, 0x800\n"
         ".next:  stw     r9, [r7]\n"
         "        mov     r2, r6\n"
         "        mov     r1, r7\n"
         "        li      r3, 16\n"
         "        trap    3, 8\n"
         "        cmp     r3, 16\n"
         "        jr.nz   .next\n"
         "        addq    r9, 1\n"
         "        cmp     r9, " +
         std::to_string(count) +
         "\n"
         "        jr.nz   .next\n"
         "        halt\n"
         "name:   .asciz  \"log.bin\"\n";
}

// Checks that log.bin holds whole records numbered from 0 on; returns how many.
uint32_t CheckRecords(const fs::path& log) {
  const std::string data = ReadAll(log);
  EXPECT_EQ(data.size() % kRecord, 0u) << "a record was cut";
  const uint32_t n = static_cast<uint32_t>(data.size() / kRecord);
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t number = 0;
    std::memcpy(&number, data.data() + i * kRecord, 4);
    if (number != i) {
      ADD_FAILURE() << "record " << i << " holds " << number;
      break;
    }
  }
  return n;
}

TEST(NothingLost, AProgramThatHaltsWithItsFileOpenLeavesEveryByte) {
  Scratch dir;
  WriteImage(dir / "p.zek", Assemble(RecordWriter(5000)));
  const RunResult r = RunZekrun(dir.path, {"--timeout", "60", "--state", "s.json", "p.zek"});
  EXPECT_EQ(r.status, 0) << r.errors;
  EXPECT_EQ(StateBank(dir / "s.json").at(9), 5000u);
  EXPECT_EQ(CheckRecords(dir / "vmdat" / "log.bin"), 5000u);
}

// The host ends (here by zekrun's time limit) while the program writes as fast as it can. The
// snapshot is taken after the files were closed: every write the program saw succeed by then
// is on disk, whole.
TEST(NothingLost, TheHostEndingWhileAProgramWritesKeepsEveryReportedWrite) {
  Scratch dir;
  WriteImage(dir / "p.zek", Assemble(RecordWriter(0)));
  const RunResult r = RunZekrun(dir.path, {"--timeout", "0.5", "--state", "s.json", "p.zek"});
  EXPECT_EQ(r.status, 124) << r.errors;
  const std::vector<uint32_t> regs = StateBank(dir / "s.json");
  ASSERT_EQ(regs.size(), 16u);
  const uint32_t onDisk = CheckRecords(dir / "vmdat" / "log.bin");
  EXPECT_GT(onDisk, 0u);
  EXPECT_LE(regs[9], onDisk) << "the program was told of writes that never reached the file";
}

}  // namespace
}  // namespace zek::hostile
