; Snake, steered with the arrow keys: eat the red squares and grow; the walls and your own tail
; end the game. The snake moves one cell every STEP frame slots, so it keeps its speed on any
; machine; slots the program missed still count. Escape ends the game at once; after a crash
; any key, or three seconds, ends the program. At the end R1 = score, R2 = length.

        .include "zekora.inc"
        .extensions clock, input
        .equ    WIDTH, 256
        .equ    HEIGHT, 192
        .equ    CELL, 8                 ; pixels a cell
        .equ    COL_BITS, 5             ; cell = y * COLS + x, COLS = WIDTH / CELL
        .equ    COLS, 1 << COL_BITS
        .equ    ROWS, 22
        .equ    TOP, 16                 ; the field starts below the score line
        .equ    RING, 1024              ; a power of two above COLS * ROWS
        .equ    STEP, 6                 ; frame slots a move: 10 cells a second at 60 slots
        .equ    GROW, 3                 ; cells the snake grows by per square eaten
        .equ    LINGER, 180             ; slots the crash stays on screen without a key
        .equ    RIGHT, 0                ; directions; the opposite of d is d ^ 2
        .equ    DOWN, 1
        .equ    LEFT, 2
        .equ    UP, 3
        .equ    C_FIELD, 0              ; palette entries
        .equ    C_BAR, 1
        .equ    C_BODY, 2
        .equ    C_HEAD, 3
        .equ    C_FOOD, 4
        .equ    C_TEXT, 5
        .stack  stack
        .memory frame + WIDTH * HEIGHT

; R6 ring index of the head, R7 of the tail, R8 direction, R9 direction asked for, R10 slot of
; the next move, R11 score, R12 cells still to grow, R13 random state, R14 food cell, R15 slot.
start:  li      r1, WIDTH
        li      r2, HEIGHT
        li      r3, MODE_8BPP
        li      r4, frame
        call    gfx_init
        li      r1, 6
        li      r2, colours
        trap    SVC_DISPLAY, DISP_LOAD_PALETTE
        li      r1, C_FIELD
        call    gfx_clear
        li      r1, 0
        li      r2, 0
        li      r3, WIDTH
        li      r4, TOP - 1
        li      r5, C_BAR
        call    fill_rect
        li      r1, WIDTH - 6 * 8 - 4
        li      r2, 4
        li      r3, title
        li      r4, C_TEXT
        li      r5, 1
        call    draw_text

        li      r6, 3                   ; four cells in the middle row, heading right
        li      r7, 0
        li      r5, 11 * COLS + 4
.body:  mov     r1, r7
        add     r1, r7
        sth     r5, [r1+ring]
        li      r0, 1
        stb     r0, [r5+occupied]
        mov     r1, r5
        push    r5
        li      r5, C_BODY
        call    draw_cell
        pop     r5
        addq    r5, 1
        addq    r7, 1
        cmp     r7, 4
        jr.nz   .body
        li      r7, 0
        addq    r5, -1
        mov     r1, r5
        li      r5, C_HEAD
        call    draw_cell
        li      r8, RIGHT
        li      r9, RIGHT
        li      r10, STEP
        li      r11, 0
        li      r12, 0
        li      r13, 2026
        li      r15, 0
        call    place_food
        call    show_score

play:   trap    SVC_DISPLAY, DISP_REPAINT
        trap    SVC_CLOCK, CLOCK_NEXT_FRAME
        mov     r15, r1
        call    read_keys
        cmp     r1, 0
        jr.nz   finish                  ; Escape
        cmp     r15, r10
        jr.c    play                    ; not yet time to move
        add     r10, STEP
        call    move
        cmp     r1, 0
        jr.z    play

; Crashed: say so, then wait for a key or LINGER slots.
        li      r1, 84
        li      r2, 90
        li      r3, 88
        li      r4, 20
        li      r5, C_BAR
        call    fill_rect
        li      r1, 92
        li      r2, 96
        li      r3, game_over
        li      r4, C_TEXT
        li      r5, 1
        call    draw_text
        trap    SVC_DISPLAY, DISP_REPAINT
        mov     r10, r15
        add     r10, LINGER
.linger:
        trap    SVC_CLOCK, CLOCK_NEXT_FRAME
        cmp     r1, r10
        jr.nc   finish
.drain: trap    SVC_INPUT, INPUT_POLL
        cmp     r1, EV_NONE
        jr.z    .linger
        cmp     r1, EV_KEY_DOWN
        jr.nz   .drain
finish: mov     r1, r11
        mov     r2, r6
        sub     r2, r7
        and     r2, RING - 1
        addq    r2, 1
        halt

; Takes the waiting events: an arrow key asks for that direction unless it would turn the
; snake back on itself; R1 = 1 when Escape was pressed, else 0. An event counts in the first
; frame after the slot it is stamped with (one from this slot is kept for the next frame).
read_keys:
        li      r0, kept
        ldw     r1, [r0]
        cmp     r1, EV_NONE
        jr.z    .next
        ldw     r2, [r0+4]
        ldw     r4, [r0+8]
        li      r3, EV_NONE
        stw     r3, [r0]
        jr      .seen
.next:  trap    SVC_INPUT, INPUT_POLL
        cmp     r1, EV_NONE
        jr.z    .none
.seen:  cmp     r4, r15
        jr.c    .now
        li      r0, kept                ; from this slot: the next frame takes it
        stw     r1, [r0]
        stw     r2, [r0+4]
        stw     r4, [r0+8]
        jr      .none
