; Tutorial step 5: the keyboard. The arrow keys move a square while they are held down, the
; space bar gives it the next colour, and Escape ends the program with R1 = x and R2 = y of
; the square's top left corner.

        .include "zekora.inc"
        .extensions clock, input        ; next frame, and the keyboard
        .equ    WIDTH, 256
        .equ    HEIGHT, 192
        .equ    SIZE, 16                ; the square's side
        .equ    SPEED, 2                ; pixels a frame while an arrow key is down
        .equ    BACKGROUND, 0x102040
        .stack  stack
        .memory frame + WIDTH * 3 * HEIGHT

start:  li      r1, WIDTH
        li      r2, HEIGHT
        li      r3, MODE_24BPP
        li      r4, frame
        call    gfx_init
        li      r1, BACKGROUND
        call    gfx_clear
        li      r6, 120                 ; x
        li      r7, 88                  ; y
        li      r8, 0                   ; offset of the colour in `colours`

.frame: trap    SVC_INPUT, INPUT_POLL   ; every event since the last frame, oldest first
        cmp     r1, EV_NONE
        jr.z    .held
        cmp     r1, EV_KEY_DOWN         ; only presses matter here
        jr.nz   .frame
        cmp     r2, KEY_ESCAPE
        jr.z    .done
        cmp     r2, KEY_SPACE
        jr.nz   .frame
        addq    r8, 4                   ; the next of the four colours
        and     r8, 12
        jr      .frame
.held:  li      r5, BACKGROUND          ; erase the square where it was
        call    square
        li      r1, KEY_LEFT            ; R1 = 1 while the key is down, else 0
        trap    SVC_INPUT, INPUT_KEY_STATE
        mul     r1, SPEED
        sub     r6, r1
        li      r1, KEY_RIGHT
        trap    SVC_INPUT, INPUT_KEY_STATE
        mul     r1, SPEED
        add     r6, r1
        li      r1, KEY_UP
        trap    SVC_INPUT, INPUT_KEY_STATE
        mul     r1, SPEED
        sub     r7, r1
        li      r1, KEY_DOWN
        trap    SVC_INPUT, INPUT_KEY_STATE
        mul     r1, SPEED
        add     r7, r1
        mov     r1, r6                  ; keep the square inside the frame
        call    clamp
        li      r0, WIDTH - SIZE
        ordu    r1, r0
        mov     r6, r1
        mov     r1, r7
        call    clamp
        li      r0, HEIGHT - SIZE
        ordu    r1, r0
        mov     r7, r1
        ldw     r5, [r8+colours]        ; draw it at its new place
        call    square
        trap    SVC_DISPLAY, DISP_REPAINT
        trap    SVC_CLOCK, CLOCK_NEXT_FRAME
        jr      .frame
.done:  mov     r1, r6
        mov     r2, r7
        halt

; A negative R1 becomes 0.
clamp:  test    r1, 0x80000000
        li.nz   r1, 0
        ret

; The square at (R6, R7) in colour R5.
square: mov     r1, r6
        mov     r2, r7
        li      r3, SIZE
        li      r4, SIZE
        jmp     fill_rect

        .include "gfx.inc"

        .align  4
colours:
        .word   0xFFC020, 0x40E040, 0xF04080, 0xF0F0F0
stack:  .space  256
frame:
