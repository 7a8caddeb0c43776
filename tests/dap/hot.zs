; A hot loop the translating engine makes a block of, then a halt to stop at; for the DAP test of
; the console's translations command.
start:  li      r1, 0
        li      r3, 5000
        mov     s15, r3
loop:   add     r1, 3
        jr.d15  loop
        halt                    ; end
