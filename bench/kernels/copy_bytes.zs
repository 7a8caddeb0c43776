; Byte loops: fill a block with a byte, copy the input over it byte by byte, add the block up
; byte by byte; PASSES times with a different fill byte.
        .include "layout.zsi"
        .equ    PASSES, 8
        .equ    DST, WORK

start:  li      r1, 0                   ; checksum
        li      r8, PASSES
.pass:  li      r2, DST                 ; fill
        li      r3, INPUT_LEN
        mov     s14, r3
.fill:  stb     r8, [r2]
        addq    r2, 1
        jr.d14  .fill
        li      r2, INPUT               ; copy the first half
        li      r3, DST
        li      r4, INPUT_LEN / 2
        mov     s14, r4
.copy:  ldb     r5, [r2]
        stb     r5, [r3]
        addq    r2, 1
        addq    r3, 1
        jr.d14  .copy
        li      r2, DST                 ; sum
        li      r4, INPUT_LEN
        mov     s14, r4
.sum:   ldb     r5, [r2]
        add     r1, r5
        addq    r2, 1
        jr.d14  .sum
        addq    r8, -1
        jr.nz   .pass
        halt
