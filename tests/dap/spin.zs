; Counts in R1 forever: the DAP test pauses it.
start:  addq    r1, 1
        jr      start
