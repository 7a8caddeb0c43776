; CRC-32 of the input with a 256-entry table, which the kernel builds first (bit by bit, as in
; crc_bit) at WORK.
        .include "layout.zsi"
        .equ    PASSES, 16
        .equ    TABLE, WORK

start:  li      r6, TABLE
        li      r2, 0                   ; i
        li      r7, 0xEDB88320
        li      r3, 256
        mov     s14, r3
.entry: mov     r1, r2
        li      r5, 8
        mov     s15, r5
.bit:   shr     r1
        jr.nc   .next
        xor     r1, r7
.next:  jr.d15  .bit
        stw     r1, [r6]
        addq    r6, 4
        addq    r2, 1
        jr.d14  .entry

        li      r6, TABLE
        li      r1, -1
        li      r8, PASSES
.pass:  li      r2, INPUT
        li      r3, INPUT_LEN
        mov     s14, r3
.byte:  ldb     r4, [r2]
        xor     r4, r1
        and     r4, 0xFF
        shl     r4, 2
        add     r4, r6
        ldw     r4, [r4]
        shr     r1, 8
        xor     r1, r4
        addq    r2, 1
        jr.d14  .byte
        addq    r8, -1
        jr.nz   .pass
        xor     r1, -1
        halt
