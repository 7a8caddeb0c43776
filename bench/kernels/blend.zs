; Palette-indexed pixels blended onto a frame: each input byte picks a palette word (colour in
; bytes 3..1, weight in byte 0), which bmixc lays over the frame pixel. The palette and the
; frame are made first; the checksum is a rotating xor of the frame.
        .include "layout.zsi"
        .equ    PASSES, 6
        .equ    PALETTE, WORK
        .equ    FRAME, WORK + 0x400
        .equ    PIXELS, INPUT_LEN

start:  li      r2, PALETTE             ; palette[i] = i * 0x01030507 with weight i
        li      r3, 0
        li      r7, 0x01030507
        li      r4, 256
        mov     s14, r4
.pal:   mov     r5, r3
        mul     r5, r7
        and     r5, -256
        or      r5, r3
        stw     r5, [r2]
        addq    r2, 4
        addq    r3, 1
        jr.d14  .pal
        li      r2, FRAME               ; frame pixels 0x80402010 with weight 0x80
        li      r5, 0x80402080
        li      r4, PIXELS
        mov     s14, r4
.clear: stw     r5, [r2]
        addq    r2, 4
        jr.d14  .clear
        li      r8, PASSES
        li      r9, PALETTE
.pass:  li      r2, INPUT
        li      r3, FRAME
        li      r4, PIXELS
        mov     s14, r4
.px:    ldb     r5, [r2]
        shl     r5, 2
        add     r5, r9
        ldw     r5, [r5]                ; palette colour
        ldw     r6, [r3]                ; frame pixel
        bmixc   r6, r5
        stw     r6, [r3]
        addq    r2, 1
        addq    r3, 4
        jr.d14  .px
        addq    r8, -1
        jr.nz   .pass
        li      r1, 0
        li      r2, FRAME
        li      r4, PIXELS
        mov     s14, r4
.sum:   ldw     r5, [r2]
        rol     r1, 1
        xor     r1, r5
        addq    r2, 4
        jr.d14  .sum
        halt
