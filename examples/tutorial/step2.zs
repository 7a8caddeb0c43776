; Tutorial step 2: a frame of 256 x 192 pixels at 8 bits per pixel, filled with a diagonal
; gradient of the palette we load, then shown.

        .include "zekora.inc"
        .equ    WIDTH, 256
        .equ    HEIGHT, 192
        .memory frame + WIDTH * HEIGHT

start:  li      r6, 0                   ; palette: entry i is (red i, green 0, blue 255 - i)
        li      r7, palette
.entry: li      r0, 255
        sub     r0, r6
        stb     r0, [r7]                ; blue
        clr     r0
        stb     r0, [r7+1]              ; green
        stb     r6, [r7+2]              ; red
        stb     r0, [r7+3]              ; always 0
        addq    r7, 4
        addq    r6, 1
        cmp     r6, 256
        jr.nz   .entry

        li      r1, WIDTH
        li      r2, HEIGHT
        li      r3, MODE_8BPP
        li      r4, frame
        trap    SVC_DISPLAY, DISP_SET_MODE
        li      r1, 256
        li      r2, palette
        trap    SVC_DISPLAY, DISP_LOAD_PALETTE

; The first row in memory is the bottom of the picture. Pixel (x, row) gets (x + row) / 2.
        li      r7, frame
        li      r6, 0                   ; row, counted from the bottom
.row:   li      r5, 0                   ; x
.pixel: mov     r0, r5
        add     r0, r6
        shr     r0
        stb     r0, [r7]
        addq    r7, 1
        addq    r5, 1
        cmp     r5, WIDTH               ; 256 bytes a row: already a multiple of 4
        jr.nz   .pixel
        addq    r6, 1
        cmp     r6, HEIGHT
        jr.nz   .row

        trap    SVC_DISPLAY, DISP_REPAINT
        halt

palette:.space  256 * 4
frame:
