; The Mandelbrot set in 4.12 fixed point on a 24-bit frame. Each pixel iterates
; z = z*z + c until |z| > 2 or MAXITER steps; the escape count picks a colour from a
; 16-step ramp, and the points that never escape stay black.

        .include "zekora.inc"
        .equ    WIDTH, 320
        .equ    HEIGHT, 200
        .equ    MAXITER, 64
        .equ    ONE, 4096               ; 1.0 in 4.12 fixed point
        .equ    STEP, 45                ; one pixel, about 0.011, in either direction
        .equ    TOP, STEP * HEIGHT / 2  ; the view: imaginary 1.1 .. -1.1,
        .equ    LEFT, -STEP * WIDTH / 2 - ONE * 6 / 10 ; real -2.36 .. 1.16
        .memory frame + WIDTH * 3 * HEIGHT

start:  set_mode WIDTH, HEIGHT, MODE_24BPP, frame

        li      r12, frame              ; rows are bottom-up: the first row is the bottom one
        li      r11, -TOP               ; ci of the bottom row
        li      r10, HEIGHT
row:    li      r9, LEFT                ; cr
        li      r13, WIDTH
pixel:  li      r1, 0                   ; zr
        li      r2, 0                   ; zi
        li      r8, MAXITER
iterate:
        mov     r3, r1                  ; zr^2
        mul     r3, r1
        sar     r3, 12
        mov     r4, r2                  ; zi^2
        mul     r4, r2
        sar     r4, 12
        mov     r5, r3                  ; escaped when zr^2 + zi^2 > 4
        add     r5, r4
        cmp     r5, 4 * ONE + 1
        jr.nc   escaped
        mul     r2, r1                  ; zi = 2 zr zi + ci
        sar     r2, 11
        add     r2, r11
        mov     r1, r3                  ; zr = zr^2 - zi^2 + cr
        sub     r1, r4
        add     r1, r9
        addq    r8, -1
        jr.nz   iterate
        li      r0, 0                   ; inside: black
        jr      store
escaped:
        mov     r0, r8                  ; steps left, mod 16, picks the colour
        and     r0, 15
        shl     r0, 2
        ldw     r0, [r0+ramp]
store:  stb     r0, [r12]               ; blue, green, red
        shr     r0, 8
        stb     r0, [r12+1]
        shr     r0, 8
        stb     r0, [r12+2]
        addq    r12, 2
        addq    r12, 1
        add     r9, STEP
        addq    r13, -1
        jr.nz   pixel
        add     r11, STEP
        addq    r10, -1
        jr.nz   row

        trap    SVC_DISPLAY, DISP_REPAINT
        halt

; From deep blue through white to gold and brown, indexed by the steps left.
        .align  4
ramp:   .word   0x3A1A08, 0x5A2C06, 0x8A4A04, 0xC07000, 0xF0A020, 0xF8D070, 0xFCF4D0, 0xD8ECF8
        .word   0x90C4EC, 0x5090D8, 0x2864B8, 0x103C98, 0x061E78, 0x020C58, 0x040440, 0x100830
frame:
