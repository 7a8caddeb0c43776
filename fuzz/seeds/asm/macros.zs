; Macros, repetition and conditions, for the assembler fuzzer to mutate.
        .equ    N, 3
        .set    MODE, 1
        .macro  save a, b=r2
        push    \a
        push    \b
        .endm
        .macro  wait count, step=-1
        li      r1, \count
.w\@:   addq    r1, \step
        jr.nz   .w\@
        .endm
        .stack  0x1000
start:  save    r1
        save    b=r4, a=r3
        wait    10
        .rept   N
        inc     r5
        .rept   2
        dec     [r6+4]
        .endr
        .endr
        .if N > 2 && MODE == 1
        neg     r1
        .elseif N
        nop
        .else
        mov     r2, 5
        .endif
        .ifdef  start
        shl     r1, 3
        .endif
        .ifndef nothing
        jr      start
        .endif
        halt
