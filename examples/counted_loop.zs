; Counted loop on the S14 counter: adds 10 + 9 + ... + 1 and halts with R1 = 55, R2 = 0.

start:  li      r1, 0           ; sum
        li      r2, 10          ; next term
        mov     s14, r2         ; the branch below runs the body ten times
.loop:  add     r1, r2
        addq    r2, -1
        jr.d14  .loop           ; S14 -= 1; branch while it is not 0
        halt
