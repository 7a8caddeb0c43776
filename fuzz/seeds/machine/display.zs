; Display requests in every mode and size class, a palette, repaints and a moved frame.
        .equ    FRAME, 0x400
        .memory 0x4000
start:  trap    1, 0                    ; query
        li      r5, 0                   ; mode index
.mode:  li      r1, 40
        li      r2, 30
        mov     r3, r5
        li      r4, FRAME
        trap    1, 2                    ; set mode
        trap    1, 1                    ; get mode
        trap    1, 4
        li      r1, 16
        li      r2, pal
        trap    1, 6                    ; load palette
        trap    1, 7
        li      r1, 2
        li      r2, 3
        li      r3, 20
        li      r4, 10
        trap    1, 8                    ; repaint a rectangle
        li      r1, FRAME + 4
        trap    1, 3                    ; move the frame
        addq    r5, 1
        cmp     r5, 8
        jr.nz   .mode
        li      r1, 4096
        li      r2, 4096
        li      r3, 6
        li      r4, 0
        trap    1, 2                    ; refused: beyond memory
        halt
pal:    .word   0x000000, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0x808080, 0x123456, 0xABCDEF
        .word   1, 2, 3, 4, 5, 6, 7, 8
