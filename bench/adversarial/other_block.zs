; A loop that rewrites the immediate of another block in the same 64-byte granule on every pass
; and runs that block every 16th pass, which adds the immediate it finds.
        .memory 0x10000
        .stack  0x1000
        .equ    OUTER, 1250000
        .equ    INNER, 16

        .align  64
start:  li      r1, 0
        li      r2, 0
        li      r6, .other
        li      r3, OUTER
        mov     s15, r3
.outer: li      r3, INNER
        mov     s14, r3
.inner: addq    r2, 1
        sth     r2, [r6 + 2]
        jr.d14  .inner
        jmp     .other
.back:  jr.d15  .outer
        halt
.other: add.w16 r1, 0
        rol     r1, 1
        jmp     .back
