; Sets R1, then jumps through a pointer far beyond memory: the DAP test sees the fault, steps back.
        .memory 0x1000
start:  li      r1, 7
        li      r3, 0x100000    ; pointer
        jmp     [r3]            ; fault
        halt
