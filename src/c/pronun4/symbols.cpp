// Phoneme text to the model's symbols.
#include "symbols.h"

#include <string.h>

#include "text.h"

extern "C" {

const char *Pronun_PhonemeName(const Pronun3_Constant *m, int i) {
  if (i < 0 || i >= m->nphonemes || !m->names || m->names[i] >= m->poolSize) return "";
  return m->pool + m->names[i];
}

// Symbols are written as they are read, so on an error out and count still hold those before it.
// The closing 0 goes after them even when max symbols were stored, so out needs room for max + 1
// bytes.
int Pronun_ParsePhonemeText(const Pronun3_Constant *m, const char *text, uint8_t *out, int max, int *count) {
  int n = 0;
  const char *p = text;
  auto blank = [&](const char *q) {
    int32_t c;
    return *q == ' ' || (Utf8_DecodeChar(q, &c) && Text_InList(c, m->white, m->nwhite));
  };
  auto ends = [](char c) { return c == 0 || c == ' ' || c == ')' || c == ']' || c == '|'; };
  int error = PRONUN_OK;
  while (true) {
    while (*p && blank(p)) ++p;
    if (!*p) break;
    // Tested only after blanks are skipped, so trailing blanks after exactly max symbols are no
    // overflow.
    if (n >= max) {
      error = PRONUN_EOVERFLOW;
      break;
    }
    static const char kReserved[] = "[]()|";
    const char *r = strchr(kReserved, *p);
    if (r && *r) {
      // The place in kReserved gives the symbol: "[" is 2, ")" is 5, "|" is 6.
      out[n++] = static_cast<uint8_t>(2 + (r - kReserved));
      ++p;
      continue;
    }
    // The boundary "*" never parses: symbol 0 ends symbol strings and separates packed values.
    int found = -1;
    size_t len = 0;
    for (int i = 1; i < m->nphonemes && found < 0; ++i) {
      if (i >= 2 && i <= 6) continue;
      const char *name = Pronun_PhonemeName(m, i);
      len = strlen(name);
      // A name must end where the text's word ends, so "ae1" is not read as "ae". The lowest index
      // wins: with "tc" listed before "tc th", that text gives two symbols.
      if (len && strncmp(p, name, len) == 0 && (ends(p[len]) || blank(p + len))) found = i;
    }
    if (found < 0) {
      error = PRONUN_EPHONEME;
      break;
    }
    out[n++] = static_cast<uint8_t>(found);
    p += len;
  }
  out[n] = 0;
  *count = n;
  return error;
}

}  // extern "C"
