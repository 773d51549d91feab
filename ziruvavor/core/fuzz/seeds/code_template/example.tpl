//%c%c
//G>
//G+ case %2!d!: // %3!d! commands
//C>
//C+ // %5!d! %4
//C^
//G^
