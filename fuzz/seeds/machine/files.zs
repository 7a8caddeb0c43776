; Files: create, write, seek, read, append, list and close, and names that are refused.
        .memory 0x2000
start:  trap    3, 0                    ; query
        li      r1, name
        trap    3, 1                    ; create
        mov     r6, r2
        li      r1, text
        li      r3, 12
        trap    3, 8                    ; write
        li      r1, 0
        trap    3, 6                    ; seek
        li      r1, 0x1000
        li      r3, 64
        trap    3, 7                    ; read
        mov     r2, r6
        trap    3, 5                    ; close
        li      r1, name
        trap    3, 4                    ; append
        li      r1, text
        li      r3, 5
        trap    3, 8
        li      r1, name
        trap    3, 2                    ; open for reading
        li      r1, name
        trap    3, 3                    ; open for reading and writing
        li      r1, dots
        trap    3, 1                    ; refused
        li      r1, 0x1800
        li      r2, 0x200
        trap    3, 9                    ; list
        halt
name:   .asciz  "data.bin"
dots:   .asciz  "../up"
text:   .ascii  "hello, file\n"
