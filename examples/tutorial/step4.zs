; Tutorial step 4: a file. The program writes a greeting into vmdat/hello.txt, reads the
; file back into memory and shows what it read with the font.

        .include "zekora.inc"
        .equ    WIDTH, 256
        .equ    HEIGHT, 64
        .stack  stack
        .memory frame + WIDTH * HEIGHT / 8

start:  li      r1, name                ; create (or empty) vmdat/hello.txt
        trap    SVC_FILE, FILE_CREATE
        mov     r6, r2                  ; the slot, 0 if refused
        li      r1, greeting            ; write the greeting
        li      r3, GREETING_SIZE
        trap    SVC_FILE, FILE_WRITE
        li      r1, 0                   ; back to the start and read it again
        trap    SVC_FILE, FILE_SEEK
        li      r1, text
        li      r3, 96
        trap    SVC_FILE, FILE_READ     ; R3 = bytes read
        mov     r7, r3
        trap    SVC_FILE, FILE_CLOSE

        li      r1, WIDTH               ; 1 bit per pixel: two palette colours
        li      r2, HEIGHT
        li      r3, MODE_1BPP
        li      r4, frame
        call    gfx_init
        li      r1, 2
        li      r2, colours
        trap    SVC_DISPLAY, DISP_LOAD_PALETTE
        li      r1, 0
        call    gfx_clear
        li      r1, 8
        li      r2, 8
        li      r3, text                ; the bytes read, ended by the 0 after them
        li      r4, 1
        li      r5, 1
        call    draw_text
        trap    SVC_DISPLAY, DISP_REPAINT
        mov     r1, r7                  ; R1: bytes read back
        halt

        .include "gfx.inc"
        .include "font8x8.inc"

name:   .asciz  "hello.txt"
greeting:
        .ascii  "Hello from the machine!\nThis went to vmdat/hello.txt\nand came back."
        .equ    GREETING_SIZE, $ - greeting
colours:.byte   0x20, 0x20, 0x20, 0, 0x90, 0xFF, 0xFF, 0
text:   .space  97
        .align  4
stack:  .space  256
        .align  4
frame:
