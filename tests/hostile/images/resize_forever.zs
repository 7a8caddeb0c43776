; Set-mode calls back to back with two sizes, so the worker nearly always waits for the window
; to take a new size; never ends.
        .equ    FRAME, 0x1000
        .memory FRAME + 140 * 80
start:  li      r1, 100
        li      r2, 80
        li      r3, 4
        li      r4, FRAME
        trap    1, 2
        li      r1, 140
        li      r2, 60
        li      r3, 4
        li      r4, FRAME
        trap    1, 2
        jmp     start
