# The English model's text processing: expressions and the words the
# normaliser reads numbers, dates, money and addresses with (by slot).
set sentenceExp {[.!?]}
set phraseExp { -|[,;:.!?]}
set wordExp {[a-z']+|[^ a-z']}
# Break classes 0 to 6: dash, comma, semicolon, colon, statement, exclamation, question.
set punctExp [list { -} , {;} : {\.} ! {\?}]
set standardExps [list \
    {[0-9][0-9]?/[0-9][0-9]?/[0-9][0-9]([0-9][0-9])?} \
    {[0-9][0-9]?:[0-9][0-9](:[0-9][0-9])?( *(a|A|p|P)(m|M))?} \
    {\$ *[0-9]+(,[0-9][0-9][0-9])*(\.[0-9]+)?} \
    {(\+1 *)?(\([0-9][0-9][0-9]\) *)?[0-9][0-9][0-9]-[0-9][0-9][0-9][0-9]( *(x|X) *[0-9]+)?} \
    {-?[0-9]+(,[0-9][0-9][0-9])*(\.[0-9]+)?(st|nd|rd|th|ST|ND|RD|TH)?|[IVXLCDM][IVXLCDM]+} \
    {[A-Z][A-Z]+|[a-zA-Z]\.([a-zA-Z]\.)+}]
set textData {
  minus point hundred thousand million {} {} zero
  one two three four five six seven eight nine
  ten eleven twelve thirteen fourteen fifteen sixteen seventeen eighteen nineteen
  twenty thirty forty fifty sixty seventy eighty ninety
  first second third fifth eighth ninth eleventh twelfth
  january february march april may june july august september october november december
  colon at dash underscore slash {question mark} {exclamation mark} oh dollar dollars and cent cents plus star
  extension
}
