//%c%c
/* Voice commands of the module, as the configurator last read them. */
//L=const int vocamod_language = %1!d!;
struct vocamod_command { int group; int index; const char *label; };
const struct vocamod_command vocamod_commands[] = {
//G>%0
//G+  /* group %2!d!: %3!d! commands */
//C>%0
//C+  { %2!d!, %5!d!, "%4" },
//C^%0
//G^%0
  { -1, -1, 0 }
};
