/*
 * textnorm.h --
 *
 *	Text normalisation by an ordered list of named rules, each a pattern
 *	compiled into one node per character position and a replacement
 *	template. The records below are the container layouts of the rule set
 *	("textnorm/regexpC" with its "textnorm/graph", "textnorm/node" and
 *	"textnorm/group" records) and of the runtime ("textnorm/regexp"); every
 *	array is an xmalloc block, so the container layer can release, copy and
 *	rebuild a rule set field by field.
 *
 *	Offsets and counts are 16-bit: a rule set's pool and a text hold at most
 *	65,535 bytes.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  TEXTNORM_NEGATED = 1,  ///< node flag: the test is inverted
  TEXTNORM_CLASS = 2,    ///< node flag: the value is a class index
  TEXTNORM_NOGROUP = 255,
  TEXTNORM_START = -1,  ///< node value: the start of the text
  TEXTNORM_END = 0,     ///< node value: the end of the text
  TEXTNORM_ANY = -2,    ///< node value: any character
  TEXTNORM_MAX_TEXT = 65535,
  TEXTNORM_HISTORY_END = 0xFFFF
};

/// One character position of a pattern and the positions that may follow it.
typedef struct Textnorm_Node {
  uint8_t flags;
  uint8_t group;   ///< innermost parenthesised group, TEXTNORM_NOGROUP outside
  uint16_t nsucc;
  int32_t value;   ///< code point, TEXTNORM_START/END/ANY, or a class index
  uint16_t *succ;  ///< ascending; the node count stands for accept
} Textnorm_Node;

/// One compiled rule.
typedef struct Textnorm_Graph {
  uint16_t name;  ///< pool offset
  uint16_t nnodes;
  uint16_t nstart;
  int32_t templ;  ///< pool offset of the replacement template
  Textnorm_Node *nodes;
  uint16_t *start;  ///< ascending
} Textnorm_Graph;

/// A character class: its members in the order written, ranges expanded.
typedef struct Textnorm_Class {
  uint16_t nmembers;
  int32_t *members;
} Textnorm_Class;

/// A rule set: rules in the order added, shared classes, the string pool.
typedef struct Textnorm_Set {
  uint16_t nrules;
  uint16_t nclasses;
  uint16_t nreserved;
  uint16_t poolsize;
  Textnorm_Graph *rules;
  Textnorm_Class *classes;
  uint16_t *reserved;
  char *pool;  ///< NUL-terminated strings, each stored once
} Textnorm_Set;

/// The runtime of one rule set: the match path, reused from call to call.
typedef struct Textnorm_Runtime {
  uint16_t length;
  uint16_t capacity;
  /* Not part of the container form. */
  const Textnorm_Set *set;
  uint16_t *pathNode;
  uint16_t *pathPos;
  uint32_t *classSorted;  ///< per class: offset of its sorted members in sorted
  int32_t *sorted;
  uint8_t *firstBytes;  ///< per rule: 32 bytes, the bits of the text bytes a match may start with
  uint8_t *needBytes;   ///< per rule: 32 bytes, one of which every match holds (all set: no such set)
  uint32_t again;  ///< times a rule changed the text twice at one position (rule-set checks)
} Textnorm_Runtime;

/* The most node visits one start position may take, then it fails. */
#define TEXTNORM_VISIT_BUDGET 1000000
/* The most applications of one rule at one position. */
#define TEXTNORM_MAX_REPEAT 1000

/* An empty rule set (an xmalloc record). */
Textnorm_Set *Textnorm_NewSet(void);
/* Frees every array of the set and the record. */
void Textnorm_FreeSet(Textnorm_Set *set);

/*
 * Compiles and appends one rule. Returns 0, or a nonzero code (the set is
 * then unchanged): 1 bad UTF-8, 2 bad class range, 3 unpaired brackets or
 * parentheses, 4 template names a missing group, 5 a limit of the 16-bit
 * form (groups, nodes, members, pool, rules).
 */
int Textnorm_AddRule(Textnorm_Set *set, const char *name, const char *from, const char *to);

/*
 * Checks a set read from outside data: pool offsets, NUL-terminated pool,
 * node and class indices, successor and start lists. NULL when sound, else
 * what is wrong.
 */
const char *Textnorm_Check(const Textnorm_Set *set);

/* A runtime for a checked set (xmalloc record), and its release. */
Textnorm_Runtime *Textnorm_NewRuntime(const Textnorm_Set *set);
void Textnorm_ReleaseRuntime(Textnorm_Runtime *rt);

/*
 * Matches rule at byte position pos of text (len bytes). 1 with *end past
 * the match, else 0. The path of the match stays in the runtime.
 */
int Textnorm_MatchFrom(Textnorm_Runtime *rt, int rule, const char *text, uint16_t len, uint16_t pos,
                       uint16_t *end);

/*
 * Applies every rule in order (rule -1) or the one rule. Returns the new text
 * (xmalloc, NUL-terminated, length in *outLen) or NULL when the text is over
 * the 16-bit limit. *history (when given) receives an xmalloc list of the
 * indices of the rules that changed the text, ended by TEXTNORM_HISTORY_END.
 */
char *Textnorm_Normalize(Textnorm_Runtime *rt, const char *text, size_t len, int rule, uint16_t **history,
                         size_t *outLen);

/* "<name>-<count>" of the rule (xmalloc). */
char *Textnorm_RuleName(const Textnorm_Set *set, int index);
/* The index the "<name>-<count>" text addresses, or -1. */
int Textnorm_FindRule(const Textnorm_Set *set, const char *nameWithCount);
/* The pattern rebuilt from the compiled rule (xmalloc; empty when it does not reduce). */
char *Textnorm_PatternText(const Textnorm_Set *set, int index);

#ifdef __cplusplus
}
#endif
