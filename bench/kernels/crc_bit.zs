; CRC-32 (reflected, polynomial 0xEDB88320) of the input, one bit at a time: each shift by one
; leaves the bit shifted out in CF, and the branch on it chooses whether to apply the polynomial.
        .include "layout.zsi"
        .equ    PASSES, 2

start:  li      r1, -1                  ; crc
        li      r7, 0xEDB88320
        li      r6, PASSES
.pass:  li      r2, INPUT
        li      r3, INPUT_LEN
        mov     s14, r3
.byte:  ldb     r4, [r2]
        xor     r1, r4
        li      r5, 8
        mov     s15, r5
.bit:   shr     r1                      ; CF = the bit shifted out
        jr.nc   .next
        xor     r1, r7
.next:  jr.d15  .bit
        addq    r2, 1
        jr.d14  .byte
        addq    r6, -1
        jr.nz   .pass
        xor     r1, -1
        halt
