/* The benchmark kernels in C, one function per kernels/NAME.zs with the same algorithm and the
 * same checksum. Built twice with different flags; ZEK_SUFFIX names the build. */
#include <stdint.h>
#include <string.h>

#include "layout.h"

/* Runs fixed integer workloads and folds their results into one 32-bit value, so that two builds
   can be compared with each other and with the machine. The functions keep no state between calls:
   they read the input, use the work area or local arrays, and initialise what they use before
   reading it. Small static helpers carry the shared arithmetic, in unsigned types where it has to
   wrap. */
#define CAT2(a, b) a##_##b
#define CAT(a, b) CAT2(a, b)
/* Going through CAT expands ZEK_SUFFIX before the paste: with scalar, NAME(sieve) becomes
   sieve_scalar. Pasting here directly would give sieve_ZEK_SUFFIX. */
#define NAME(k) CAT(k, ZEK_SUFFIX)

static uint32_t Rotl(uint32_t v, unsigned k) {
  /* k must be below 32. The mask turns the right shift for k = 0 into 0, since a shift by 32 is
     undefined. */
  return (v << k) | (v >> ((32 - k) & 31));
}

static uint32_t CrcBits(uint32_t crc) {
  for (int b = 0; b < 8; ++b) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  return crc;
}

uint32_t NAME(crc_bit)(const uint8_t* in, uint8_t* work) {
  (void)work;
  uint32_t crc = 0xFFFFFFFFu;
  for (int pass = 0; pass < 2; ++pass) {
    for (uint32_t i = 0; i < ZEK_INPUT_LEN; ++i) crc = CrcBits(crc ^ in[i]);
  }
  return ~crc;
}

uint32_t NAME(crc_table)(const uint8_t* in, uint8_t* work) {
  (void)work;
  uint32_t table[256];
  for (uint32_t i = 0; i < 256; ++i) table[i] = CrcBits(i);
  uint32_t crc = 0xFFFFFFFFu;
  for (int pass = 0; pass < 16; ++pass) {
    /* The table replaces eight CrcBits steps on the low byte; the upper 24 bits only shift down.
       The state runs on across passes, so the result covers the input repeated 16 times. */
    for (uint32_t i = 0; i < ZEK_INPUT_LEN; ++i) crc = table[(crc ^ in[i]) & 0xFF] ^ (crc >> 8);
  }
  return ~crc;
}

uint32_t NAME(sieve)(const uint8_t* in, uint8_t* flag) {
  (void)in;
  enum { N = 200000 };
  uint32_t total = 0;
  for (int pass = 0; pass < 3; ++pass) {
    for (uint32_t i = 0; i <= N; ++i) flag[i] = 1;
    /* Ends at 447, as 448 * 448 exceeds N. Marking can start at i * i because smaller multiples
       have a smaller prime factor. */
    for (uint32_t i = 2; i * i <= N; ++i) {
      if (flag[i]) {
        for (uint32_t j = i * i; j <= N; j += i) flag[j] = 0;
      }
    }
    uint32_t count = 0;
    for (uint32_t i = 2; i <= N; ++i) count += flag[i];
    total += count;
  }
  return total;
}

static int32_t FixMul(int32_t a, int32_t b) {
  /* Multiplies 16.16 fixed-point values; the 64-bit product keeps the high bits: 0x18000 (1.5)
     squared gives 0x24000 (2.25). */
  return (int32_t)(uint32_t)(((int64_t)a * b) >> 16);
}

uint32_t NAME(mandel)(const uint8_t* in, uint8_t* work) {
  (void)in;
  (void)work;
  enum { W = 160, H = 120, MAXIT = 64 };
  uint32_t sum = 0;
  uint32_t cy = (uint32_t)-0x12000;
  for (int row = 0; row < H; ++row, cy += 0x4CC) {
    uint32_t cx = (uint32_t)-0x20000;
    for (int col = 0; col < W; ++col, cx += 0x4CC) {
      uint32_t x = 0, y = 0;
      int k = 0;
      for (; k < MAXIT; ++k) {
        const uint32_t x2 = (uint32_t)FixMul((int32_t)x, (int32_t)x);
        const uint32_t y2 = (uint32_t)FixMul((int32_t)y, (int32_t)y);
        if (x2 + y2 >= 0x40000u) break;
        /* y must be updated before x, because it needs the old x; x itself uses only the saved
           squares. */
        y = 2u * (uint32_t)FixMul((int32_t)x, (int32_t)y) + cy;
        x = x2 - y2 + cx;
      }
      sum += (uint32_t)k;
    }
  }
  return sum;
}

uint32_t NAME(copy_bytes)(const uint8_t* in, uint8_t* dst) {
  uint32_t sum = 0;
  for (uint32_t pass = 8; pass > 0; --pass) {
    for (uint32_t i = 0; i < ZEK_INPUT_LEN; ++i) dst[i] = (uint8_t)pass;
    for (uint32_t i = 0; i < ZEK_INPUT_LEN / 2; ++i) dst[i] = in[i];
    /* Sums both halves: the upper half still holds the fill value, so it adds 32768 * pass. */
    for (uint32_t i = 0; i < ZEK_INPUT_LEN; ++i) sum += dst[i];
  }
  return sum;
}

