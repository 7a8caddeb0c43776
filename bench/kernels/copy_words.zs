; Word loops: the byte loops of copy_bytes with 32-bit loads and stores, and a rotating checksum.
        .include "layout.zsi"
        .equ    PASSES, 24
        .equ    DST, WORK
        .equ    WORDS, INPUT_LEN / 4

start:  li      r1, 0
        li      r8, PASSES
.pass:  li      r2, DST
        li      r3, WORDS
        mov     s14, r3
.fill:  stw     r8, [r2]
        addq    r2, 4
        jr.d14  .fill
        li      r2, INPUT
        li      r3, DST
        li      r4, WORDS / 2
        mov     s14, r4
.copy:  ldw     r5, [r2]
        stw     r5, [r3]
        addq    r2, 4
        addq    r3, 4
        jr.d14  .copy
        li      r2, DST
        li      r4, WORDS
        mov     s14, r4
.sum:   ldw     r5, [r2]
        rol     r1, 1
        xor     r1, r5
        addq    r2, 4
        jr.d14  .sum
        addq    r8, -1
        jr.nz   .pass
        halt
