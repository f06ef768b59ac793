// The grammars for code in fenced blocks, with our own small highlight queries: the common
// captures only (comments, strings, numbers, keywords, types, functions), named like the
// Markdown and SQL ones so one theme colours them all.
#include "kit/syntax/code_grammars.hpp"

extern "C" {
const TSLanguage* tree_sitter_json();
const TSLanguage* tree_sitter_yaml();
const TSLanguage* tree_sitter_toml();
const TSLanguage* tree_sitter_css();
const TSLanguage* tree_sitter_html();
const TSLanguage* tree_sitter_bash();
const TSLanguage* tree_sitter_python();
const TSLanguage* tree_sitter_javascript();
const TSLanguage* tree_sitter_typescript();
const TSLanguage* tree_sitter_tsx();
const TSLanguage* tree_sitter_rust();
const TSLanguage* tree_sitter_c();
const TSLanguage* tree_sitter_cpp();
}

namespace kit::syntax {

namespace {

// A key is itself a string node, so it fits both the pair pattern and the string pattern and comes
// out as two spans over the same bytes. As in the other queries here, a node name the grammar does
// not define would make the whole text fail to compile, leaving that language without colours.
constexpr const char* kJson = R"scm(
(pair key: (string) @property)
(string) @string
(escape_sequence) @string.escape
(number) @number
[(true) (false)] @boolean
(null) @constant
(comment) @comment
)scm";

// The wildcard takes a key of whatever node type, so a quoted key is @property as well as @string.
// Plain unquoted text has no pattern of its own: in `a: b` the key gets a span and the value none.
constexpr const char* kYaml = R"scm(
(block_mapping_pair key: (_) @property)
(flow_pair key: (_) @property)
[(double_quote_scalar) (single_quote_scalar) (block_scalar)] @string
(escape_sequence) @string.escape
[(integer_scalar) (float_scalar)] @number
(boolean_scalar) @boolean
(null_scalar) @constant
[(anchor_name) (alias_name)] @label
(tag) @type
(comment) @comment
)scm";

// The parent node tells keys apart: a bare key inside a pair is @property, the same node type
// inside a table header is @type, so `[server]` and `port = 1` get different captures.
constexpr const char* kToml = R"scm(
(pair (bare_key) @property)
(pair (quoted_key) @property)
(table [(bare_key) (dotted_key) (quoted_key)] @type)
(table_array_element [(bare_key) (dotted_key) (quoted_key)] @type)
(string) @string
(escape_sequence) @string.escape
[(integer) (float)] @number
(boolean) @boolean
[(offset_date_time) (local_date_time) (local_date) (local_time)] @constant
(comment) @comment
)scm";

constexpr const char* kCss = R"scm(
(comment) @comment
(tag_name) @tag
(class_name) @type
(id_name) @constant
(property_name) @property
(function_name) @function
[(string_value) (plain_value)] @string
[(integer_value) (float_value)] @number
(color_value) @constant
(important) @keyword
(at_keyword) @keyword
)scm";

// A quoted value holds an inner attribute_value node, so both string patterns fit and the spans
// nest, the outer one taking in the quotes.
constexpr const char* kHtml = R"scm(
(tag_name) @tag
(attribute_name) @attribute
[(attribute_value) (quoted_attribute_value)] @string
(comment) @comment
(doctype) @constant
)scm";

// The script and style tags stay HTML and just the raw text between them goes to another grammar.
// The names set here are looked up in the registry, so they must match a registered name or alias;
// otherwise the content stays uncoloured.
constexpr const char* kHtmlInjections = R"scm(
(script_element (raw_text) @injection.content (#set! injection.language "javascript"))
(style_element (raw_text) @injection.content (#set! injection.language "css"))
)scm";

// A quoted item matches a fixed token of the grammar, a name in parentheses a named node; so `if`
// is coloured where the parser reads it as that token, not wherever the letters occur.
constexpr const char* kBash = R"scm(
(comment) @comment
[(string) (raw_string) (ansi_c_string) (heredoc_body)] @string
(command_name) @function
(variable_name) @variable
(number) @number
[
  "if" "then" "else" "elif" "fi" "for" "in" "do" "done" "while" "until" "case" "esac"
  "function" "export" "local" "declare" "unset"
] @keyword
)scm";

// The function field must be a plain identifier here, so `f()` gets @function.call, while in
// `a.f()` the callee is an attribute node and gets no such span.
constexpr const char* kPython = R"scm(
(comment) @comment
(string) @string
(escape_sequence) @string.escape
[(integer) (float)] @number
[(true) (false)] @boolean
(none) @constant
(function_definition name: (identifier) @function)
(class_definition name: (identifier) @type)
(call function: (identifier) @function.call)
(decorator) @attribute
[
  "def" "class" "return" "if" "elif" "else" "for" "while" "in" "import" "from" "as" "pass"
  "with" "try" "except" "finally" "raise" "lambda" "yield" "and" "or" "not" "is" "global"
  "nonlocal" "break" "continue" "del" "assert" "async" "await"
] @keyword
)scm";

// TypeScript adds its types to the JavaScript query, C++ its keywords to the C one.
constexpr const char* kJavaScript = R"scm(
(comment) @comment
[(string) (template_string)] @string
(escape_sequence) @string.escape
(regex) @string.regex
(number) @number
[(true) (false)] @boolean
[(null) (undefined)] @constant
(function_declaration name: (identifier) @function)
(method_definition name: (property_identifier) @function.method)
(call_expression function: (identifier) @function.call)
(property_identifier) @property
[
  "function" "return" "const" "let" "var" "if" "else" "for" "while" "do" "new" "class"
  "import" "export" "from" "async" "await" "switch" "case" "break" "continue" "throw" "try"
  "catch" "finally" "typeof" "instanceof" "of" "in" "extends" "yield" "default"
] @keyword
)scm";

