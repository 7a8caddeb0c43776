; Diagnostics: unknown mnemonics, bad operands, undefined symbols, forms that cannot hold values.
start:  frob    r1, r2
        li      r16, 5
        add     r1, [r2+]
        jmp     nowhere
        li.w16  r1, 0x12345
        .equ    A, 1
        .equ    A, 2
        .org    0x10
        .include "missing.zs"
        .byte   'ab', "unterminated
        ldw     r1, w2:[r3+0x7FFFFFFF]
        .fill   -1
        perm    r1, 9zz0
        addq    r1, 3
        jr.d14.z .x
        .memory 100000001