.now:   cmp     r1, EV_KEY_DOWN
        jr.nz   .next
        cmp     r2, KEY_ESCAPE
        jr.z    .escape
        li      r0, -1
        cmp     r2, KEY_RIGHT
        li.z    r0, RIGHT
        cmp     r2, KEY_DOWN
        li.z    r0, DOWN
        cmp     r2, KEY_LEFT
        li.z    r0, LEFT
        cmp     r2, KEY_UP
        li.z    r0, UP
        cmp     r0, -1
        jr.z    .next
        mov     r1, r8                  ; compared with the direction it last moved in
        xor     r1, 2
        cmp     r0, r1
        jr.z    .next
        mov     r9, r0
        jr      .next
.none:  li      r1, 0
        ret
.escape:
        li      r1, 1
        ret

; One cell forward: R1 = 1 when the snake hit a wall or itself, else 0.
move:   mov     r8, r9
        mov     r1, r6
        add     r1, r6
        ldh     r3, [r1+ring]           ; the head cell
        mov     r1, r3
        and     r1, COLS - 1            ; x
        mov     r2, r3
        shr     r2, COL_BITS            ; y
        cmp     r8, RIGHT
        jr.nz   .d
        addq    r1, 1
.d:     cmp     r8, DOWN
        jr.nz   .l
        addq    r2, 1
.l:     cmp     r8, LEFT
        jr.nz   .u
        addq    r1, -1
.u:     cmp     r8, UP
        jr.nz   .walls
        addq    r2, -1
.walls: cmp     r1, COLS                ; unsigned: -1 counts as far outside
        jr.nc   .crash
        cmp     r2, ROWS
        jr.nc   .crash
        shl     r2, COL_BITS
        add     r2, r1                  ; the new head cell
        push    r2
        push    r3
        cmp     r12, 0                  ; growing: the tail stays
        jr.z    .tail
        addq    r12, -1
        jr      .check
.tail:  mov     r1, r7
        add     r1, r7
        ldh     r1, [r1+ring]
        li      r0, 0
        stb     r0, [r1+occupied]
        li      r5, C_FIELD
        call    draw_cell
        addq    r7, 1
        and     r7, RING - 1
.check: pop     r3
        pop     r2
        ldb     r0, [r2+occupied]       ; into the tail's old cell is allowed
        cmp     r0, 0
        jr.nz   .crash
        li      r0, 1
        stb     r0, [r2+occupied]
        addq    r6, 1
        and     r6, RING - 1
        mov     r1, r6
        add     r1, r6
        sth     r2, [r1+ring]
        push    r2
        mov     r1, r3                  ; the old head becomes body
        li      r5, C_BODY
        call    draw_cell
        pop     r1
        push    r1
        li      r5, C_HEAD
        call    draw_cell
        pop     r1
        cmp     r1, r14
        jr.nz   .safe
        addq    r11, 1                  ; eaten
        add     r12, GROW
        call    show_score
        mov     r0, r6                  ; a full field leaves no room for food: that ends it
        sub     r0, r7
        and     r0, RING - 1
        cmp     r0, COLS * ROWS - 1
        jr.nc   .crash
        call    place_food
.safe:  li      r1, 0
        ret
.crash: li      r1, 1
        ret

; Puts the food on a random free cell: a random cell, then the next free one after it.
place_food:
        mul     r13, 1103515245
        add     r13, 12345
        mov     r1, r13
        shr     r1, 16
        li      r2, COLS * ROWS
        call    div_u
        mov     r1, r2
.free:  ldb     r0, [r1+occupied]
        cmp     r0, 0
        jr.z    .found
        addq    r1, 1
        cmp     r1, COLS * ROWS
        jr.nz   .free
        li      r1, 0
        jr      .free
.found: mov     r14, r1
        li      r5, C_FOOD
        jmp     draw_cell

; Fills cell R1 with colour R5, leaving a one-pixel gap to its right and below.
draw_cell:
        mov     r2, r1
        shr     r2, COL_BITS
        shl     r2, 3
        add     r2, TOP
        and     r1, COLS - 1
        shl     r1, 3
        li      r3, CELL - 1
        li      r4, CELL - 1
        jmp     fill_rect

show_score:
        li      r1, 4                   ; clear the old number
        li      r2, 4
        li      r3, 12 * 8
        li      r4, 8
        li      r5, C_BAR
        call    fill_rect
        mov     r1, r11
        li      r2, number
        call    utoa
        li      r1, 4
        li      r2, 4
        li      r3, score
        li      r4, C_TEXT
        li      r5, 1
        call    draw_text               ; R1: x after "SCORE "
        li      r2, 4
        li      r3, number
        li      r4, C_TEXT
        li      r5, 1
        jmp     draw_text

        .include "gfx.inc"
        .include "font8x8.inc"
        .include "math.inc"

colours:
        .byte   0x20, 0x18, 0x10, 0     ; field: dark blue
        .byte   0x50, 0x40, 0x38, 0     ; score bar
        .byte   0x30, 0xA0, 0x20, 0     ; body: green
        .byte   0x80, 0xF0, 0x90, 0     ; head: light green
        .byte   0x30, 0x30, 0xE0, 0     ; food: red
        .byte   0xF0, 0xF0, 0xF0, 0     ; text
title:  .asciz  "SNAKE"
score:  .asciz  "SCORE "
game_over:
        .asciz  "GAME OVER"
number: .space  12
        .align  4
kept:   .word   EV_NONE, 0, 0           ; an event kept for the next frame: kind, key, slot
occupied:
        .space  COLS * ROWS
        .align  4
ring:   .space  RING * 2
stack:  .space  256
        .align  4
frame:
