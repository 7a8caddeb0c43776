; A directory listing of vmdat printed with the font. The program first writes three files
; of its own so there is something to see, then asks for the listing, sorts the names
; (the host gives them in any order) and prints each with its size. "." and "..", the
; directory and its parent, are in every listing; names starting with "." cannot be
; opened, so they show as <dir>.

        .include "zekora.inc"
        .equ    WIDTH, 320
        .equ    HEIGHT, 200
        .equ    MAXNAMES, 20
        .equ    LISTSIZE, 2048
        .stack  stack
        .memory frame + WIDTH * HEIGHT

start:  li      r1, WIDTH
        li      r2, HEIGHT
        li      r3, MODE_8BPP
        li      r4, frame
        call    gfx_init
        load_palette 4, colours
        li      r1, 0
        call    gfx_clear

; Three files: name, then how many bytes of the sample text to write.
        li      r6, samples
.make:  ldw     r1, [r6]
        cmp     r1, 0
        jr.z    .list
        trap    SVC_FILE, FILE_CREATE
        mov     r7, r2
        li      r1, lorem
        ldw     r3, [r6+4]
        trap    SVC_FILE, FILE_WRITE
        mov     r2, r7
        trap    SVC_FILE, FILE_CLOSE
        addq    r6, 8
        jr      .make

; The listing: names ending with 0 bytes, then one more 0 byte; R2 = size it needs.
.list:  li      r1, names
        li      r2, LISTSIZE
        trap    SVC_FILE, FILE_LIST
        mov     r11, r2                 ; kept for the footer
        li      r6, names               ; collect a pointer to each name
        li      r7, 0
.next:  ldb     r0, [r6]
        cmp     r0, 0
        jr.z    .sort
        mov     r0, r7
        shl     r0, 2
        stw     r6, [r0+table]
        addq    r7, 1
.skip:  ldb     r0, [r6]
        addq    r6, 1
        cmp     r0, 0
        jr.nz   .skip
        cmp     r7, MAXNAMES
        jr.nz   .next

; Insertion sort of the pointers by name, byte by byte.
.sort:  mov     r12, r7                 ; number of names
        li      r6, 1
.outer: cmp     r6, r12
        jr.nc   .print
        mov     r0, r6
        shl     r0, 2
        ldw     r9, [r0+table]          ; the name to put in place
        mov     r8, r6
.inner: cmp     r8, 0
        jr.z    .put
        mov     r0, r8
        shl     r0, 2
        ldw     r10, [r0+table-4]
        mov     r1, r9
        mov     r2, r10
        call    compare
        jr.nc   .put                    ; not below the one before: in place
        mov     r0, r8
        shl     r0, 2
        stw     r10, [r0+table]
        addq    r8, -1
        jr      .inner
.put:   mov     r0, r8
        shl     r0, 2
        stw     r9, [r0+table]
        addq    r6, 1
        jr      .outer

.print: text_at 8, 6, heading, 3
        li      r6, 0                   ; name index
        li      r7, 24                  ; y
.line:  cmp     r6, r12
        jr.nc   .footer
        mov     r0, r6
        shl     r0, 2
        ldw     r8, [r0+table]
        li      r1, 16
        mov     r2, r7
        mov     r3, r8
        li      r4, 1
        li      r5, 1
        call    draw_text
        mov     r1, r8                  ; its size, from opening it for reading
        trap    SVC_FILE, FILE_OPEN_READ
        li      r1, dir
        cmp     r2, FILE_FAILED
        jr.z    .show
        mov     r9, r3
        trap    SVC_FILE, FILE_CLOSE
        mov     r1, r9
        li      r2, number
        call    utoa
        li      r1, number
.show:  mov     r3, r1
        li      r1, 160
        mov     r2, r7
        li      r4, 2
        li      r5, 1
        call    draw_text
        addq    r6, 1
        addq    r7, 10
        jr      .line
.footer:mov     r1, r11
        li      r2, number
        call    utoa
        li      r1, 8
        li      r2, 184
        li      r3, needed
        li      r4, 3
        li      r5, 1
        call    draw_text               ; R1 is where the text ended
        li      r3, number
        li      r4, 3
        li      r5, 1
        call    draw_text
        trap    SVC_DISPLAY, DISP_REPAINT
        mov     r1, r12                 ; R1: names listed, R2: bytes the listing needs
        mov     r2, r11
        halt

; Compares the names at R1 and R2: CF = 1 when the first sorts before the second.
compare:
.byte:  ldb     r3, [r1]
        ldb     r4, [r2]
        cmp     r3, r4
        ret.nz
        cmp     r3, 0
        ret.z                           ; equal to the end: CF = 0
        addq    r1, 1
        addq    r2, 1
        jr      .byte

        .include "gfx.inc"
        .include "math.inc"
        .include "font8x8.inc"

heading:.asciz  "vmdat, sorted by name:       bytes"
needed: .asciz  "the listing needs "
dir:    .asciz  "<dir>"
alpha:  .asciz  "alpha.txt"
beta:   .asciz  "beta.dat"
gamma:  .asciz  "Gamma notes"
lorem:  .ascii  "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod"
        .align  4
samples:.word   alpha, 26, beta, 72, gamma, 0, 0
colours:.byte   0x30, 0x18, 0x18, 0     ; background
        .byte   0xF0, 0xF0, 0xF0, 0     ; names
        .byte   0x80, 0xE0, 0x80, 0     ; sizes
        .byte   0x40, 0xC0, 0xFF, 0     ; heading
number: .space  12
        .align  4
table:  .space  MAXNAMES * 4
names:  .space  LISTSIZE
        .align  4
stack:  .space  256
        .align  4
frame:
