; Paced by the clock's next frame, forever: takes every input event the window posts, counts
; the key presses into the frame's first byte and repaints once a frame.
        .extensions clock, input
        .memory 0x4000
start:  li      r1, 72
        li      r2, 40
        li      r3, 4                   ; 8 bits per pixel
        li      r4, 0x1000
        trap    1, 2                    ; set mode
        li      r6, 0x1000
.frame: trap    5, 0                    ; poll
        cmp     r1, 0
        jr.z    .show
        cmp     r1, 1                   ; a key went down
        jr.nz   .frame
        ldb     r7, [r6]
        add     r7, 1
        stb     r7, [r6]
        jr      .frame
.show:  trap    5, 2                    ; the pointer, for the traffic
        trap    1, 7                    ; repaint
        trap    4, 1                    ; next frame
        jr      .frame
