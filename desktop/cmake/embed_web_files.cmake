# Packs a folder of web files into a C++ source: one byte array per file and a table of paths.
# Run at build time: -DSOURCE=<folder> -DFALLBACK=<folder used when SOURCE has no index.html>
# -DOUTPUT=<file.cpp>. The output is rewritten only when its text changes, so an unchanged
# interface costs no recompilation.

set(dir "${SOURCE}")
if(NOT EXISTS "${dir}/index.html")
  set(dir "${FALLBACK}")
endif()
file(GLOB_RECURSE files RELATIVE "${dir}" "${dir}/*")
list(SORT files)

set(body "// Generated from ${dir}; do not edit.\n#include \"desktop/shell/web_files.h\"\n\n")
string(APPEND body "namespace talvane::desktop {\nnamespace {\n\n")
set(table "")
set(index 0)
foreach(file IN LISTS files)
  file(READ "${dir}/${file}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND body "const unsigned char file_${index}[] = {${bytes}0};\n")
  string(APPEND table "    {\"${file}\", file_${index}, ${size}},\n")
  math(EXPR index "${index} + 1")
endforeach()
string(APPEND body "\n}  // namespace\n\nconst std::vector<WebFile>& web_files() {\n")
string(APPEND body "  static const std::vector<WebFile> files = {\n${table}  };\n  return files;\n}\n\n")
string(APPEND body "}  // namespace talvane::desktop\n")

file(WRITE "${OUTPUT}.new" "${body}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
