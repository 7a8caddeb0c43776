; Sieve of Eratosthenes on a byte array at WORK: marks the composites up to N and counts the
; primes, a few times over.
        .include "layout.zsi"
        .equ    N, 200000
        .equ    PASSES, 3

start:  li      r12, PASSES
        li      r13, 0                  ; total count
.pass:  li      r10, WORK
        ; Every byte 0..N to 1.
        li      r2, WORK
        li      r3, N + 1
        mov     s14, r3
        li      r4, 1
.fill:  stb     r4, [r2]
        addq    r2, 1
        jr.d14  .fill
        ; For i = 2 while i * i <= N: if flag[i], clear i*i, i*i + i, ...
        li      r5, 2                   ; i
        li      r9, N
.outer: mov     r6, r5
        mul     r6, r5                  ; i * i
        cmp     r9, r6
        jr.c    .count                  ; N < i * i
        mov     r2, r10
        add     r2, r5
        ldb     r4, [r2]
        test    r4, r4
        jr.z    .skip
        mov     r2, r10
        add     r2, r6                  ; &flag[i * i]
        li      r7, WORK + N
        li      r4, 0
.inner: stb     r4, [r2]
        add     r2, r5
        cmp     r7, r2
        jr.nc   .inner                  ; while address <= &flag[N]
.skip:  addq    r5, 1
        jr      .outer
        ; Count the ones from 2 to N.
.count: li      r2, WORK + 2
        li      r3, N - 1
        mov     s14, r3
        li      r1, 0
.cnt:   ldb     r4, [r2]
        add     r1, r4
        addq    r2, 1
        jr.d14  .cnt
        add     r13, r1
        addq    r12, -1
        jr.nz   .pass
        mov     r1, r13
        halt
