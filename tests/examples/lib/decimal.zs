; utoa, itoa and hex32 over a table: routine, value, the text expected (16 bytes, 0-padded),
; and the length returned.

        .include "zekora.inc"
        .stack  stack

start:  li      r6, cases
.case:  ldw     r1, [r6+4]
        li      r2, out
        li      r0, 0x5A5A5A5A          ; fill the output so a missing terminator shows
        stw     r0, [r2]
        stw     r0, [r2+4]
        stw     r0, [r2+8]
        stw     r0, [r2+12]
        call    [r6]
        ldw     r2, [r6+24]
        call    check
        li      r7, 0                   ; compare the text up to and with its 0 byte
.byte:  ldb     r1, [r7+out]
        mov     r0, r6
        add     r0, r7
        ldb     r2, [r0+8]
        call    check
        cmp     r2, 0
        jr.z    .next
        addq    r7, 1
        jr      .byte
.next:  add     r6, 28
        cmp     r6, cases_end
        jr.nz   .case
        jmp     finish

        .include "math.inc"
        .include "check.inc"

        .align  4
cases:  .word   utoa, 0
        .ascii  "0"
        .space  15
        .word   1
        .word   utoa, 7
        .ascii  "7"
        .space  15
        .word   1
        .word   utoa, 10
        .ascii  "10"
        .space  14
        .word   2
        .word   utoa, 4294967295
        .ascii  "4294967295"
        .space  6
        .word   10
        .word   itoa, -1
        .ascii  "-1"
        .space  14
        .word   2
        .word   itoa, -2147483648
        .ascii  "-2147483648"
        .space  5
        .word   11
        .word   itoa, 2147483647
        .ascii  "2147483647"
        .space  6
        .word   10
        .word   hex32, 0
        .ascii  "00000000"
        .space  8
        .word   8
        .word   hex32, 0xDEADBEEF
        .ascii  "DEADBEEF"
        .space  8
        .word   8
        .word   hex32, 0x0123A9F0
        .ascii  "0123A9F0"
        .space  8
        .word   8
cases_end:
out:    .space  16
        .align  4
stack:  .space  64
