; Shows a frame, then sleeps 10 seconds at a time on the clock service, forever: for closing
; the window, or stopping zekrun, while the worker waits.
        .extensions clock
        .memory 0x4000
start:  li      r1, 80
        li      r2, 60
        li      r3, 4                   ; 8 bits per pixel
        li      r4, 0x1000
        trap    1, 2                    ; set mode
.again: trap    1, 7                    ; repaint
        li      r1, 10000
        trap    4, 2                    ; sleep 10 s
        jr      .again
