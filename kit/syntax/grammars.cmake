# Tree-sitter grammars, compiled from the C sources of the pinned npm packages in deps/
# (installed by scripts/setup). The system runtime loads a grammar only up to its own ABI,
# so a package whose parser was generated for a newer one stops the build here.
pkg_check_modules(TREE_SITTER REQUIRED IMPORTED_TARGET tree-sitter)
find_path(KIT_TS_API_DIR tree_sitter/api.h REQUIRED)
file(STRINGS ${KIT_TS_API_DIR}/tree_sitter/api.h _ts_abi REGEX "define TREE_SITTER_LANGUAGE_VERSION ")
string(REGEX MATCH "[0-9]+" KIT_TS_MAX_ABI "${_ts_abi}")

set(_npm ${ULV_ROOT}/deps/node_modules)
# name → folder holding parser.c (and scanner.c when it has one)
set(KIT_GRAMMARS
    markdown=@tree-sitter-grammars/tree-sitter-markdown/tree-sitter-markdown/src
    markdown_inline=@tree-sitter-grammars/tree-sitter-markdown/tree-sitter-markdown-inline/src
    sql=@derekstride/tree-sitter-sql/src
    json=tree-sitter-json/src
    yaml=@tree-sitter-grammars/tree-sitter-yaml/src
    toml=@tree-sitter-grammars/tree-sitter-toml/src
    css=tree-sitter-css/src
    html=tree-sitter-html/src
    bash=tree-sitter-bash/src
    python=tree-sitter-python/src
    javascript=tree-sitter-javascript/src
    typescript=tree-sitter-typescript/typescript/src
    tsx=tree-sitter-typescript/tsx/src
    rust=tree-sitter-rust/src
    c=tree-sitter-c/src
    cpp=tree-sitter-cpp/src)

set(_grammar_sources)
foreach(entry ${KIT_GRAMMARS})
  string(REPLACE "=" ";" pair ${entry})
  list(GET pair 0 name)
  list(GET pair 1 dir)
  set(dir ${_npm}/${dir})
  if(NOT EXISTS ${dir}/parser.c)
    message(FATAL_ERROR "grammar ${name}: ${dir}/parser.c not found; run scripts/setup")
  endif()
  file(STRINGS ${dir}/parser.c _abi REGEX "define LANGUAGE_VERSION ")
  string(REGEX MATCH "[0-9]+" _abi "${_abi}")
  if(_abi GREATER KIT_TS_MAX_ABI)
    message(FATAL_ERROR "grammar ${name} has ABI ${_abi}; the tree-sitter runtime loads up to ${KIT_TS_MAX_ABI}")
  endif()
  list(APPEND _grammar_sources ${dir}/parser.c)
  if(EXISTS ${dir}/scanner.c)
    list(APPEND _grammar_sources ${dir}/scanner.c)
  endif()
endforeach()

add_library(kit_grammars STATIC ${_grammar_sources})
# Generated code: not ours to keep warning-free. The YAML scanner stores to unaligned
# addresses when it saves its state, which x86 allows; the sanitizer would stop on it.
target_compile_options(kit_grammars PRIVATE -w -fno-sanitize=alignment)
set_target_properties(kit_grammars PROPERTIES C_STANDARD 11 POSITION_INDEPENDENT_CODE ON)
target_link_libraries(kit_grammars PUBLIC PkgConfig::TREE_SITTER)
