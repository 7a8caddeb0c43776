; div_u and div_s over a table of cases: dividend, divisor, unsigned quotient and remainder,
; signed quotient and remainder.

        .include "zekora.inc"
        .stack  stack

start:  li      r6, cases
.case:  ldw     r1, [r6]
        ldw     r2, [r6+4]
        call    div_u
        mov     r7, r2
        ldw     r2, [r6+8]
        call    check
        mov     r1, r7
        ldw     r2, [r6+12]
        call    check
        ldw     r1, [r6]
        ldw     r2, [r6+4]
        call    div_s
        mov     r7, r2
        ldw     r2, [r6+16]
        call    check
        mov     r1, r7
        ldw     r2, [r6+20]
        call    check
        add     r6, 24
        cmp     r6, cases_end
        jr.nz   .case
        jmp     finish

        .include "math.inc"
        .include "check.inc"

        .align  4
cases:  ;       n            d           n/d u        n%d u   n/d s        n%d s
        .word   100,         7,          14,          2,      14,          2
        .word   7,           100,        0,           7,      0,           7
        .word   0,           5,          0,           0,      0,           0
        .word   -7,          2,          0x7FFFFFFC,  1,      -3,          -1
        .word   7,           -2,         0,           7,      -3,          1
        .word   -7,          -2,         0,           -7,     3,           -1
        .word   0xFFFFFFFF,  0xFFFFFFFF, 1,           0,      1,           0
        .word   0xFFFFFFFF,  16,         0x0FFFFFFF,  15,     0,           -1
        .word   0x80000000,  -1,         0,           0x80000000, 0x80000000, 0
        .word   0x80000000,  1,          0x80000000,  0,      0x80000000,  0
        .word   123456789,   10,         12345678,    9,      12345678,    9
        .word   42,          0,          42,          0,      42,          0
        .word   -42,         0,          -42,         0,      -42,         0
cases_end:
stack:  .space  64
