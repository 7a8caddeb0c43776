// The clock and input services: the tag that opts in, each function's results and refusals, the
// queue's overflow, focus loss, the held repaints and a wait cut short.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/image.h"
#include "platform/headless.h"
#include "service_util.h"
#include "services/clock.h"
#include "services/display.h"
#include "services/input.h"
#include "services/input_record.h"
#include "services/input_script.h"
#include "services/worker.h"

namespace zek {
namespace {

using test::kUntouched;

void Tag(MachineState& m, const char* letters, uint32_t word) {
  std::memcpy(m.header + 24, letters, 4);
  std::memcpy(m.header + 28, &word, 4);
}

RunExit TrapExit(uint32_t number) {
  return {ExitKind::Trap, number, 0, 0, 0};
}

class ClockInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::LoadMachine(m, 0x1000);
    Tag(m, "ZEKX", kExtClock | kExtInput);
    StartClock(ClockKind::Virtual, 60);
    ResetInput();
    platform::ResetHeadless();
  }
  void TearDown() override {
    StartClock(ClockKind::Virtual, 60);
    ResetInput();
  }
  void Set(uint32_t r0, uint32_t r1 = kUntouched) {
    for (uint32_t& r : m.R) r = kUntouched;
    m.R[0] = r0;
    m.R[1] = r1;
  }
  void Post(uint32_t kind, uint32_t a, uint32_t b = 0) { PostInput({kind, a, b, 0}); }
  // Polls once through trap 5: {kind, R2, R3, R4}.
  std::vector<uint32_t> Poll() {
    Set(kInputPoll);
    EXPECT_TRUE(ServeExit(m, TrapExit(5)));
    return {m.R[1], m.R[2], m.R[3], m.R[4]};
  }
  MachineState m{};
};

// Traps 4 and 5 reach the services only with the exact tag and its bit; otherwise they resume
// with every register as it was.
TEST_F(ClockInputTest, OnlyTheExactTagOpensTrapsFourAndFive) {
  struct Case {
    const char* letters;
    uint32_t word;
    bool clock, input;
  };
  // clang-format off
  const Case cases[] = {
      {"ZEKX", kExtClock | kExtInput,         true,  true},
      {"ZEKX", kExtClock,                     true,  false},
      {"ZEKX", kExtInput,                     false, true},
      {"ZEKX", 0,                             false, false},
      {"ZEKX", 0xFFFFFFFC,                    false, false},  // reserved bits only
      {"ZEKx", kExtClock | kExtInput,         false, false},
      {"ZEK\0", kExtClock | kExtInput,        false, false},
      {"\0\0\0\0", kExtClock | kExtInput,     false, false},
      {"XKEZ", kExtClock | kExtInput,         false, false},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.letters, 4) + " " + std::to_string(c.word));
    Tag(m, c.letters, c.word);
    StartClock(ClockKind::Virtual, 60);
    ResetInput();
    Post(kEvKeyDown, 'a');
    // CLOCK_NEXT_FRAME writes R1 = 1 and R2 = 0; INPUT_POLL R1 = 1, R2 = 'a'.
    Set(kClockNextFrame);
    EXPECT_TRUE(ServeExit(m, TrapExit(4)));
    EXPECT_EQ(m.R[1] != kUntouched, c.clock);
    if (!c.clock) {
      for (int i = 1; i < 16; ++i) EXPECT_EQ(m.R[i], kUntouched);
    }
    Set(kInputPoll);
    EXPECT_TRUE(ServeExit(m, TrapExit(5)));
    EXPECT_EQ(m.R[1] == kEvKeyDown && m.R[2] == 'a', c.input);
    if (!c.input) {
      for (int i = 1; i < 16; ++i) EXPECT_EQ(m.R[i], kUntouched);
    }
    for (int i = 5; i < 16; ++i) EXPECT_EQ(m.R[i], kUntouched);
  }
}

TEST(ExtensionTag, ReadFromTheHeaderBytesAndReservedBitsSeparated) {
  uint8_t header[32] = {'Z', 0, 'E', 'K'};
  EXPECT_EQ(ExtensionFeatures(header), 0u);
  std::memcpy(header + 24, "ZEKX", 4);
  header[28] = 0x83;
  header[31] = 0x40;
  EXPECT_EQ(ExtensionFeatures(header), 0x40000083u);
  EXPECT_EQ(UnknownExtensions(header), 0x40000080u);
  EXPECT_EQ(ExtensionFeatures(ReadImageHeader(header)), 0x40000083u);
}

