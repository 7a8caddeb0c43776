; Tutorial step 3: animation. A square moves across a 24-bit frame, one step a frame, for
; FRAMES frames; each frame clears the old square, draws the new one, repaints and waits for
; the next frame slot, 60 a second. The drawing comes from gfx.inc, so this file only says
; what to draw.

        .include "zekora.inc"
        .extensions clock               ; the program asks for the clock service
        .equ    WIDTH, 256
        .equ    HEIGHT, 192
        .equ    FRAMES, 200             ; frames shown (quick: 20)
        .stack  stack
        .memory frame + WIDTH * 3 * HEIGHT

start:  li      r1, WIDTH
        li      r2, HEIGHT
        li      r3, MODE_24BPP
        li      r4, frame
        call    gfx_init
        li      r1, 0x102040            ; dark blue
        call    gfx_clear

        li      r6, 0                   ; frame number = the square's x
.frame: mov     r1, r6                  ; erase the square of the last frame
        addq    r1, -1
        li      r2, 80
        li      r3, 32
        li      r4, 32
        li      r5, 0x102040
        call    fill_rect
        mov     r1, r6                  ; and draw it one pixel further
        li      r2, 80
        li      r3, 32
        li      r4, 32
        li      r5, 0xFFC020            ; orange
        call    fill_rect
        trap    SVC_DISPLAY, DISP_REPAINT
        trap    SVC_CLOCK, CLOCK_NEXT_FRAME ; shown at the next slot, then go on
        addq    r6, 1
        cmp     r6, FRAMES
        jr.nz   .frame
        mov     r1, r6                  ; R1: frames shown
        halt

        .include "gfx.inc"

        .align  4
stack:  .space  256
frame:
