/*
 * Parses segment placement commands by matching "-S" after blanks and handing the rest to the
 * source tokenizer. Entries are appended as they are read, so a Malformed result can leave earlier
 * ones in the list; check the result before using them.
 */
#include "linkcmd.h"

#include "lex.h"

namespace mca {

LinkParse ParseLinkCommand(std::string_view text, std::vector<LinkEntry>* entries) {
  entries->clear();
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i + 1 >= text.size() || text[i] != '-' || (text[i + 1] != 'S' && text[i + 1] != 's'))
    return LinkParse::NotSegmentCommand;
  TokenList toks;
  if (Tokenize(text.substr(i + 2), &toks) != LexError::None) return LinkParse::Malformed;
  size_t p = 0;
  auto punct = [&](char c) { return p < toks.size() && toks[p].Is(Tok::Punct, c); };
  if (p >= toks.size() || toks[p].kind != Tok::Ident) return LinkParse::Malformed;
  ++p;
  if (!punct('(')) return LinkParse::Malformed;
  ++p;
  for (;;) {
    if (p >= toks.size() || toks[p].kind != Tok::Ident) return LinkParse::Malformed;
    LinkEntry e;
    e.segment = std::string(toks[p].text);
    ++p;
    int limits = 0;
    // "SEG>10H%20H" takes two rounds and sets low to 16 and page to 32; a repeated operator
    // overwrites the earlier limit.
    while (p + 1 < toks.size() && toks[p].kind == Tok::Op && toks[p + 1].kind == Tok::Number) {
      uint32_t v;
      if (!ParseNumber(toks[p + 1].text, &v)) return LinkParse::Malformed;
      switch (toks[p].text[0]) {
        case '>': e.has_low = true, e.low = v; break;
        case '<': e.has_high = true, e.high = v; break;
        case '%':
          if (v == 0) return LinkParse::Malformed;
          e.has_page = true, e.page = v;
          break;
        default: return LinkParse::Malformed;
      }
      p += 2;
      ++limits;
    }
    // A bare segment name is refused: an entry needs at least one limit.
    if (!limits) return LinkParse::Malformed;
    entries->push_back(std::move(e));
    if (punct(',')) {
      ++p;
      continue;
    }
    // No token may follow the closing parenthesis.
    if (punct(')') && p + 1 == toks.size()) return LinkParse::Ok;
    return LinkParse::Malformed;
  }
}

}  // namespace mca