// The virtual clock: time only by instructions and waits; slots at ceil(s * 1e9 / fps) ns.
TEST_F(ClockInputTest, VirtualClockNowNextFrameAndSleep) {
  StartClock(ClockKind::Virtual, 60);
  AdvanceClock(1'500'000);  // 1.5 ms of instructions
  Set(kClockNow);
  ASSERT_TRUE(ClockService(m));
  EXPECT_EQ(m.R[1], 1500u);
  EXPECT_EQ(m.R[2], 0u);

  struct Step {
    uint32_t function, r1;
    uint64_t advance;  // instructions run before the call
    uint32_t wantR1, wantR2;
    uint64_t nsAfter;
  };
  // clang-format off
  const Step steps[] = {
      {kClockNextFrame, kUntouched, 0,          1, 0, 16'666'667},
      {kClockNextFrame, kUntouched, 0,          2, 0, 33'333'334},
      // Late by three slots: slots 3, 4 and 5 passed while the program ran.
      {kClockNextFrame, kUntouched, 60'000'000, 6, 3, 100'000'000},
      {kClockSleep,     250,        0,          250, kUntouched, 350'000'000},
      {kClockSleep,     kClockSleepMax, 0,      kClockSleepMax, kUntouched, 10'350'000'000},
      {kClockNextFrame, kUntouched, 0,          622, 615, 10'366'666'667},
  };
  // clang-format on
  for (const Step& s : steps) {
    SCOPED_TRACE(std::to_string(s.function) + " after " + std::to_string(s.nsAfter));
    AdvanceClock(s.advance);
    Set(s.function, s.r1);
    ASSERT_TRUE(ClockService(m));
    EXPECT_EQ(m.R[1], s.wantR1);
    EXPECT_EQ(m.R[2], s.wantR2);
    EXPECT_EQ(ClockNowNs(), s.nsAfter);
  }
  // Refused: a sleep above the maximum and unknown functions change nothing, time included.
  for (const uint32_t function : {kClockSleep, 3u, 0xFFFFFFFFu}) {
    Set(function, kClockSleepMax + 1);
    ASSERT_TRUE(ClockService(m));
    EXPECT_EQ(m.R[0], function);
    for (int i = 2; i < 16; ++i) EXPECT_EQ(m.R[i], kUntouched);
    EXPECT_EQ(m.R[1], kClockSleepMax + 1);
    EXPECT_EQ(ClockNowNs(), 10'366'666'667u);
  }
  // The microseconds carry into R2.
  AdvanceClock(uint64_t{5000} << 32);
  Set(kClockNow);
  ASSERT_TRUE(ClockService(m));
  const uint64_t us = ClockNowNs() / 1000;
  EXPECT_EQ(m.R[1], static_cast<uint32_t>(us));
  EXPECT_EQ(m.R[2], static_cast<uint32_t>(us >> 32));
  EXPECT_GT(m.R[2], 0u);
}

TEST(ClockSlots, FrameRateSetsTheSlotLength) {
  // clang-format off
  const struct { uint32_t fps; uint64_t ns, slot; } cases[] = {
      {60, 16'666'666, 0}, {60, 16'666'667, 1}, {60, 1'000'000'000, 60},
      {1, 999'999'999, 0}, {1, 1'000'000'000, 1}, {1000, 1'000'000, 1},
      {1000, 18'000'000'000'000'000'000u, 18'000'000'000'000u},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(SlotOf(c.ns, c.fps), c.slot) << c.fps << " " << c.ns;
}

// A real wait ends at once when the run ends, instead of sleeping its 10 seconds.
TEST_F(ClockInputTest, CancellingEndsARealWaitAndEveryLaterOne) {
  StartClock(ClockKind::Real, 60);
  bool served = true;
  std::thread sleeper([&] {
    MachineState& w = m;
    w.R[0] = kClockSleep;
    w.R[1] = kClockSleepMax;
    served = ClockService(w);
  });
  CancelClockWaits();
  sleeper.join();
  EXPECT_FALSE(served);
  // Far less than the 10 s asked for; the bound is only a safety net for a lost wake-up.
  EXPECT_LT(ClockNowNs(), 9'000'000'000u);
  Set(kClockNextFrame);
  EXPECT_FALSE(ServeExit(m, TrapExit(4)));
}

TEST_F(ClockInputTest, EventsArriveInOrderWithTheStateAfterEach) {
  Post(kEvKeyDown, kKeyShift);
  Post(kEvKeyDown, 'a');
  Post(kEvChar, 'A');
  Post(kEvPointer, 10, 20);
  Post(kEvButtonDown, 1);
  Post(kEvButtonDown, 3);
  Post(kEvButtonUp, 1);
  Post(kEvKeyUp, kKeyShift);
  Post(kEvPointer, 0xFFFFFFFF, 7);
  // Ignored: key codes and buttons outside their range.
  Post(kEvKeyDown, 256);
  Post(kEvButtonDown, 0);
  Post(kEvButtonDown, kMaxButton + 1);
  const std::vector<std::vector<uint32_t>> want = {
      {kEvKeyDown, kKeyShift, kModShift, 0},
      {kEvKeyDown, 'a', kModShift, 0},
      {kEvChar, 'A', 0, 0},
      {kEvPointer, 10, 20, 0},
      {kEvButtonDown, 1, 1, 0},
      {kEvButtonDown, 3, 5, 0},
      {kEvButtonUp, 1, 4, 0},
      {kEvKeyUp, kKeyShift, 0, 0},
      {kEvPointer, 0xFFFFFFFF, 0xFFFFFFFF, 0},
      {kEvNone, 0, 0, 0},
  };
  for (const auto& w : want) EXPECT_EQ(Poll(), w);

  const struct {
    uint32_t key, down;
  } keys[] = {{'a', 1}, {kKeyShift, 0}, {'b', 0}, {256, 0}, {0xFFFFFFFF, 0}};
  for (const auto& k : keys) {
    Set(kInputKeyState, k.key);
    InputService(m);
    EXPECT_EQ(m.R[1], k.down) << k.key;
    EXPECT_EQ(m.R[2], kUntouched);
  }
  Set(kInputPointer);
  InputService(m);
  EXPECT_EQ(m.R[1], 0xFFFFFFFFu);
  EXPECT_EQ(m.R[2], 0xFFFFFFFFu);
  EXPECT_EQ(m.R[3], 4u);  // button 3 still down
  // Unknown functions change nothing.
  Set(4, 1);
  InputService(m);
  for (uint32_t r : m.R) EXPECT_TRUE(r == kUntouched || r == 4 || r == 1);
  EXPECT_EQ(m.R[1], 1u);
}

TEST_F(ClockInputTest, AFullQueueDropsItsOldestEventsAndCountsThem) {
  const uint32_t posted = kInputQueueSize + 44;
  for (uint32_t i = 0; i < posted; ++i) Post(kEvChar, 0x1000 + i);
  Set(kInputDropped);
  InputService(m);
  EXPECT_EQ(m.R[1], 44u);
  for (uint32_t i = 44; i < posted; ++i) ASSERT_EQ(Poll()[1], 0x1000 + i);
  EXPECT_EQ(Poll()[0], kEvNone);
  // The host's feed overflowing between two calls counts as well (taken in the next slot).
  for (size_t i = 0; i < InputFeed::kSize + 10; ++i) Post(kEvChar, 'x');
  AdvanceClock(20'000'000);
  Set(kInputDropped);
  InputService(m);
  EXPECT_EQ(m.R[1], 44u + 10 + (InputFeed::kSize - kInputQueueSize));
}

// Focus lost: every key down goes up with an event, in code order, even when the host's feed was
// full when it happened.
TEST_F(ClockInputTest, FocusLossReleasesEveryKey) {
  for (const bool fullFeed : {false, true}) {
    SCOPED_TRACE(fullFeed ? "feed full" : "feed with room");
    ResetInput();
    Post(kEvKeyDown, kKeyCtrl);
    Post(kEvKeyDown, kKeyLeft);
    Post(kEvKeyDown, 'z');
    Post(kEvKeyUp, 'z');
    Post(kEvKeyDown, 'q');
    if (fullFeed) {
      while (gInputFeed.written.load() - gInputFeed.taken.load() < InputFeed::kSize)
        Post(kEvPointer, 1, 1);
    }
    Post(kEvFocusLost, 0);
    TakeInput(0);
    std::vector<std::vector<uint32_t>> ups;
    for (auto e = Poll(); e[0] != kEvNone; e = Poll()) {
      if (e[0] == kEvKeyUp) ups.push_back(e);
    }
    // With the feed full, the queue kept only its newest events: z's own key-up was dropped.
    std::vector<std::vector<uint32_t>> want;
    if (!fullFeed) want.push_back({kEvKeyUp, 'z', kModCtrl, 0});
    want.insert(want.end(), {
                                {kEvKeyUp, 'q', kModCtrl, 0},
                                {kEvKeyUp, kKeyLeft, kModCtrl, 0},
                                {kEvKeyUp, kKeyCtrl, 0, 0},
                            });
    EXPECT_EQ(ups, want);
    for (const uint32_t key : {kKeyCtrl, kKeyLeft, uint32_t{'q'}}) {
      Set(kInputKeyState, key);
      InputService(m);
      EXPECT_EQ(m.R[1], 0u) << key;
    }
  }
}

// Scripted events wait for their slot; the slot comes back in R4.
TEST_F(ClockInputTest, ScriptedEventsBecomeVisibleAtTheirSlot) {
  gInput.script = {{kEvKeyDown, kKeyUp, 0, 2}, {kEvKeyUp, kKeyUp, 0, 2}, {kEvChar, 'x', 0, 5}};
  EXPECT_EQ(Poll()[0], kEvNone);
  Set(kClockNextFrame);
  ASSERT_TRUE(ServeExit(m, TrapExit(4)));  // slot 1
  EXPECT_EQ(Poll()[0], kEvNone);
  Set(kClockNextFrame);
  ASSERT_TRUE(ServeExit(m, TrapExit(4)));  // slot 2
  EXPECT_EQ(Poll(), (std::vector<uint32_t>{kEvKeyDown, kKeyUp, 0, 2}));
  EXPECT_EQ(Poll(), (std::vector<uint32_t>{kEvKeyUp, kKeyUp, 0, 2}));
  EXPECT_EQ(Poll()[0], kEvNone);
  AdvanceClock(100'000'000);  // slot 8: passed by instructions alone
  EXPECT_EQ(Poll(), (std::vector<uint32_t>{kEvChar, 'x', 0, 5}));
}

// A session in the window, recorded, and its replay: the program sees every event at the same
// input call, with the same slot and key state, wherever between its calls the event arrived
// (before a slot's first call, between two calls of a slot, after its last, while it waited).
TEST_F(ClockInputTest, ARecordedSessionReplaysCallForCall) {
  struct Step {
    char what;      // 'e' an event arrives from the window, 'p' a poll, 'k' a key state call
    uint64_t slot;  // the clock's slot at that moment
    uint32_t kind = 0, a = 0, b = 0;
  };
  // clang-format off
  const Step steps[] = {
      {'p', 0},
      {'e', 0, kEvKeyDown, 'a'}, {'p', 0}, {'k', 0, 0, 'a'},  // later in the slot polled
      {'p', 1}, {'k', 1, 0, 'a'}, {'p', 1},
      {'e', 1, kEvChar, 'x'},                                 // after the slot's last call
      {'e', 3, kEvKeyUp, 'a'}, {'e', 3, kEvPointer, 7, 9},    // during a wait
      {'k', 4, 0, 'a'}, {'p', 4}, {'p', 4}, {'p', 4},
      {'e', 4, kEvKeyDown, kKeyLeft}, {'k', 4, 0, kKeyLeft}, {'p', 4},
      {'e', 6, kEvFocusLost}, {'p', 9}, {'p', 9}, {'k', 9, 0, kKeyLeft},
      {'e', 9, kEvChar, 'z'},                                 // never taken
  };
  // clang-format on
  const auto at = [](uint64_t slot) { gClock.virtualNs.store(slot * 1'000'000'000 / 60 + 1); };
  const auto play = [&](bool live) {
    std::vector<std::vector<uint32_t>> seen;
    for (const Step& s : steps) {
      at(s.slot);
      if (s.what == 'e') {
        if (live) DeliverInput({s.kind, s.a, s.b, 0});
        continue;
      }
      if (s.what == 'p') {
        seen.push_back(Poll());
      } else {
        Set(kInputKeyState, s.a);
        EXPECT_TRUE(ServeExit(m, TrapExit(5)));
        seen.push_back({m.R[1]});
      }
    }
    return seen;
  };
  const std::filesystem::path script =
      std::filesystem::temp_directory_path() /
      ("zek-record-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
       ".input");
  std::string error;
  ASSERT_TRUE(StartInputRecord(script.string(), error)) << error;
  OpenInputDelivery();
  const auto live = play(true);
  ASSERT_TRUE(StopInputRecord(error)) << error;
  std::stringstream text;
  text << std::ifstream(script).rdbuf();
  std::filesystem::remove(script);
  // An event that arrives after a slot's first call waits for the next slot.
  EXPECT_EQ(live[1], (std::vector<uint32_t>{kEvNone, 0, 0, 0}));
  EXPECT_EQ(live[3], (std::vector<uint32_t>{kEvKeyDown, 'a', 0, 1}));
  EXPECT_EQ(live[4], (std::vector<uint32_t>{1}));

  ResetInput();
  StartClock(ClockKind::Virtual, 60);
  ASSERT_TRUE(ParseInputScript(text.str(), gInput.script, error)) << error << text.str();
  EXPECT_EQ(play(false), live) << text.str();
  EXPECT_NE(text.str().find("10 char z"), std::string::npos) << text.str();
}

// Once a program paces itself, its repaints are shown at the next slot (and at the end).
TEST_F(ClockInputTest, RepaintsWaitForTheSlotOncePaced) {
  const auto repaint = [&](uint32_t function) {
    Set(function);
    m.R[1] = 0;
    m.R[2] = 0;
    m.R[3] = 8;
    m.R[4] = 8;
    DisplayService(m);
  };
  repaint(7);
  EXPECT_EQ(platform::InvalidateCount(), 1);  // not pacing yet: at once
  Set(kClockNextFrame);
  ASSERT_TRUE(ClockService(m));
  repaint(7);
  repaint(8);
  EXPECT_EQ(platform::InvalidateCount(), 1);
  Set(kClockNextFrame);
  ASSERT_TRUE(ClockService(m));
  EXPECT_EQ(platform::InvalidateCount(), 2);  // both requests shown once, at the slot
  Set(kClockNextFrame);
  ASSERT_TRUE(ClockService(m));
  EXPECT_EQ(platform::InvalidateCount(), 2);  // nothing requested, nothing shown
  repaint(8);
  Set(kClockSleep, 1);
  ASSERT_TRUE(ClockService(m));
  EXPECT_EQ(platform::InvalidateCount(), 3);
  repaint(7);
  HoldRepaints(false);  // the end of the run
  EXPECT_EQ(platform::InvalidateCount(), 4);
}

// The window thread posts while the worker polls: every event arrives once, in order, or is
// counted as dropped.
TEST_F(ClockInputTest, PostingWhilePollingLosesNothingUncounted) {
  constexpr uint32_t kEvents = 200'000;
  std::thread window([] {
    for (uint32_t i = 0; i < kEvents; ++i) PostInput({kEvChar, i, 0, 0});
  });
  uint32_t next = 0, polled = 0;
  bool ordered = true;
  for (;;) {
    AdvanceClock(20'000'000);  // a poll a frame: the feed is taken once a slot
    Set(kInputPoll);
    InputService(m);
    if (m.R[1] == kEvNone) {
      if (next == kEvents) break;
      Set(kInputDropped);
      InputService(m);
      if (polled + m.R[1] == kEvents) break;
      continue;
    }
    ordered = ordered && m.R[2] >= next;
    next = m.R[2] + 1;
    ++polled;
  }
  window.join();
  Set(kInputDropped);
  InputService(m);
  EXPECT_TRUE(ordered);
  EXPECT_EQ(polled + m.R[1], kEvents);
}

}  // namespace
}  // namespace zek
