; Adds 4 + 3 + 2 + 1 into R1 through a call, then stores the sum; for the DAP conversation test.
; The test finds its lines by the markers in the comments.
        .memory 0x1000
        .stack  0x800
start:  li      r1, 0
        li      r2, 4
        li      r4, table
.loop:  call    addin           ; call site
        addq    r2, -1
        jr.nz   .loop
        stw     r1, [r4+8]
        halt                    ; end

addin:  add     r1, r2          ; breakpoint
        ret                     ; return

table:  .word   0x11223344, 0x55667788, 0
