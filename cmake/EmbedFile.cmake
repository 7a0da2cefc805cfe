# Writes OUTPUT, a C++ source that defines the bytes of the file INPUT as the array SYMBOL and
# its size as SYMBOL_SIZE, in namespace orvo. Run as `cmake -DINPUT=... -DOUTPUT=... -DSYMBOL=...
# -P EmbedFile.cmake` at build time: the file becomes part of the program, never one that is
# looked up when it runs.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
# 32 bytes to a line, then every byte as a C literal
string(REGEX REPLACE "(................................................................)" "\\1\n" hex "${hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUTPUT}.new"
  "// Generated from ${INPUT} by cmake/EmbedFile.cmake; not to be edited.\n"
  "#include <cstddef>\n\n"
  "namespace orvo {\n\n"
  "extern const unsigned char ${SYMBOL}[] = {\n${bytes}\n};\n"
  "extern const size_t ${SYMBOL}Size = ${size};\n\n"
  "}  // namespace orvo\n")
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
