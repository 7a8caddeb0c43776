; A log kept in vmdat/logbook.txt: every run appends one line, "visit NNN", then reads the
; file back and shows its last lines. Run it a few times and the list grows.

        .include "zekora.inc"
        .equ    WIDTH, 320
        .equ    HEIGHT, 200
        .equ    LINE, 10                ; "visit NNN\n"
        .equ    SHOWN, 16               ; lines that fit under the heading
        .stack  stack
        .memory frame + WIDTH * HEIGHT

start:  li      r1, WIDTH
        li      r2, HEIGHT
        li      r3, MODE_8BPP
        li      r4, frame
        call    gfx_init
        load_palette 3, colours
        li      r1, 0
        call    gfx_clear
        text_at 8, 6, heading, 2

; Append: the file is made if it is missing, and R3 tells its size.
        li      r1, name
        trap    SVC_FILE, FILE_APPEND
        cmp     r2, FILE_FAILED
        jr.z    failed
        mov     r6, r2                  ; slot
        mov     r1, r3                  ; the new line's number: size / LINE + 1
        li      r2, LINE
        call    div_u
        addq    r1, 1
        mov     r7, r1
        li      r2, 100                 ; three digits into the line
        call    div_u
        add     r1, '0'
        li      r0, entry
        stb     r1, [r0+6]
        mov     r1, r2
        li      r2, 10
        call    div_u
        add     r1, '0'
        li      r0, entry
        stb     r1, [r0+7]
        add     r2, '0'
        stb     r2, [r0+8]
        li      r1, entry
        mov     r2, r6
        li      r3, LINE
        trap    SVC_FILE, FILE_WRITE
        mov     r2, r6
        trap    SVC_FILE, FILE_CLOSE

; Read back the last SHOWN lines: open for reading and seek to them.
        li      r1, name
        trap    SVC_FILE, FILE_OPEN_READ
        cmp     r2, FILE_FAILED
        jr.z    failed
        mov     r6, r2
        li      r1, 0
        sub     r3, SHOWN * LINE
        jr.c    .from                   ; a short file: from its start
        mov     r1, r3
.from:  trap    SVC_FILE, FILE_SEEK
        li      r1, text
        mov     r2, r6
        li      r3, SHOWN * LINE
        trap    SVC_FILE, FILE_READ
        clr     r0
        stb     r0, [r3+text]           ; the text ends where the data does
        mov     r2, r6
        trap    SVC_FILE, FILE_CLOSE
        text_at 16, 24, text, 1
        trap    SVC_DISPLAY, DISP_REPAINT
        mov     r1, r7                  ; R1: the number of visits so far
        halt

failed: text_at 8, 24, refused, 2
        trap    SVC_DISPLAY, DISP_REPAINT
        li      r1, 0
        halt

        .include "gfx.inc"
        .include "math.inc"
        .include "font8x8.inc"

name:   .asciz  "logbook.txt"
heading:.asciz  "vmdat/logbook.txt, newest last:"
refused:.asciz  "the file service refused the log"
entry:  .ascii  "visit 000\n"
        .align  4
colours:.byte   0x30, 0x20, 0x10, 0     ; background
        .byte   0xE0, 0xF0, 0xF0, 0     ; text
        .byte   0x40, 0xC0, 0xFF, 0     ; heading
text:   .space  SHOWN * LINE + 1
        .align  4
stack:  .space  256
        .align  4
frame:
