// A marked-up text through extraction, the sentence, phrase, word and span
// iterators, and the markup queries, on a small English-like model.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "fixture.h"
#include "sable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Built on the first call and kept for later ones. The explicit length 8 keeps the zero bytes
  // between the three patterns; made from the pointer alone, the string would end after the first.
  static TextModel tm({"[.?!]", "[.,?!]", "[a-z0-9']+|[^ a-z0-9']", std::string("\\.\0,\0\\?\0", 8)}, "ph o k");
  std::string text(reinterpret_cast<const char *>(data), size);
  Text_State s;
  Text_Init(&s, &tm.m);
  Text_Set(&s, text.c_str());
  while (char *sentence = const_cast<char *>(Text_NextSentence(&s))) {
    int start = 0, cursor = 0;
    for (int c = Text_NextPhrase(&s, sentence, &start, &cursor); c >= 0; c = Text_NextPhrase(&s, nullptr, &start, &cursor)) {
    }
    int ws = 0, we = 0;
    // The end of one word is where the search for the next starts, so an empty word would repeat
    // for ever and ends the loop; guard caps it at 40000 words a sentence.
    for (int guard = 0; Text_NextWord(&s, &ws, &we) >= 0 && we > ws && guard < 40000; ++guard) {
      char pron[128];
      float pitch[16];
      int length;
      Sable_TypeAt(&s, s.sentenceBase + ws, &length);
      Sable_Pronunciation(&s, ws, we, pron, sizeof pron);
      Sable_Duration(&s, ws, we, 1);
      Sable_PitchTargets(&s, ws, we, 1, pitch, 8);
      Sable_Rate(&s, ws, we, 1.0f);
      ws = we;
    }
    ws = 0;
    Text_NextSpan(&s, &ws, &we);
  }
  Text_Clear(&s);
  return 0;
}
