# Writes the desktop entry at install time, pointing at the programs folder of
# the prefix the installation goes to.
file(READ ${SRC} entry)
string(REPLACE "@BIN@" "${PREFIX}/bin" entry "${entry}")
file(WRITE ${DEST}/Sonaplex5.desktop "${entry}")
