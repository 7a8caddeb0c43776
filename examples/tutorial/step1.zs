; Tutorial step 1: a program that adds 1 + 2 + ... + 100 and stops.
; zekrun --state state.json step1.zek shows R1 = 5050 at the end.

start:  li      r1, 0                   ; the sum
        li      r2, 100                 ; the next number to add
.add:   add     r1, r2
        addq    r2, -1                  ; sets ZF when R2 reaches 0
        jr.nz   .add
        halt
