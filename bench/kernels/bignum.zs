; Multi-word addition with carry: two K-word numbers step as x += y, y += x. The pointer step
; after each adc overwrites the flags, so each word takes the carry from the previous flags (the
; adc's) with a branch on pnc and a compare that sets or clears CF again.
        .include "layout.zsi"
        .equ    K, 64
        .equ    STEPS, 2000
        .equ    X, WORK
        .equ    Y, WORK + 4 * K
        .equ    GAP, Y - X

start:  li      r2, X                   ; x = 1, y = 1
        li      r3, 2 * K
        mov     s14, r3
        li      r4, 0
.zero:  stw     r4, [r2]
        addq    r2, 4
        jr.d14  .zero
        li      r4, 1
        li      r2, X
        stw     r4, [r2]
        stw     r4, [r2 + GAP]
        li      r8, 0
        li      r9, 1
        li      r12, STEPS
.step:  li      r2, X                   ; x += y
        call    addxy
        li      r2, Y                   ; y += x
        call    addyx
        addq    r12, -1
        jr.nz   .step
        li      r1, 0                   ; checksum: rotating xor of x and y
        li      r2, X
        li      r3, 2 * K
        mov     s14, r3
.sum:   ldw     r5, [r2]
        rol     r1, 1
        xor     r1, r5
        addq    r2, 4
        jr.d14  .sum
        halt

; word[R2 + 4i] += word[R2 + 4i + GAP] (addxy) or word[R2 + 4i - GAP] (addyx), i = 0..K-1.
addxy:  li      r3, K
        mov     s14, r3
        cmp     r9, r8                  ; CF = 0
.word:  ldw     r4, [r2]
        ldw     r5, [r2 + GAP]
        adc     r4, r5
        stw     r4, [r2]
        addq    r2, 4                   ; flags of the addq; the adc's are now the previous ones
        jr.pnc  .clear
        cmp     r8, r9                  ; 0 - 1: CF = 1
        jr.d14  .word
        ret
.clear: cmp     r9, r8                  ; 1 - 0: CF = 0
        jr.d14  .word
        ret

addyx:  li      r3, K
        mov     s14, r3
        cmp     r9, r8
.word:  ldw     r4, [r2]
        ldw     r5, [r2 - GAP]
        adc     r4, r5
        stw     r4, [r2]
        addq    r2, 4
        jr.pnc  .clear
        cmp     r8, r9
        jr.d14  .word
        ret
.clear: cmp     r9, r8
        jr.d14  .word
        ret
