; Display traffic that never ends, for closing the window while the machine runs.
        .equ    ROUNDS, 0
        .equ    REPAINTS, 8
        .include "storm.inc"
