/*
made
*/
// rate
#label#:
    .word 2112, 480, 5
    .word 1, 2
.end
