; The CRC-32 of vmdat/input.bin (the checksum of zip and PNG), read 256 bytes at a time.
; When there is no such file the program writes a sample one first. It shows the name, the
; size and the checksum, and ends with R1 = the CRC-32 and R2 = the size.

        .include "zekora.inc"
        .equ    WIDTH, 320
        .equ    HEIGHT, 200
        .equ    CHUNK, 256
        .equ    POLY, 0xEDB88320        ; CRC-32 polynomial, bits reversed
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
        call    make_table

        li      r1, name
        trap    SVC_FILE, FILE_OPEN_READ
        cmp     r2, FILE_FAILED
        jr.nz   opened
        li      r1, name                ; none yet: write the sample, then open it
        trap    SVC_FILE, FILE_CREATE
        li      r1, sample
        li      r3, SAMPLE_SIZE
        trap    SVC_FILE, FILE_WRITE
        trap    SVC_FILE, FILE_CLOSE
        li      r1, name
        trap    SVC_FILE, FILE_OPEN_READ
opened: mov     r6, r2                  ; slot
        mov     r7, r3                  ; size
        li      r8, -1                  ; crc
.chunk: li      r1, buffer
        mov     r2, r6
        li      r3, CHUNK
        trap    SVC_FILE, FILE_READ
        cmp     r3, 0
        jr.z    .done
        li      r4, buffer
.byte:  ldb     r0, [r4]                ; crc = table[(crc ^ byte) & 255] ^ (crc >> 8)
        xor     r0, r8
        and     r0, 255
        shl     r0, 2
        shr     r8, 8
        xor     r8, [r0+table]
        addq    r4, 1
        addq    r3, -1
        jr.nz   .byte
        jr      .chunk
.done:  xor     r8, -1
        mov     r2, r6
        trap    SVC_FILE, FILE_CLOSE

        text_at 8, 40, title, 2, 2
        mov     r1, r7
        li      r2, text
        call    utoa
        text_at 8, 80, text, 1, 2
        li      r3, bytes
        li      r4, 1
        li      r5, 2
        call    draw_text
        mov     r1, r8
        li      r2, text
        call    hex32
        text_at 8, 110, text, 2, 4
        trap    SVC_DISPLAY, DISP_REPAINT
        mov     r1, r8
        mov     r2, r7
        halt

; table[n] = n run through eight steps of the shift register.
make_table:
        li      r6, 0
.entry: mov     r0, r6
        li      r1, 8
.step:  shr     r0                      ; CF = the bit shifted out
        jr.nc   .even
        xor     r0, POLY
.even:  addq    r1, -1
        jr.nz   .step
        mov     r1, r6
        shl     r1, 2
        stw     r0, [r1+table]
        addq    r6, 1
        cmp     r6, 256
        jr.nz   .entry
        ret

        .include "gfx.inc"
        .include "math.inc"
        .include "font8x8.inc"

name:   .asciz  "input.bin"
title:  .asciz  "CRC-32 of input.bin"
bytes:  .asciz  " bytes"
sample: .ascii  "Zekora writes this sample when vmdat holds no input.bin.\n"
        .equ    SAMPLE_SIZE, $ - sample
        .align  4
colours:.byte   0x40, 0x20, 0x18, 0     ; background
        .byte   0xE0, 0xE0, 0xE0, 0     ; text
        .byte   0x60, 0xD0, 0xFF, 0     ; title and checksum
text:   .space  16
        .align  4
table:  .space  256 * 4
buffer: .space  CHUNK
        .align  4
stack:  .space  256
        .align  4
frame:
