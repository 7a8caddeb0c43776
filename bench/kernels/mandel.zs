; Mandelbrot set in 16.16 fixed point over a W x H grid, at most MAXIT iterations per point; the
; checksum is the sum of the iteration counts. Products use the signed 64-bit multiply.
        .include "layout.zsi"
        .equ    W, 160
        .equ    H, 120
        .equ    MAXIT, 64
        .equ    XSTART, -0x20000            ; -2.0
        .equ    YSTART, -0x12000            ; -1.125
        .equ    STEP, 0x4CC             ; about 0.0188
        .equ    ESCAPE, 0x40000         ; 4.0

start:  li      r1, 0                   ; sum of counts
        li      r11, YSTART                 ; cy
        li      r3, H
        mov     s15, r3
.row:   li      r10, XSTART                 ; cx
        li      r3, W
        mov     s14, r3
.col:   li      r4, 0                   ; x
        li      r5, 0                   ; y
        li      r12, MAXIT              ; iterations left
.iter:  mov     r8, r4                  ; x2 = x * x
        mov     r9, r4
        muls    r8, r9
        shr     r8, 16
        shl     r9, 16
        or      r8, r9
        mov     r6, r8
        mov     r8, r5                  ; y2 = y * y
        mov     r9, r5
        muls    r8, r9
        shr     r8, 16
        shl     r9, 16
        or      r8, r9
        mov     r7, r8
        mov     r8, r6                  ; x2 + y2 > 4: escaped
        add     r8, r7
        cmp     r8, ESCAPE
        jr.nc   .done                   ; unsigned: r8 >= 4.0
        mov     r8, r4                  ; y = 2 * x * y + cy
        mov     r9, r5
        muls    r8, r9
        shr     r8, 16
        shl     r9, 16
        or      r8, r9
        add     r8, r8
        add     r8, r11
        mov     r5, r8
        mov     r4, r6                  ; x = x2 - y2 + cx
        sub     r4, r7
        add     r4, r10
        addq    r12, -1
        jr.nz   .iter
.done:  li      r8, MAXIT
        sub     r8, r12
        add     r1, r8
        add     r10, STEP
        jr.d14  .col
        add     r11, STEP
        jr.d15  .row
        halt
