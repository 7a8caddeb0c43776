; A loop that rewrites the immediate of its own next instruction on every pass.
        .memory 0x10000
        .stack  0x1000
        .equ    N, 2000000

start:  li      r1, 0
        li      r2, 0
        li      r6, .next
        li      r3, N
        mov     s14, r3
.loop:  addq    r2, 1
        sth     r2, [r6 + 2]
.next:  add.w16 r1, 0
        rol     r1, 1
        jr.d14  .loop
        halt
