; Conway's game of life on a 1-bit frame: 160 x 100 cells of 2 x 2 pixels, seeded from a
; fixed pseudo-random sequence, run for GENERATIONS steps with a repaint after each. Cells
; outside the grid count as dead.

        .include "zekora.inc"
        .equ    WIDTH, 320
        .equ    HEIGHT, 200
        .equ    COLS, WIDTH / 2
        .equ    ROWS, HEIGHT / 2
        .equ    SPAN, COLS + 2          ; a grid row with a dead cell at either end
        .equ    STRIDE, WIDTH / 8       ; bytes per frame row (already a multiple of 4)
        .equ    GENERATIONS, 150        ; generations shown (quick: 12)
        .stack  stack                   ; S0 points at the last pushed word; pushes go upward
        .memory frame + STRIDE * HEIGHT

start:  set_mode WIDTH, HEIGHT, MODE_1BPP, frame
        load_palette 2, colours

; Both grids start dead, borders included; then about one cell in three comes alive.
        li      r6, grid
        li      r7, 2 * SPAN * (ROWS + 2)
        clr     r0
.zero:  stb     r0, [r6]
        addq    r6, 1
        addq    r7, -1
        jr.nz   .zero
        li      r8, 12345               ; seed
        li      r6, grid + SPAN + 1
        li      r9, ROWS
.srow:  li      r7, COLS
.scell: mul     r8, 1103515245          ; the sequence of a classic C rand()
        add     r8, 12345
        mov     r0, r8
        shr     r0, 16
        and     r0, 0x7FFF
        cmp     r0, 0x7FFF / 3
        li      r1, 0
        li.c    r1, 1
        stb     r1, [r6]
        addq    r6, 1
        addq    r7, -1
        jr.nz   .scell
        addq    r6, 2
        addq    r9, -1
        jr.nz   .srow

        li      r10, GENERATIONS
        li      r11, grid               ; current grid
        li      r12, grid + SPAN * (ROWS + 2) ; next one
generation:
        call    draw
        trap    SVC_DISPLAY, DISP_REPAINT
        addq    r10, -1
        jr.z    done
        call    step
        xchg    r11, r12
        jmp     generation
done:   halt

; Next generation of the grid at R11 into R12: born with 3 neighbours, survives with 2 or 3.
step:   mov     r6, r11
        add     r6, SPAN + 1
        mov     r7, r12
        add     r7, SPAN + 1
        li      r9, ROWS
.row:   li      r8, COLS
.cell:  ldb     r0, [r6-SPAN-1]
        ldb     r1, [r6-SPAN]
        add     r0, r1
        ldb     r1, [r6-SPAN+1]
        add     r0, r1
        ldb     r1, [r6-1]
        add     r0, r1
        ldb     r1, [r6+1]
        add     r0, r1
        ldb     r1, [r6+SPAN-1]
        add     r0, r1
        ldb     r1, [r6+SPAN]
        add     r0, r1
        ldb     r1, [r6+SPAN+1]
        add     r0, r1
        ldb     r1, [r6]                ; alive: 3 neighbours, or 2 with the cell itself alive
        li      r2, 0
        cmp     r0, 3
        li.z    r2, 1
        cmp     r0, 2
        jr.nz   .keep
        mov     r2, r1
.keep:  stb     r2, [r7]
        addq    r6, 1
        addq    r7, 1
        addq    r8, -1
        jr.nz   .cell
        addq    r6, 2
        addq    r7, 2
        addq    r9, -1
        jr.nz   .row
        ret

; The grid at R11 into the frame: four cells a byte, each two bits wide and two rows high.
; Grid row 0 is the top of the picture, the last frame row in memory.
draw:   mov     r6, r11
        add     r6, SPAN + 1
        li      r7, frame + STRIDE * (HEIGHT - 1)
        li      r9, ROWS
.row:   li      r8, COLS / 4
.byte:  li      r1, 0
        li      r3, 4
.cell:  shl     r1, 2
        ldb     r0, [r6]
        mul     r0, 3
        or      r1, r0
        addq    r6, 1
        addq    r3, -1
        jr.nz   .cell
        stb     r1, [r7]
        stb     r1, [r7-STRIDE]
        addq    r7, 1
        addq    r8, -1
        jr.nz   .byte
        addq    r6, 2
        sub     r7, 3 * STRIDE          ; back to this row's start, then two rows down
        addq    r9, -1
        jr.nz   .row
        ret

        .align  4
colours:.byte   0x40, 0x18, 0x10, 0     ; dead: dark blue
        .byte   0x80, 0xF0, 0xA0, 0     ; alive: light green
grid:   .space  2 * SPAN * (ROWS + 2)
        .align  4
stack:  .space  256
        .align  4
frame:
