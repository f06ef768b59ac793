# Writes OUTPUT: a C++ source holding every file under DIST_DIR as a table sorted by path, with
# each file's SHA-256 and modification time. The bytes are pulled in with .incbin, so the
# source stays small; the digests in it make the object rebuild whenever a file changes.
# A missing DIST_DIR gives an empty table.
cmake_minimum_required(VERSION 3.25)

set(files "")
if(IS_DIRECTORY "${DIST_DIR}")
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${DIST_DIR}" "${DIST_DIR}/*")
  list(SORT files COMPARE STRING CASE SENSITIVE ORDER ASCENDING)
endif()

set(asm "")
set(rows "")
set(index 0)
foreach(rel IN LISTS files)
  set(abs "${DIST_DIR}/${rel}")
  file(SHA256 "${abs}" digest)
  file(SIZE "${abs}" size)
  file(TIMESTAMP "${abs}" mtime "%s" UTC)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," digest_bytes "${digest}")
  string(FIND "${abs}" "\"" quote_at)
  string(FIND "${abs}" "\\" backslash_at)
  if(NOT quote_at EQUAL -1 OR NOT backslash_at EQUAL -1)
    message(FATAL_ERROR "Cannot embed a file whose path holds a quote or backslash: ${abs}")
  endif()
  set(abs_asm "${abs}")
  set(rel_c "${rel}")
  set(sym "ulv_web_asset_${index}")
  string(APPEND asm
    "    \".global ${sym}\\n.hidden ${sym}\\n.balign 16\\n${sym}:\\n.incbin \\\"${abs_asm}\\\"\\n.byte 0\\n\"\n")
  string(APPEND rows
    "    {\"${rel_c}\", ${mtime}ull, std::nullopt, {${digest_bytes}}, std::nullopt, {${sym}, ${size}}},\n")
  string(APPEND decls "extern \"C\" const unsigned char ${sym}[];\n")
  math(EXPR index "${index} + 1")
endforeach()

set(content "// Generated from the web client's build output; do not edit.
#include \"server/src/embedded/web_assets.hpp\"

namespace ulv_server::embedded {
")
if(index GREATER 0)
  string(APPEND content "
__asm__(\".pushsection .rodata.ulv_web_assets,\\\"a\\\",@progbits\\n\"
${asm}    \".popsection\\n\");

${decls}
static const WebAssetEntry kTable[] = {
${rows}};

std::span<const WebAssetEntry> generated_web_assets() { return kTable; }
")
else()
  string(APPEND content "
std::span<const WebAssetEntry> generated_web_assets() { return {}; }
")
endif()
string(APPEND content "
}  // namespace ulv_server::embedded
")

file(WRITE "${OUTPUT}.tmp" "${content}")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different "${OUTPUT}.tmp" "${OUTPUT}")
file(REMOVE "${OUTPUT}.tmp")
