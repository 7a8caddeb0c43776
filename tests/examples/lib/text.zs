; draw_text at 1, 4, 8 and 24 bits per pixel: the bytes of the glyph "A" (".###." over
; "#...#") at the top left corner, a doubled glyph, a new line, and the "?" of a byte outside
; the font. Ends on a 24-bit line of text for the screenshot.

        .include "zekora.inc"
        .stack  stack
        .memory frame + 96 * 24 * 3

start:  li      r1, 16                  ; 1 bpp, 16 x 8, stride 4
        li      r2, 8
        li      r3, MODE_1BPP
        li      r4, frame
        call    gfx_init
        call    zero
        call    draw_a
        li      r6, frame
        ldb     r1, [r6+28]             ; top row: ".###." in columns 1..5
        li      r2, 0x38
        call    check
        ldb     r1, [r6+24]             ; row 1: "#...#"
        li      r2, 0x44
        call    check
        ldb     r1, [r6]                ; row 7: empty
        li      r2, 0
        call    check
        ldb     r1, [r6+29]             ; the next cell stays clear
        li      r2, 0
        call    check

        li      r1, 16                  ; 4 bpp, 16 x 8, stride 8
        li      r2, 8
        li      r3, MODE_4BPP
        li      r4, frame
        call    gfx_init
        call    zero
        call    draw_a
        li      r6, frame + 7 * 8
        ldw     r1, [r6]                ; pixels 2, 3, 4 in colour 5
        li      r2, 0x00505500
        call    check

        li      r1, 16                  ; 8 bpp, 16 x 16
        li      r2, 16
        li      r3, MODE_8BPP
        li      r4, frame
        call    gfx_init
        call    zero
        call    draw_a
        li      r6, frame + 15 * 16
        ldw     r1, [r6]
        li      r2, 0x05050000
        call    check
        ldw     r1, [r6+4]
        li      r2, 0x00000005
        call    check
        call    zero                    ; "A" doubled: each pixel a 2 x 2 square
        li      r1, 0
        li      r2, 0
        li      r3, one_a
        li      r4, 5
        li      r5, 2
        call    draw_text
        li      r2, 16                  ; R1 = x after the glyph
        call    check
        li      r6, frame + 15 * 16     ; rows 0 and 1 alike: pixels 4..9
        ldw     r1, [r6+4]
        li      r2, 0x05050505
        call    check
        ldw     r1, [r6-16+4]
        li      r2, 0x05050505
        call    check
        ldw     r1, [r6]
        li      r2, 0
        call    check
        call    zero                    ; "\n" and a byte outside the font
        li      r1, 0
        li      r2, 0
        li      r3, odd
        li      r4, 5
        li      r5, 1
        call    draw_text
        mov     r7, r2
        li      r2, 8                   ; R1 = x after "?" on the second line, R2 = its y
        call    check
        mov     r1, r7
        li      r2, 8
        call    check
        li      r6, frame + 7 * 16      ; "?" top row ".###." on the second line
        ldw     r1, [r6]
        li      r2, 0x05050000
        call    check

        li      r1, 96                  ; 24 bpp: a line of text to look at
        li      r2, 24
        li      r3, MODE_24BPP
        li      r4, frame
        call    gfx_init
        li      r1, 0x000040
        call    gfx_clear
        li      r1, 0
        li      r2, 0
        li      r3, one_a
        li      r4, 0x123456
        li      r5, 1
        call    draw_text
        li      r6, frame + 96 * 3 * 23 + 2 * 3 ; pixel (2, 0): 56 34 12
        ldw     r1, [r6]
        and     r1, 0xFFFFFF
        li      r2, 0x123456
        call    check
        li      r1, 4
        li      r2, 8
        li      r3, sample
        li      r4, 0xFFE080
        li      r5, 1
        call    draw_text
        trap    SVC_DISPLAY, DISP_REPAINT
        jmp     finish

draw_a: li      r1, 0
        li      r2, 0
        li      r3, one_a
        li      r4, 5
        li      r5, 1
        jmp     draw_text

zero:   li      r0, frame
        li      r1, 96 * 24 * 3 / 4
.word:  clr     r2
        stw     r2, [r0]
        addq    r0, 4
        addq    r1, -1
        jr.nz   .word
        ret

        .include "gfx.inc"
        .include "font8x8.inc"
        .include "check.inc"

one_a:  .asciz  "A"
odd:    .byte   'x', '\n', 200, 0
sample: .asciz  "Aa0 {~} 1/4"
        .align  4
stack:  .space  128
        .align  4
frame:
