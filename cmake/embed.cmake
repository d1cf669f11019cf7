# Turns the bytes of INPUT into a C++ source OUTPUT that defines
# tarvex::config::EmbeddedDocument(), so no file is read at run time.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE ${OUTPUT}.tmp
"#include <cstddef>\n#include <string_view>\n\nnamespace tarvex::config {\n\n"
"namespace {\nconstexpr char kDocument[${size} + 1] = {${bytes} 0};\n}  // namespace\n\n"
"std::string_view EmbeddedDocument() { return {kDocument, ${size}}; }\n\n}  // namespace tarvex::config\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
