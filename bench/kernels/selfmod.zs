; A loop that patches its own code: every N iterations the 16-bit immediate of the add at .patch
; is raised by one with a store into the instruction, which the next iteration executes.
        .include "layout.zsi"
        .equ    M, 2000
        .equ    N, 250

start:  li      r6, .patch
        li      r5, 1
        sth     r5, [r6 + 2]            ; the add starts as add r1, 1
        li      r1, 0
        li      r3, M
        mov     s15, r3
.outer: li      r3, N
        mov     s14, r3
.inner:
.patch: add.w16 r1, 1
        rol     r1, 3
        jr.d14  .inner
        ldh     r5, [r6 + 2]
        addq    r5, 1
        sth     r5, [r6 + 2]
        jr.d15  .outer
        halt
