; A plasma at 8 bits per pixel, animated by palette cycling: the picture is drawn once from
; a sine table, then every frame only the 256-entry palette turns, so the colours flow.
; Entries 254 and 255 stay fixed for the title and its shadow. One turn per frame slot: five
; seconds at 60 slots a second, whatever the machine's speed.

        .include "zekora.inc"
        .extensions clock
        .equ    WIDTH, 320
        .equ    HEIGHT, 200
        .equ    FRAMES, 300             ; frames shown (quick: 3)
        .stack  stack
        .memory frame + WIDTH * HEIGHT

start:  call    make_sine
        li      r1, WIDTH
        li      r2, HEIGHT
        li      r3, MODE_8BPP
        li      r4, frame
        call    gfx_init

; value(x, y) = sin(2x) + sin(3y) + sin(x + y) + sin(distance from a point off centre),
; scaled to the cycling entries 0..253.
        li      r12, frame
        li      r7, HEIGHT - 1          ; y of the bottom row, the first in memory
.row:   li      r6, 0                   ; x
.pixel: mov     r0, r6
        shl     r0
        and     r0, 255
        ldb     r1, [r0+sine]
        mov     r0, r7
        mul     r0, 3
        and     r0, 255
        ldb     r2, [r0+sine]
        add     r1, r2
        mov     r0, r6
        add     r0, r7
        and     r0, 255
        ldb     r2, [r0+sine]
        add     r1, r2
        mov     r2, r6                  ; distance squared from (100, 70), scaled
        sub     r2, 100
        mul     r2, r2
        mov     r0, r7
        sub     r0, 70
        mul     r0, r0
        add     r0, r2
        shr     r0, 7
        and     r0, 255
        ldb     r2, [r0+sine]
        add     r1, r2                  ; 0 .. 1020
        mul     r1, 254
        shr     r1, 10
        stb     r1, [r12]
        addq    r12, 1
        addq    r6, 1
        cmp     r6, WIDTH
        jr.nz   .pixel
        addq    r7, -1
        cmp     r7, -1
        jr.nz   .row

        li      r1, 76                  ; the title, shadow first
        li      r2, 78
        li      r3, title
        li      r4, 254
        li      r5, 4
        call    draw_text
        li      r1, 72
        li      r2, 74
        li      r3, title
        li      r4, 255
        li      r5, 4
        call    draw_text

        li      r10, 0                  ; frame number t
frame_loop:
        call    turn_palette
        li      r1, 256
        li      r2, palette
        trap    SVC_DISPLAY, DISP_LOAD_PALETTE
        trap    SVC_DISPLAY, DISP_REPAINT
        trap    SVC_CLOCK, CLOCK_NEXT_FRAME
        addq    r10, 1
        cmp     r10, FRAMES
        jr.nz   frame_loop
        halt

; Palette for frame R10: red, green and blue follow sines of the index at their own speeds,
; shifted by the frame number, so every colour moves along the picture.
turn_palette:
        li      r6, 0
        li      r7, palette
.entry: mov     r0, r6                  ; red: sin(i + 2t)
        add     r0, r10
        add     r0, r10
        and     r0, 255
        ldb     r1, [r0+sine]
        stb     r1, [r7+2]
        mov     r0, r6                  ; green: sin(2i - t + 64)
        shl     r0
        sub     r0, r10
        add     r0, 64
        and     r0, 255
        ldb     r1, [r0+sine]
        stb     r1, [r7+1]
        mov     r0, r6                  ; blue: sin(i + 3t + 160), never below 64
        add     r0, r10
        add     r0, r10
        add     r0, r10
        add     r0, 160
        and     r0, 255
        ldb     r1, [r0+sine]
        shr     r1, 2
        mul     r1, 3
        add     r1, 64
        stb     r1, [r7]
        addq    r7, 4
        addq    r6, 1
        cmp     r6, 254
        jr.nz   .entry
        ret

; sine[i] = 128 + 127 sin(2 pi i / 256), near enough: two parabolas, 128 + i (128 - i) / 32
; on the first half and its mirror image on the second.
make_sine:
        li      r6, 0
.half:  mov     r0, r6
        li      r1, 128
        sub     r1, r6
        mul     r0, r1
        shr     r0, 5
        mov     r1, r0
        add     r0, 128
        li      r2, 255
        ordu    r0, r2                  ; at most 255
        stb     r0, [r6+sine]
        li      r0, 128
        sub     r0, r1
        stb     r0, [r6+sine+128]
        addq    r6, 1
        cmp     r6, 128
        jr.nz   .half
        ret

        .include "gfx.inc"
        .include "font8x8.inc"

title:  .asciz  "Zekora"
        .align  4
palette:
        .space  254 * 4
        .byte   0x30, 0x10, 0x10, 0         ; 254: title shadow
        .byte   0xFF, 0xFF, 0xFF, 0         ; 255: title
sine:   .space  256
        .align  4
stack:  .space  256
        .align  4
frame:
