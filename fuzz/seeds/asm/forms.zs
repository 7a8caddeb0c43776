; Every family once, with local labels, expressions and directives.
        .equ    N, 3 * (4 + 1) << 2
        .set    V, N / 7 % 5
        .memory 0x1000
        .stack  0x800
        .entry  start
start:  li      r1, -1
        li.w32  r2, V
        mov     r3, s14
        mov     x2, r3
        xchg    r1, [r2]
        ldsb    r4, [r5-0x10]
        sth     r4, w2:[r6+0x12345]
        add     [r2+4], r1
        muls    r1, r2
        ordu    r3, r4
        addq    [r3+8], 24
        perm    r1, 0123
        shl     r1, 5
        rcr     r1
        push    100
        xsp     r1
        nadd    r1, 0x1234
        bmixc   r1, r2
        jmp.c.nz .end
        callr   start
        jmp     [r3+4]
        ret.d14.z
        clr.nz  r1
        .insn   0xA6, 0x12
.end:   trap    1, 7
        trap    3, 0x12345
        halt
        .align  4, 0xFF
        .half   1, 2
        .word   $, .end - start
        .ascii  "a\tb\x41\0"
        .fill   3, 2, 0xBEEF
        .space  5, 1
