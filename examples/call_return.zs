; Calls and returns: an absolute call and a relative one to the same subroutine.
; Halts with R3 = 6*6 + 7*7 = 85 and the stack pointer back where it started.

        .memory 0x2000
        .stack  0x1000          ; S0 points at the last pushed word; pushes go upward

start:  li      r1, 6
        call    square          ; R1 = 36
        mov     r3, r1
        li      r1, 7
        callr   square          ; R1 = 49
        add     r3, r1
        halt

; R1 = R1 * R1; uses R2.
square: mov     r2, r1
        mul     r1, r2
        ret
