/* The benchmark kernels' memory layout (kernels/layout.zsi holds the same numbers) and the
 * native twins of the kernels, built twice: -O2 -fno-tree-vectorize (suffix _scalar) and -O2
 * (suffix _best). Each twin returns the checksum that its kernel leaves in R1. */
#ifndef ZEK_BENCH_LAYOUT_H
#define ZEK_BENCH_LAYOUT_H

#include <stdint.h>

#define ZEK_INPUT 0x100000u
#define ZEK_INPUT_LEN 0x10000u
#define ZEK_WORK 0x140000u
#define ZEK_WORK_LEN 0xC0000u

#ifdef __cplusplus
extern "C" {
#endif

#define ZEK_NATIVE_KERNELS(suffix)                                \
  uint32_t crc_bit_##suffix(const uint8_t* in, uint8_t* work);    \
  uint32_t crc_table_##suffix(const uint8_t* in, uint8_t* work);  \
  uint32_t sieve_##suffix(const uint8_t* in, uint8_t* work);      \
  uint32_t mandel_##suffix(const uint8_t* in, uint8_t* work);     \
  uint32_t copy_bytes_##suffix(const uint8_t* in, uint8_t* work); \
  uint32_t copy_words_##suffix(const uint8_t* in, uint8_t* work); \
  uint32_t blend_##suffix(const uint8_t* in, uint8_t* work);      \
  uint32_t bignum_##suffix(const uint8_t* in, uint8_t* work);     \
  uint32_t counted_##suffix(const uint8_t* in, uint8_t* work);    \
  uint32_t selfmod_##suffix(const uint8_t* in, uint8_t* work);
ZEK_NATIVE_KERNELS(scalar)
ZEK_NATIVE_KERNELS(best)
#undef ZEK_NATIVE_KERNELS

#ifdef __cplusplus
}
#endif

#endif
