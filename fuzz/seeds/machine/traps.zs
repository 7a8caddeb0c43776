; Traps with and without handlers, calls, the stack and a counted loop.
        .memory 0x2000
        .stack  0x1000
start:  li      r1, table
        mov     s3, r1
        trap    5, 40                   ; handled inside the machine
        trap    7, 1                    ; to the host, resumed at once
        li      r2, 10
        mov     s14, r2
.loop:  push    r2
        call    sub
        pop     r3
        jr.d14  .loop
        mov     r4, s2
        trap    0                       ; ends like a halt
sub:    addq    r2, -1
        ret
handler:
        add     r2, r0
        ret
        .align  4
table:  .fill   5, 4, 0
        .word   handler
        .fill   250, 4, 0