static uint32_t LoadWord(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}
static void StoreWord(uint8_t* p, uint32_t v) {
  memcpy(p, &v, 4);
}

uint32_t NAME(copy_words)(const uint8_t* in, uint8_t* dst) {
  enum { WORDS = ZEK_INPUT_LEN / 4 };
  uint32_t sum = 0;
  for (uint32_t pass = 24; pass > 0; --pass) {
    for (uint32_t i = 0; i < WORDS; ++i) StoreWord(dst + 4 * i, pass);
    for (uint32_t i = 0; i < WORDS / 2; ++i) StoreWord(dst + 4 * i, LoadWord(in + 4 * i));
    for (uint32_t i = 0; i < WORDS; ++i) sum = Rotl(sum, 1) ^ LoadWord(dst + 4 * i);
  }
  return sum;
}

/* The weighted mix of bmixc: the source weight is what the destination's weight leaves. */
static uint32_t MixComplement(uint32_t a, uint32_t b) {
  const uint32_t wa = a & 0xFF;
  /* wb is at most 255 - wa, so the weights sum to at most 255 and no channel sum exceeds 65025,
     which fits its 16-bit lane. For wa = 128 and a source weight of 255, wb is 32385 >> 8 = 126. */
  const uint32_t wb = ((255 - wa) * (b & 0xFF)) >> 8;
  const uint32_t odd = ((a >> 8) & 0x00FF00FFu) * wa + ((b >> 8) & 0x00FF00FFu) * wb;
  const uint32_t two = ((a >> 16) & 0xFF) * wa + ((b >> 16) & 0xFF) * wb;
  /* The high byte of each lane is the mixed channel. Those in odd already sit at bits 8 and 24,
     while the one in two moves up from bit 8 to bit 16. */
  return (odd & 0xFF00FF00u) | ((two & 0xFF00u) << 8) | ((wa + wb) & 0xFF);
}

uint32_t NAME(blend)(const uint8_t* in, uint8_t* work) {
  enum { PIXELS = ZEK_INPUT_LEN };
  uint32_t palette[256];
  /* The low byte is the entry's weight, equal to its index: entry 1 is 0x01030501. */
  for (uint32_t i = 0; i < 256; ++i) palette[i] = ((i * 0x01030507u) & ~0xFFu) | i;
  uint8_t* frame = work + 0x400;
  for (uint32_t i = 0; i < PIXELS; ++i) StoreWord(frame + 4 * i, 0x80402080u);
  for (int pass = 0; pass < 6; ++pass) {
    for (uint32_t i = 0; i < PIXELS; ++i) {
      StoreWord(frame + 4 * i, MixComplement(LoadWord(frame + 4 * i), palette[in[i]]));
    }
  }
  uint32_t sum = 0;
  for (uint32_t i = 0; i < PIXELS; ++i) sum = Rotl(sum, 1) ^ LoadWord(frame + 4 * i);
  return sum;
}

enum { kBigWords = 64 };

static void AddWords(uint32_t* d, const uint32_t* s) {
  uint32_t carry = 0;
  for (int i = 0; i < kBigWords; ++i) {
    /* The sum needs at most 33 bits, so carry is 0 or 1. Word 0 is the lowest, and the carry out
       of the last word is dropped, wrapping at 2048 bits. */
    const uint64_t t = (uint64_t)d[i] + s[i] + carry;
    d[i] = (uint32_t)t;
    carry = (uint32_t)(t >> 32);
  }
}

uint32_t NAME(bignum)(const uint8_t* in, uint8_t* work) {
  (void)in;
  (void)work;
  uint32_t x[2 * kBigWords] = {0};
  uint32_t* y = x + kBigWords;
  x[0] = y[0] = 1;
  for (int step = 0; step < 2000; ++step) {
    /* The second addition uses the new x, so the pair walks the Fibonacci numbers: 1, 1 becomes 2,
       3 and then 5, 8. */
    AddWords(x, y);
    AddWords(y, x);
  }
  uint32_t sum = 0;
  for (int i = 0; i < 2 * kBigWords; ++i) sum = Rotl(sum, 1) ^ x[i];
  return sum;
}

uint32_t NAME(counted)(const uint8_t* in, uint8_t* work) {
  (void)in;
  (void)work;
  uint32_t h = 0x811C9DC5u;
  for (uint32_t outer = 1000; outer > 0; --outer) {
    uint32_t v = outer;
    for (int k = 0; k < 1000; ++k) {
      /* Each round depends on the previous h, which makes the million rounds one serial chain. */
      h ^= v++;
      h *= 16777619u;
    }
  }
  return h;
}

uint32_t NAME(selfmod)(const uint8_t* in, uint8_t* work) {
  (void)in;
  (void)work;
  uint32_t r = 0, imm = 1;
  for (int outer = 0; outer < 2000; ++outer) {
    /* imm stays fixed for 250 rounds, then grows by one; the first two rounds give 8 and 72. */
    for (int k = 0; k < 250; ++k) r = Rotl(r + imm, 3);
    ++imm;
  }
  return r;
}
