; A trap handled inside the machine: the program installs a trap table whose entry 5 points at
; its own handler, so trap 5 never reaches the host. Each trap loads R0 first; the handler adds
; R0 + 1 to R2. Halts with R2 = (40 + 1) + (2 + 1) = 44.

        .memory 0x2000
        .stack  0x1800

start:  li      r1, table
        mov     s3, r1          ; install the trap table
        li      r2, 0
        trap    5, 40           ; R0 = 40, then the handler
        trap    5, 2
        halt

handler:
        add     r2, r0
        addq    r2, 1
        ret                     ; back to the instruction after the trap

        .align  4
table:  .fill   5, 4, 0         ; traps 0..4 go to the host
        .word   handler         ; trap 5
        .fill   250, 4, 0
