; A hot loop that stores to a word right after its own code, in the same 64-byte granule: the
; store touches no instruction.
        .memory 0x10000
        .stack  0x1000
        .equ    N, 20000000

        .align  64
start:  li      r1, 0
        li      r6, .data
        li      r3, N
        mov     s14, r3
.loop:  addq    r1, 4
        stw     r1, [r6]
        rol     r1, 1
        jr.d14  .loop
        ldw     r1, [r6]
        halt
.data:  .word   0
