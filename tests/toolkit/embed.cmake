# cmake -DOUT=file.inc -DFILES="a;b" -P embed.cmake: each file as a byte array named
# fixture_<file name with non-alphanumerics as '_'>.
set(text "// Generated from the fixture files; do not edit.\n")
foreach(f ${FILES})
  get_filename_component(name ${f} NAME)
  string(MAKE_C_IDENTIFIER "fixture_${name}" var)
  file(READ ${f} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND text "const unsigned char ${var}[] = {${bytes}};\n")
endforeach()
file(WRITE ${OUT}.tmp "${text}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
