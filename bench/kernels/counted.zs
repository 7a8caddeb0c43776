; Nested counted loops on S14 (inner) and S15 (outer): an FNV-1a style hash of the loop indices.
        .include "layout.zsi"
        .equ    OUTER, 1000
        .equ    INNER, 1000

start:  li      r1, 0x811C9DC5
        li      r7, 16777619
        li      r3, OUTER
        mov     s15, r3
.outer: li      r3, INNER
        mov     s14, r3
        mov     r2, s15
.inner: xor     r1, r2
        mul     r1, r7
        addq    r2, 1
        jr.d14  .inner
        jr.d15  .outer
        halt