// Kept apart from the JavaScript text because these node types and tokens belong to the TypeScript
// grammars; joined to the query for plain JavaScript they would stop it compiling.
constexpr const char* kTypeScriptExtra = R"scm(
(type_identifier) @type
(predefined_type) @type.builtin
["interface" "type" "enum" "implements" "readonly" "declare" "namespace"] @keyword
)scm";

// `mut` is a named node in this grammar, not a fixed token, so it has its own pattern beside the
// keyword list.
constexpr const char* kRust = R"scm(
[(line_comment) (block_comment)] @comment
[(string_literal) (raw_string_literal) (char_literal)] @string
(escape_sequence) @string.escape
[(integer_literal) (float_literal)] @number
(boolean_literal) @boolean
(type_identifier) @type
(primitive_type) @type.builtin
(function_item name: (identifier) @function)
(call_expression function: (identifier) @function.call)
(macro_invocation macro: (identifier) @function.call)
(field_identifier) @property
(mutable_specifier) @keyword
[
  "fn" "let" "pub" "struct" "enum" "impl" "trait" "use" "mod" "match" "if" "else" "for"
  "while" "loop" "return" "in" "where" "const" "static" "as" "unsafe" "move" "type"
] @keyword
)scm";

// The name inside a function declarator is captured for a prototype and a definition alike. This
// text is also compiled against the C++ grammar, so a node added here must exist in both.
constexpr const char* kC = R"scm(
(comment) @comment
[(string_literal) (char_literal) (system_lib_string)] @string
(escape_sequence) @string.escape
(number_literal) @number
[(true) (false)] @boolean
(null) @constant
(primitive_type) @type.builtin
(type_identifier) @type
(field_identifier) @property
(function_declarator declarator: (identifier) @function)
(call_expression function: (identifier) @function.call)
[
  "if" "else" "for" "while" "do" "return" "struct" "typedef" "switch" "case" "break"
  "continue" "static" "const" "enum" "union" "sizeof" "extern" "goto" "default"
  "#include" "#define" "#ifdef" "#ifndef" "#endif" "#if" "#else"
] @keyword
)scm";

constexpr const char* kCppExtra = R"scm(
(namespace_identifier) @type
["class" "namespace" "template" "public" "private" "protected" "virtual" "new" "delete"
 "using" "try" "catch" "throw" "operator" "typename"] @keyword
)scm";

}  // namespace

// Builds plain descriptions; no query is compiled here, a Grammar does that on first use.
// builtin_grammars appends them after its own entries, and the order matters because the registry
// lets the first holder keep a shared alias or extension.
std::vector<GrammarInfo> code_grammars() {
  const std::string typescript = std::string(kJavaScript) + kTypeScriptExtra;
  const std::string cpp = std::string(kC) + kCppExtra;
  auto info = [](std::string name, const TSLanguage* lang, std::string highlights,
                 std::string display, std::vector<std::string> aliases,
                 std::vector<std::string> extensions, const char* injections = "") {
    GrammarInfo g;
    g.name = std::move(name);
    g.language = lang;
    g.highlights = std::move(highlights);
    g.injections = injections;
    g.aliases = std::move(aliases);
    g.display_name = std::move(display);
    g.extensions = std::move(extensions);
    return g;
  };
  // A `.h` path finds C, since C++ does not list that extension. TypeScript and TSX share one
  // query text, yet each entry names its own parser, and the text is compiled separately for each.
  return {
      info("json", tree_sitter_json(), kJson, "JSON", {"jsonc"}, {"json", "jsonc"}),
      info("yaml", tree_sitter_yaml(), kYaml, "YAML", {"yml"}, {"yaml", "yml"}),
      info("toml", tree_sitter_toml(), kToml, "TOML", {}, {"toml"}),
      info("css", tree_sitter_css(), kCss, "CSS", {}, {"css"}),
      info("html", tree_sitter_html(), kHtml, "HTML", {"htm", "xhtml"}, {"html", "htm"},
           kHtmlInjections),
      info("bash", tree_sitter_bash(), kBash, "Shell Script", {"sh", "shell", "zsh", "shellscript"},
           {"sh", "bash", "zsh"}),
      info("python", tree_sitter_python(), kPython, "Python", {"py", "python3"}, {"py", "pyi"}),
      info("javascript", tree_sitter_javascript(), kJavaScript, "JavaScript",
           {"js", "jsx", "node", "mjs"}, {"js", "jsx", "mjs", "cjs"}),
      info("typescript", tree_sitter_typescript(), typescript, "TypeScript", {"ts"},
           {"ts", "mts", "cts"}),
      info("tsx", tree_sitter_tsx(), typescript, "TSX", {}, {"tsx"}),
      info("rust", tree_sitter_rust(), kRust, "Rust", {"rs"}, {"rs"}),
      info("c", tree_sitter_c(), kC, "C", {}, {"c", "h"}),
      info("cpp", tree_sitter_cpp(), cpp, "C++", {"c++", "cc", "cxx", "hpp"},
           {"cpp", "cc", "cxx", "hpp", "hh", "hxx"}),
  };
}

}  // namespace kit::syntax
