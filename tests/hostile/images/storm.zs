; Display traffic that ends: 200 rounds of mode, palette and repaint changes, then halt.
        .equ    ROUNDS, 200
        .equ    REPAINTS, 8
        .include "storm.inc"
