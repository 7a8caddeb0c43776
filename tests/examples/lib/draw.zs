; gfx_plot, gfx_peek, fill_rect and draw_line at every depth: the bytes they leave in the
; frame (bottom-up rows, bit order, nibble order, blue-green-red), clipping, and Bresenham
; lines in all eight directions. Ends on a 24-bit picture for the screenshot.

        .include "zekora.inc"
        .stack  stack
        .memory frame + 64 * 48 * 3

start:
; 1 bit per pixel, 16 x 4, stride 4: a rectangle half off the left edge, one off the right.
        li      r1, 16
        li      r2, 4
        li      r3, MODE_1BPP
        li      r4, frame
        call    gfx_init
        li      r2, 1
        call    check                   ; accepted
        call    zero
        li      r1, -2
        li      r2, 1
        li      r3, 5
        li      r4, 2
        li      r5, 1
        call    fill_rect
        li      r1, 14
        li      r2, 0
        li      r3, 10
        li      r4, 1
        li      r5, 1
        call    fill_rect
        li      r6, frame
        ldw     r1, [r6+12]             ; y 0, the top row, is the last in memory
        li      r2, 0x00000300
        call    check
        ldw     r1, [r6+8]              ; y 1: x 0..2 from the high bit down
        li      r2, 0x000000E0
        call    check
        ldw     r1, [r6+4]              ; y 2
        li      r2, 0x000000E0
        call    check
        ldw     r1, [r6]                ; y 3
        li      r2, 0
        call    check

; 4 bits per pixel, 8 x 2: the left pixel of a byte is its high nibble.
        li      r1, 8
        li      r2, 2
        li      r3, MODE_4BPP
        li      r4, frame
        call    gfx_init
        call    zero
        li      r1, 0
        li      r2, 0
        li      r3, 0xA
        call    gfx_plot
        li      r1, 1
        li      r3, 0x5
        call    gfx_plot
        li      r1, 7
        li      r2, 1
        li      r3, 0xF
        call    gfx_plot
        li      r1, 8                   ; outside: nothing
        call    gfx_plot
        li      r6, frame
        ldw     r1, [r6+4]
        li      r2, 0x000000A5
        call    check
        ldw     r1, [r6]
        li      r2, 0x0F000000
        call    check
        li      r1, 1
        li      r2, 0
        call    gfx_peek
        li      r2, 5
        call    check
        li      r1, 7
        li      r2, 1
        call    gfx_peek
        li      r2, 15
        call    check

; 8 bits per pixel, 16 x 16: each line alone in a cleared frame; count its pixels and look
; at its far end.
        li      r1, 16
        li      r2, 16
        li      r3, MODE_8BPP
        li      r4, frame
        call    gfx_init
        li      r6, lines
.line:  call    zero
        li      r1, 8
        li      r2, 8
        ldw     r3, [r6]
        ldw     r4, [r6+4]
        li      r5, 9
        call    draw_line
        call    count9
        ldw     r2, [r6+8]
        call    check
        ldw     r1, [r6]
        ldw     r2, [r6+4]
        call    gfx_peek
        ldw     r2, [r6+12]
        call    check
        add     r6, 16
        cmp     r6, lines_end
        jr.nz   .line

; 24 bits per pixel, 64 x 48: blue, green, red in memory; then the picture.
        li      r1, 64
        li      r2, 48
        li      r3, MODE_24BPP
        li      r4, frame
        call    gfx_init
        li      r1, 0x202020
        call    gfx_clear
        li      r1, 0
        li      r2, 0
        li      r3, 0x112233
        call    gfx_plot
        li      r6, frame + 64 * 3 * 47
        ldw     r1, [r6]
        and     r1, 0xFFFFFF
        li      r2, 0x112233
        call    check
        li      r1, 0
        li      r2, 0
        call    gfx_peek
        li      r2, 0x112233
        call    check
        li      r1, 40                  ; a rectangle over the bottom right corner
        li      r2, 30
        li      r3, 40
        li      r4, 40
        li      r5, 0x3060C0
        call    fill_rect
        li      r6, star                ; a star of lines from (20, 24)
.ray:   li      r1, 20
        li      r2, 24
        ldw     r3, [r6]
        ldw     r4, [r6+4]
        ldw     r5, [r6+8]
        call    draw_line
        add     r6, 12
        cmp     r6, star_end
        jr.nz   .ray
        trap    SVC_DISPLAY, DISP_REPAINT
        jmp     finish

; Clears the 16 x 16 frame at 8 bits per pixel (and the smaller frames with it).
zero:   li      r0, frame
        li      r1, 64
.word:  clr     r2
        stw     r2, [r0]
        addq    r0, 4
        addq    r1, -1
        jr.nz   .word
        ret

; R1 = the number of pixels of colour 9 in the 16 x 16 frame.
count9: li      r0, frame
        li      r1, 0
        li      r2, 256
.pix:   ldb     r3, [r0]
        cmp     r3, 9
        jr.nz   .no
        addq    r1, 1
.no:    addq    r0, 1
        addq    r2, -1
        jr.nz   .pix
        ret

        .include "gfx.inc"
        .include "check.inc"

        .align  4
lines:  ;       x1, y1, pixels, colour at (x1, y1)
        .word   15, 10, 8, 9            ; the eight octants from (8, 8)
        .word   10, 15, 8, 9
        .word   6, 15, 8, 9
        .word   1, 10, 8, 9
        .word   1, 6, 8, 9
        .word   6, 1, 8, 9
        .word   10, 1, 8, 9
        .word   15, 6, 8, 9
        .word   15, 15, 8, 9            ; diagonal
        .word   8, 0, 9, 9              ; vertical
        .word   8, 8, 1, 9              ; a single point
        .word   30, 8, 8, 0             ; clipped at the right edge
lines_end:
star:   .word   63, 24, 0xFF4040, 60, 0, 0xFFC040, 20, 0, 0x40FF40, 0, 0, 0x40FFFF
        .word   0, 24, 0x4040FF, 0, 47, 0xFF40FF, 20, 47, 0xFFFFFF, 63, 47, 0xFF8000
star_end:
stack:  .space  128
        .align  4
frame:
