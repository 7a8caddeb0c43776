; The bundled display demo: a 320x200 frame at 8 bits per pixel with a palette gradient, rings
; that drift outward and a textured box in the middle, animated for a few seconds, then halt.
;
; Display service (trap 1, function code in R0): 2 set mode (R1 width, R2 height, R3 mode index,
; R4 frame address), 6 load palette (R1 entries, R2 address), 7 repaint all.

        .equ    WIDTH, 320
        .equ    HEIGHT, 200
        .equ    FRAMES, 400             ; frames shown (quick: 4)
        .equ    DELAY, 1000000          ; busy-wait steps between frames (quick: 1)
        .equ    PALETTE, 0x1000         ; 256 entries of blue, green, red, 0
        .equ    FRAME, 0x1400
        .memory FRAME + WIDTH * HEIGHT

; Palette: blue falls from 255 to 0, red rises from 0 to 255, green rises and falls twice as
; fast, so the colours run from blue through teal and green to orange and red.
start:  li      r5, 0
        li      r6, PALETTE
.shade: li      r7, 255
        sub     r7, r5
        mov     r8, r5
        shl     r8
        cmp     r8, 256
        jr.c    .green
        li      r9, 510
        sub     r9, r8
        mov     r8, r9
.green: stb     r7, [r6]
        stb     r8, [r6+1]
        stb     r5, [r6+2]
        clr     r9
        stb     r9, [r6+3]
        addq    r6, 4
        addq    r5, 1
        cmp     r5, 256
        jr.nz   .shade

        li      r1, WIDTH
        li      r2, HEIGHT
        li      r3, 4                   ; mode 4: 8 bits per pixel
        li      r4, FRAME
        trap    1, 2                    ; set mode
        li      r1, 256
        li      r2, PALETTE
        trap    1, 6                    ; load palette

        li      r10, 0                  ; frame number t
frame:  mov     r11, r10
        shl     r11                     ; rings move 2 palette steps a frame
        li      r6, FRAME
        li      r7, 0                   ; y
.row:   mov     r8, r7
        sub     r8, HEIGHT / 2
        mul     r8, r8                  ; dy * dy
        li      r5, 0                   ; x
.pixel: mov     r9, r5
        sub     r9, WIDTH / 2
        mul     r9, r9
        add     r9, r8
        shr     r9, 6                   ; distance squared / 64
        sub     r9, r11
        stb     r9, [r6]
        addq    r6, 1
        addq    r5, 1
        cmp     r5, WIDTH
        jr.nz   .pixel
        addq    r7, 1
        cmp     r7, HEIGHT
        jr.nz   .row

; The box: an XOR texture over the whole palette, cycling with t.
        li      r7, 50
.brow:  mov     r6, r7
        mul     r6, WIDTH
        add     r6, FRAME + 96
        li      r5, 96
.bpix:  mov     r9, r5
        xor     r9, r7
        shl     r9, 2
        add     r9, r11
        stb     r9, [r6]
        addq    r6, 1
        addq    r5, 1
        cmp     r5, 224
        jr.nz   .bpix
        addq    r7, 1
        cmp     r7, 150
        jr.nz   .brow

        trap    1, 7                    ; repaint all
        li      r9, DELAY
        mov     s14, r9
.wait:  jr.d14  .wait                   ; one-instruction counted loop
        addq    r10, 1
        cmp     r10, FRAMES
        jr.nz   frame
        halt
