; Writes 2000 records of 16 bytes, each beginning with its number, to vmdat/log.bin and halts
; without closing the file.
        .memory 0x1000
start:  li      r1, name
        trap    3, 1
        mov     r6, r2
        li      r9, 0
        li      r7, 0x800
.next:  stw     r9, [r7]
        mov     r2, r6
        mov     r1, r7
        li      r3, 16
        trap    3, 8
        addq    r9, 1
        cmp     r9, 2000
        jr.nz   .next
        halt
name:   .asciz  "log.bin"
