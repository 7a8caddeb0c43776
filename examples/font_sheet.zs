; Every glyph of font8x8.inc on a 24-bit frame: a title at three times the size over a
; vertical gradient, the printable characters in rows of 32, and a few numbers turned into
; text with utoa, itoa and hex32.

        .include "zekora.inc"
        .equ    WIDTH, 320
        .equ    HEIGHT, 200
        .stack  stack
        .memory frame + WIDTH * HEIGHT * 3

start:  li      r1, WIDTH
        li      r2, HEIGHT
        li      r3, MODE_24BPP
        li      r4, frame
        call    gfx_init

; Background: one colour a row, from deep blue at the top to purple at the bottom.
        li      r6, 0
.shade: mov     r5, r6                  ; red rises with y, blue stays, green is 0
        shl     r5, 16-1
        and     r5, 0xFF0000
        or      r5, 0x000060
        li      r1, 0
        mov     r2, r6
        li      r3, WIDTH
        li      r4, 1
        call    fill_rect
        addq    r6, 1
        cmp     r6, HEIGHT
        jr.nz   .shade

        text_at 12, 10, title, 0xFFD040, 3

; The characters 32 to 127 (127 shows as "?"), 32 a line.
        li      r6, ' '
        li      r7, line
.fill:  stb     r6, [r7]
        addq    r7, 1
        mov     r0, r6
        and     r0, 31
        cmp     r0, 31
        jr.nz   .same
        li      r0, '\n'
        stb     r0, [r7]
        addq    r7, 1
.same:  addq    r6, 1
        cmp     r6, 128
        jr.nz   .fill
        clr     r0
        stb     r0, [r7]
        text_at 32, 50, line, 0xFFFFFF

; Numbers: 4000000000 unsigned, -123456 signed, 0xC0FFEE in hexadecimal.
        li      r1, 4000000000
        li      r2, digits
        call    utoa
        text_at 32, 100, digits, 0x80FF80, 2
        li      r1, -123456
        li      r2, digits
        call    itoa
        text_at 32, 120, digits, 0x80FFFF, 2
        li      r1, 0xC0FFEE
        li      r2, digits
        call    hex32
        text_at 32, 140, digits, 0xFF80FF, 2
        text_at 32, 172, note, 0xC0C0C0

        trap    SVC_DISPLAY, DISP_REPAINT
        halt

        .include "gfx.inc"
        .include "math.inc"
        .include "font8x8.inc"

title:  .asciz  "font8x8"
note:   .asciz  "The quick brown fox jumps over\nthe lazy dog: 0123456789!"
digits: .space  16
line:   .space  128
        .align  4
stack:  .space  256
        .align  4
frame:
