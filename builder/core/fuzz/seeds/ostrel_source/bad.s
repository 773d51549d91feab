#label#:
    .word 1, 2, 70000, -1
