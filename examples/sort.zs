; Insertion sort made visible at 4 bits per pixel: 80 bars of pseudo-random height, four
; pixels wide, coloured by height from a 16-colour ramp. After each element has been put in
; place the bars are drawn again, so the sorted part grows from the left.

        .include "zekora.inc"
        .equ    WIDTH, 320
        .equ    HEIGHT, 200
        .equ    BARS, WIDTH / 4
        .equ    STRIDE, WIDTH / 2
        .equ    DELAY, 3000000          ; busy-wait steps between frames (quick: 1)
        .stack  stack
        .memory frame + STRIDE * HEIGHT

start:  li      r1, WIDTH
        li      r2, HEIGHT
        li      r3, MODE_4BPP
        li      r4, frame
        call    gfx_init
        load_palette 16, ramp

        li      r8, 2024                ; heights 4 .. 179 from a small xorshift generator
        li      r6, 0
.fill:  mov     r0, r8
        shl     r0, 13
        xor     r8, r0
        mov     r0, r8
        shr     r0, 17
        xor     r8, r0
        mov     r0, r8
        shl     r0, 5
        xor     r8, r0
        mov     r1, r8
        li      r2, 176
        call    div_u
        add     r2, 4
        stb     r2, [r6+heights]
        addq    r6, 1
        cmp     r6, BARS
        jr.nz   .fill

        call    draw
        li      r6, 1                   ; heights[0 .. i-1] are in order
insert: ldb     r7, [r6+heights]        ; the value to put in place
        mov     r8, r6
.shift: cmp     r8, 0
        jr.z    .put
        ldb     r0, [r8+heights-1]
        cmp     r7, r0
        jr.nc   .put
        stb     r0, [r8+heights]
        addq    r8, -1
        jr      .shift
.put:   stb     r7, [r8+heights]
        call    draw
        addq    r6, 1
        cmp     r6, BARS
        jr.nz   insert

        li      r1, 8                   ; the caption, in the brightest colour
        li      r2, 8
        li      r3, caption
        li      r4, 15
        li      r5, 1
        call    draw_text
        trap    SVC_DISPLAY, DISP_REPAINT
        halt

; Every bar from the bottom row up: colour (height / 12) above the bar's top, colour 0 above.
; A bar is four pixels, two bytes of a row, each holding the colour in both nibbles.
draw:   push    r6
        push    r7
        li      r6, 0                   ; bar
.bar:   ldb     r7, [r6+heights]
        mov     r1, r7                  ; colour 1 .. 15 by height, in both nibbles
        li      r2, 12
        call    div_u
        addq    r1, 1
        mul     r1, 0x11
        mov     r2, r6                  ; the bar's bytes in the bottom row
        shl     r2
        add     r2, frame
        li      r3, 0                   ; y counted from the bottom
.pix:   li      r4, 0
        cmp     r3, r7
        jr.nc   .blank
        mov     r4, r1
.blank: stb     r4, [r2]
        stb     r4, [r2+1]
        add     r2, STRIDE
        addq    r3, 1
        cmp     r3, HEIGHT
        jr.nz   .pix
        addq    r6, 1
        cmp     r6, BARS
        jr.nz   .bar
        trap    SVC_DISPLAY, DISP_REPAINT
        li      r0, DELAY
        mov     s14, r0
.wait:  jr.d14  .wait
        pop     r7
        pop     r6
        ret

        .include "gfx.inc"
        .include "math.inc"
        .include "font8x8.inc"

caption:.asciz  "insertion sort, 80 bars"
        .align  4
ramp:   .byte   0x20, 0x10, 0x10, 0     ; 0: background
        .byte   0x80, 0x20, 0x40, 0, 0xA0, 0x20, 0x50, 0, 0xC0, 0x30, 0x50, 0
        .byte   0xD0, 0x50, 0x40, 0, 0xD0, 0x80, 0x30, 0, 0xC0, 0xA0, 0x20, 0
        .byte   0xA0, 0xC0, 0x20, 0, 0x70, 0xD0, 0x30, 0, 0x40, 0xD8, 0x60, 0
        .byte   0x20, 0xD8, 0xA0, 0, 0x20, 0xC8, 0xD8, 0, 0x30, 0xA0, 0xF0, 0
        .byte   0x40, 0x80, 0xF8, 0, 0x60, 0x60, 0xFF, 0, 0xC0, 0xC0, 0xFF, 0
heights:.space  BARS
        .align  4
stack:  .space  256
        .align  4
frame:
