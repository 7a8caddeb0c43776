; A drawing program for the pointer: hold the left button and move to draw, the right button
; to rub out. Click a colour in the bar at the top, or press 1..8 for the colours from the
; left; C clears the page; Escape ends the program with R1 = strokes drawn, R2 = the colour
; chosen last (0..7). Strokes join the pointer's positions with lines, so a fast movement
; still leaves an unbroken line.

        .include "zekora.inc"
        .extensions clock, input
        .equ    WIDTH, 320
        .equ    HEIGHT, 200
        .equ    BAR, 20                 ; height of the colour bar; the page lies below it
        .equ    SWATCH, 16              ; a colour's square in the bar
        .equ    PITCH, 20               ; from one square to the next
        .equ    COLOURS, 8
        .equ    C_PAGE, 7               ; palette entries 0..7 are the colours to draw with
        .equ    C_BAR, 8
        .equ    C_MARK, 9
        .equ    NO_PEN, -1
        .stack  stack
        .memory frame + WIDTH * HEIGHT

; R6, R7 the pointer (-1 outside the frame), R8 the colour of the stroke being drawn or
; NO_PEN, R9 the colour chosen, R10 set when the frame needs showing, R12 strokes drawn.
start:  li      r1, WIDTH
        li      r2, HEIGHT
        li      r3, MODE_8BPP
        li      r4, frame
        call    gfx_init
        li      r1, 10
        li      r2, colours
        trap    SVC_DISPLAY, DISP_LOAD_PALETTE
        li      r6, -1
        li      r7, -1
        li      r8, NO_PEN
        li      r9, 0                   ; black
        li      r12, 0
        call    clear_page              ; sets R10: the first frame is shown

frame_loop:
.event: trap    SVC_INPUT, INPUT_POLL
        cmp     r1, EV_NONE
        jr.z    .show
        cmp     r1, EV_POINTER
        jr.nz   .down
        call    pointer_moved
        jr      .event
.down:  cmp     r1, EV_BUTTON_DOWN
        jr.nz   .up
        call    button_down
        jr      .event
.up:    cmp     r1, EV_BUTTON_UP
        jr.nz   .key
        li      r8, NO_PEN              ; a button going up ends the stroke
        jr      .event
.key:   cmp     r1, EV_KEY_DOWN
        jr.nz   .event
        cmp     r2, KEY_ESCAPE
        jr.z    done
        call    key_down
        jr      .event
.show:  cmp     r10, 0
        jr.z    .wait
        trap    SVC_DISPLAY, DISP_REPAINT
        li      r10, 0
.wait:  trap    SVC_CLOCK, CLOCK_NEXT_FRAME
        jmp     frame_loop

done:   mov     r1, r12
        mov     r2, r9
        halt

; The pointer moved to (R2, R3): with a pen down, a line from the last position to the new one.
pointer_moved:
        cmp     r8, NO_PEN
        jr.z    .moved
        test    r6, 0x80000000          ; from outside the frame: start afresh here
        jr.nz   .moved
        test    r2, 0x80000000
        jr.nz   .moved
        push    r2
        push    r3
        mov     r4, r3
        mov     r3, r2
        mov     r1, r6
        mov     r2, r7
        call    brush_line
        pop     r3
        pop     r2
.moved: mov     r6, r2
        mov     r7, r3
        ret

; Button R2 went down: the left one picks a colour in the bar or starts a stroke on the page,
; the right one starts rubbing out.
button_down:
        test    r6, 0x80000000
        jr.nz   .none
        cmp     r2, BUTTON_LEFT
        jr.z    .left
        cmp     r2, 3                   ; button number 3, the right one
        jr.nz   .none
        li      r8, C_PAGE
        jr      .stroke
.left:  cmp     r7, BAR
        jr.c    .bar
        mov     r8, r9
.stroke:
        addq    r12, 1
        mov     r1, r6                  ; a dot where it went down
        mov     r2, r7
        mov     r3, r6
        mov     r4, r7
        jmp     brush_line
.bar:   mov     r1, r6                  ; which square, if any
        addq    r1, -4
        li      r2, PITCH
        call    div_u
        cmp     r2, SWATCH
        jr.nc   .none
        cmp     r1, COLOURS
        jr.nc   .none
        mov     r9, r1
        jmp     draw_bar
.none:  ret

; Key R2 went down: 1..8 choose a colour, C clears the page.
key_down:
        cmp     r2, 'c'
        jr.z    clear_page
        mov     r1, r2
        sub     r1, '1'
        cmp     r1, COLOURS
        jr.nc   .other
        mov     r9, r1
        jmp     draw_bar
.other: ret

clear_page:
        li      r1, C_PAGE
        call    gfx_clear
        jmp     draw_bar

; The bar: every colour's square, the chosen one framed.
draw_bar:
        push    r11
        li      r1, 0
        li      r2, 0
        li      r3, WIDTH
        li      r4, BAR
        li      r5, C_BAR
        call    fill_rect
        mov     r1, r9                  ; the frame around the chosen colour
        mul     r1, PITCH
        addq    r1, 2
        li      r2, 0
        li      r3, SWATCH + 4
        li      r4, BAR
        li      r5, C_MARK
        call    fill_rect
        li      r11, 0
.square:
        mov     r1, r11
        mul     r1, PITCH
        addq    r1, 4
        li      r2, 2
        li      r3, SWATCH
        li      r4, SWATCH
        mov     r5, r11
        call    fill_rect
        addq    r11, 1
        cmp     r11, COLOURS
        jr.nz   .square
        li      r1, 184
        li      r2, 6
        li      r3, help
        li      r4, C_MARK
        li      r5, 1
        call    draw_text
        li      r10, 1
        pop     r11
        ret

; A line two pixels thick from (R1, R2) to (R3, R4) in colour R8; the bar is drawn again if
; the line reached into it.
brush_line:
        push    r11
        push    r13
        push    r14
        push    r15
        mov     r11, r1
        mov     r13, r2
        mov     r14, r3
        mov     r15, r4
        mov     r5, r8
        call    draw_line
        mov     r1, r11
        addq    r1, 1
        mov     r2, r13
        mov     r3, r14
        addq    r3, 1
        mov     r4, r15
        mov     r5, r8
        call    draw_line
        mov     r1, r11
        mov     r2, r13
        addq    r2, 1
        mov     r3, r14
        mov     r4, r15
        addq    r4, 1
        mov     r5, r8
        call    draw_line
        mov     r1, r11
        addq    r1, 1
        mov     r2, r13
        addq    r2, 1
        mov     r3, r14
        addq    r3, 1
        mov     r4, r15
        addq    r4, 1
        mov     r5, r8
        call    draw_line
        li      r10, 1
        cmp     r13, BAR
        jr.c    .bar
        cmp     r15, BAR
        jr.nc   .done
.bar:   call    draw_bar
.done:  pop     r15
        pop     r14
        pop     r13
        pop     r11
        ret

        .include "gfx.inc"
        .include "font8x8.inc"
        .include "math.inc"

colours:
        .byte   0x10, 0x10, 0x10, 0     ; 0 black
        .byte   0x20, 0x20, 0xE0, 0     ; 1 red
        .byte   0x00, 0x90, 0xFF, 0     ; 2 orange
        .byte   0x20, 0xE0, 0xF0, 0     ; 3 yellow
        .byte   0x30, 0xB0, 0x30, 0     ; 4 green
        .byte   0xE0, 0x60, 0x20, 0     ; 5 blue
        .byte   0xA0, 0x30, 0x90, 0     ; 6 violet
        .byte   0xFF, 0xFF, 0xFF, 0     ; 7 white: the page
        .byte   0x58, 0x50, 0x50, 0     ; 8 the bar
        .byte   0xC0, 0xF0, 0xFF, 0     ; 9 the chosen colour's frame, the help text
help:   .asciz  "1-8 C ESC"
        .align  4
stack:  .space  256
        .align  4
frame:
