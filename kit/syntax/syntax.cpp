/*
 * Parses text with tree-sitter and turns query captures into named byte spans. A registry maps
 * names and extensions to shared grammars, whose queries compile on first use. A syntax tree keeps
 * the document as a row of adjoining pieces, each with its own tree; an edit reparses the pieces
 * it touches and shifts the later ones. Highlighting runs the queries over the pieces in a range,
 * then follows injections into embedded languages through the same registry. Trees hold offsets
 * and no text, so the caller must pass highlights the same text that the last parse or edit was
 * given.
 */
#include "kit/syntax/syntax.hpp"

#include "kit/syntax/code_grammars.hpp"

#include <spdlog/spdlog.h>
#include <tree_sitter/api.h>

#include <unicode/uregex.h>
#include <unicode/utext.h>
#include <algorithm>
#include <cstring>

extern "C" {
const TSLanguage* tree_sitter_markdown();
const TSLanguage* tree_sitter_markdown_inline();
const TSLanguage* tree_sitter_sql();
}

namespace kit::syntax {

namespace {

constexpr const char* kMarkdownHighlights = R"scm(
(atx_heading (inline) @markup.heading)
(setext_heading (paragraph) @markup.heading)
[(atx_h1_marker) (atx_h2_marker) (atx_h3_marker) (atx_h4_marker) (atx_h5_marker)
 (atx_h6_marker) (setext_h1_underline) (setext_h2_underline)] @markup.heading.marker
(fenced_code_block) @markup.raw.block
(indented_code_block) @markup.raw.block
(fenced_code_block_delimiter) @punctuation.delimiter
(info_string (language) @label)
(block_quote) @markup.quote
(block_quote_marker) @punctuation.special
[(list_marker_minus) (list_marker_plus) (list_marker_star) (list_marker_dot)
 (list_marker_parenthesis)] @markup.list.marker
(thematic_break) @punctuation.special
(link_destination) @markup.link.url
(link_label) @markup.link.label
)scm";

// Two ways to name a language: a fixed one through `#set!`, and one read from the document. A
// fence opened with `py` is looked up under that word and reaches Python through its alias.
constexpr const char* kMarkdownInjections = R"scm(
((inline) @injection.content (#set! injection.language "markdown_inline"))
(fenced_code_block
  (info_string (language) @injection.language)
  (code_fence_content) @injection.content)
)scm";

constexpr const char* kMarkdownInlineHighlights = R"scm(
(emphasis) @markup.italic
(strong_emphasis) @markup.strong
(strikethrough) @markup.strikethrough
(code_span) @markup.raw
[(emphasis_delimiter) (code_span_delimiter)] @punctuation.delimiter
[(link_text) (image_description) (link_label)] @markup.link.label
[(link_destination) (uri_autolink) (email_autolink)] @markup.link.url
(backslash_escape) @string.escape
)scm";

// Not a valid query until builtin_grammars puts the keyword list in place of the marker. The SQL
// grammar has one literal node for numbers and strings, so the text decides: `-1.5e3` fits the
// first pattern, `'a'` the second. The query parser unescapes the doubled backslash, so the regex
// sees a single one before the dot.
constexpr const char* kSqlHighlights = R"scm(
[
@KEYWORDS@
] @keyword
((literal) @number (#match? @number "^[-+]?[0-9]+(\\.[0-9]*)?([eE][-+]?[0-9]+)?$"))
((literal) @string (#match? @string "^'"))
(comment) @comment
(marginalia) @comment
(invocation (object_reference name: (identifier) @function))
)scm";

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Returns null both for an empty source and for one that fails; just the second leaves an entry in
// errors. Callers treat null as no query, so a broken one costs the colours and not the program.
// The caller owns the result.
TSQuery* compile(const GrammarInfo& info, const std::string& src, const char* what,
                 std::vector<std::string>& errors) {
  if (src.empty()) return nullptr;
  uint32_t offset = 0;
  TSQueryError err = TSQueryErrorNone;
  TSQuery* q =
      ts_query_new(info.language, src.data(), static_cast<uint32_t>(src.size()), &offset, &err);
  if (!q) {
    errors.push_back(std::string(what) + ": error " + std::to_string(static_cast<int>(err)) +
                     " at byte " + std::to_string(offset));
    spdlog::warn(
        "syntax: the {} query of {} does not compile (error {} at byte {}); its text "
        "shows unhighlighted",
        what, info.name, static_cast<int>(err), offset);
  }
  return q;
}

// The limit in bytes for two caches: a document piece or an injected content up to 16384 bytes is
// highlighted whole and its spans kept, a larger one is queried over the requested range each
// time.
constexpr size_t kWholeInjection = 16 * 1024;

std::string_view node_text(std::string_view text, TSNode n) {
  uint32_t a = ts_node_start_byte(n), b = ts_node_end_byte(n);
  // A node can reach past its text: a last line parsed with an added line break can yield ends one
  // byte beyond. Such a node reads as empty.
  if (a > text.size() || b > text.size() || a > b) return {};
  return text.substr(a, b - a);
}

struct RegexDeleter {
  void operator()(URegularExpression* r) const { uregex_close(r); }
};

// ICU's engine: Unicode-aware, and its patterns are the ones queries are written in.
bool regex_search(const std::string& pattern, std::string_view s) {
  static std::map<std::string, std::unique_ptr<URegularExpression, RegexDeleter>> cache;
  auto it = cache.find(pattern);
  if (it == cache.end()) {
    UErrorCode status = U_ZERO_ERROR;
    UText pt = UTEXT_INITIALIZER;
    utext_openUTF8(&pt, pattern.data(), static_cast<int64_t>(pattern.size()), &status);
    URegularExpression* re = uregex_openUText(&pt, 0, nullptr, &status);
    utext_close(&pt);
    if (U_FAILURE(status)) {
      spdlog::warn("syntax: the pattern {} does not compile; it matches nothing", pattern);
      if (re) uregex_close(re);
      // The null is cached as well, so a bad pattern is compiled and reported once and then
      // rejects at the check below.
      re = nullptr;
    }
    it = cache.emplace(pattern, re).first;
  }
  if (!it->second) return false;
  UErrorCode status = U_ZERO_ERROR;
  UText ut = UTEXT_INITIALIZER;
  utext_openUTF8(&ut, s.data(), static_cast<int64_t>(s.size()), &status);
  // The cached regex takes each subject as a shallow reference, so s has to stay alive through the
  // search. Finding is unanchored: a pattern must carry ^ and $ itself to cover the whole text.
  uregex_setUText(it->second.get(), &ut, &status);
  bool found = U_SUCCESS(status) && uregex_find(it->second.get(), 0, &status) && U_SUCCESS(status);
  utext_close(&ut);
  return found;
}

// Evaluates the predicates of a match; collects `#set!` pairs.
bool predicates_hold(const TSQuery* q, const TSQueryMatch& m, std::string_view text,
                     std::map<std::string, std::string>* settings) {
  uint32_t n = 0;
  const TSQueryPredicateStep* steps = ts_query_predicates_for_pattern(q, m.pattern_index, &n);
  auto str = [&](const TSQueryPredicateStep& s) {
    uint32_t len = 0;
    const char* p = ts_query_string_value_for_id(q, s.value_id, &len);
    return std::string_view(p, len);
  };
  auto capture_text = [&](uint32_t id) -> std::optional<std::string_view> {
    for (uint16_t i = 0; i < m.capture_count; ++i)
      if (m.captures[i].index == id) return node_text(text, m.captures[i].node);
    return std::nullopt;
  };
  // Steps lie flat, each predicate closed by a Done step. `(#match? @string "^'")` is four steps:
  // the operator, a capture, a string and Done; args receives the middle two and i moves from 0 to
  // 4.
  for (uint32_t i = 0; i < n;) {
    uint32_t end = i;
    while (end < n && steps[end].type != TSQueryPredicateStepTypeDone) ++end;
    std::vector<const TSQueryPredicateStep*> args;
    for (uint32_t k = i + 1; k < end; ++k) args.push_back(&steps[k]);
    std::string_view op = str(steps[i]);
    auto arg_text = [&](size_t k) -> std::optional<std::string_view> {
      if (k >= args.size()) return std::nullopt;
      if (args[k]->type == TSQueryPredicateStepTypeCapture) return capture_text(args[k]->value_id);
      return str(*args[k]);
    };
    if (op == "match?" || op == "not-match?") {
      auto subject = arg_text(0);
      auto pattern = arg_text(1);
      // A missing operand counts as no match, so `match?` then rejects and `not-match?` holds. The
      // eq? pair below works the same way.
      bool ok = subject && pattern && regex_search(std::string(*pattern), *subject);
      if (ok != (op == "match?")) return false;
    } else if (op == "eq?" || op == "not-eq?") {
      auto a = arg_text(0), b = arg_text(1);
      if ((a && b && *a == *b) != (op == "eq?")) return false;
    } else if (op == "any-of?") {
      auto a = arg_text(0);
      bool any = false;
      for (size_t k = 1; k < args.size(); ++k) any = any || (a && arg_text(k) == a);
      if (!any) return false;
    } else if (op == "set!" && settings) {
      // Pairs may be stored before a later predicate rejects the match, so settings are to be used
      // just when the result is true. An operator not named in this chain is passed over and
      // rejects nothing.
      auto k = arg_text(0), v = arg_text(1);
      if (k && v) (*settings)[std::string(*k)] = std::string(*v);
    }
    i = end + 1;
  }
  return true;
}

// tree-sitter counts columns in bytes, so a two-byte letter adds two. From {0, 0}, `ab`, a line
// break and `c` lead to row 1, column 1.
TSPoint point_after(TSPoint p, std::string_view s) {
  for (char c : s) {
    if (c == '\n') {
      ++p.row;
      p.column = 0;
    } else {
      ++p.column;
    }
  }
  return p;
}

}  // namespace

Grammar::Grammar(GrammarInfo info) : info_(std::move(info)) {
  if (!info_.language) {
    errors_.push_back("no language");
    spdlog::warn("syntax: grammar {} did not load; its text shows unhighlighted", info_.name);
    return;
  }
  uint32_t abi = ts_language_version(info_.language);
  if (abi > TREE_SITTER_LANGUAGE_VERSION || abi < TREE_SITTER_MIN_COMPATIBLE_LANGUAGE_VERSION) {
    errors_.push_back("abi " + std::to_string(abi));
    spdlog::warn(
        "syntax: grammar {} has ABI {} the runtime cannot load; its text shows "
        "unhighlighted",
        info_.name, abi);
    // A null language is the mark of an unusable grammar: query compilation, the SyntaxTree
    // constructor and injections each test for it.
    info_.language = nullptr;
    return;
  }
}

// Runs on first demand, so registering a grammar costs no query compilation. call_once makes
// threads that share the const Grammar wait for a single run.
void Grammar::compile_queries() const {
  std::call_once(compiled_, [this] {
    if (!info_.language) return;
    highlights_ = compile(info_, info_.highlights, "highlights", errors_);
    injections_ = compile(info_, info_.injections, "injections", errors_);
  });
}

const TSQuery* Grammar::highlights() const {
  compile_queries();
  return highlights_;
}

const TSQuery* Grammar::injections() const {
  compile_queries();
  return injections_;
}

const std::vector<std::string>& Grammar::errors() const {
  compile_queries();
  return errors_;
}

Grammar::~Grammar() {
  if (highlights_) ts_query_delete(highlights_);
  if (injections_) ts_query_delete(injections_);
}

void GrammarRegistry::add(GrammarInfo info) {
  auto g = std::make_shared<const Grammar>(std::move(info));
  // The canonical name overwrites an earlier entry, while aliases, display names and extensions
  // use emplace and yield to one already there. A later grammar named `md` would thus take that
  // word from Markdown, but one with `md` as an alias would not.
  by_name_[lower(g->info().name)] = g;
  for (const auto& a : g->info().aliases) by_name_.emplace(lower(a), g);
  if (!g->info().display_name.empty()) by_name_.emplace(lower(g->info().display_name), g);
  for (const auto& e : g->info().extensions) by_extension_.emplace(lower(e), g);
}

void GrammarRegistry::set_theme(std::shared_ptr<const SyntaxTheme> theme) {
  if (!theme) theme = std::make_shared<SyntaxTheme>();
  std::lock_guard lock(*theme_mutex_);
  theme_ = std::move(theme);
}

std::shared_ptr<const SyntaxTheme> GrammarRegistry::theme() const {
  std::lock_guard lock(*theme_mutex_);
  return theme_;
}

std::shared_ptr<const Grammar> GrammarRegistry::for_extension(std::string_view path) const {
  // `src/a.TS` is cut to `TS` and found as `ts`; a path without a dot is tried whole, so a bare
  // `json` works too. In `a.b/Makefile` the last dot belongs to a directory, which the slash left
  // over gives away.
  size_t dot = path.rfind('.');
  if (dot != std::string_view::npos) path.remove_prefix(dot + 1);
  if (path.find('/') != std::string_view::npos) return nullptr;
  auto it = by_extension_.find(lower(path));
  return it == by_extension_.end() ? nullptr : it->second;
}

std::shared_ptr<const Grammar> GrammarRegistry::find(std::string_view name) const {
  auto it = by_name_.find(lower(name));
  return it == by_name_.end() ? nullptr : it->second;
}

std::vector<std::string> GrammarRegistry::names() const {
  std::set<std::string> out;
  for (const auto& [k, g] : by_name_) out.insert(g->info().name);
  return {out.begin(), out.end()};
}

const std::vector<GrammarInfo>& builtin_grammars() {
  static const std::vector<GrammarInfo> all = [] {
    std::string sql = kSqlHighlights;
    // 10 is the length of the marker and has to follow it. The grammar gives each keyword its own
    // node type, hence the long list.
    sql.replace(sql.find("@KEYWORDS@"), 10, R"kw(
  (keyword_action) (keyword_add) (keyword_admin) (keyword_after) (keyword_all) (keyword_alter)
  (keyword_always) (keyword_analyze) (keyword_and) (keyword_any) (keyword_array) (keyword_as)
  (keyword_asc) (keyword_atomic) (keyword_attribute) (keyword_authorization)
  (keyword_auto_increment) (keyword_avro) (keyword_before) (keyword_begin) (keyword_between)
  (keyword_bigint) (keyword_bigserial) (keyword_bin_pack) (keyword_binary) (keyword_bit)
  (keyword_boolean) (keyword_box2d) (keyword_box3d) (keyword_brin) (keyword_btree) (keyword_by)
  (keyword_bytea) (keyword_cache) (keyword_cached) (keyword_called) (keyword_cascade)
  (keyword_cascaded) (keyword_case) (keyword_cast) (keyword_change) (keyword_char)
  (keyword_character) (keyword_characteristics) (keyword_check) (keyword_collate)
  (keyword_column) (keyword_columns) (keyword_comment) (keyword_commit) (keyword_committed)
  (keyword_compression) (keyword_compute) (keyword_concurrently) (keyword_conflict)
  (keyword_connection) (keyword_constraint) (keyword_constraints) (keyword_copy) (keyword_cost)
  (keyword_create) (keyword_cross) (keyword_csv) (keyword_current) (keyword_current_timestamp)
  (keyword_cycle) (keyword_data) (keyword_database) (keyword_date) (keyword_datetime)
  (keyword_datetime2) (keyword_datetimeoffset) (keyword_decimal) (keyword_declare)
  (keyword_default) (keyword_deferrable) (keyword_deferred) (keyword_definer) (keyword_delayed)
  (keyword_delete) (keyword_delimited) (keyword_delimiter) (keyword_desc) (keyword_distinct)
  (keyword_do) (keyword_double) (keyword_drop) (keyword_duplicate) (keyword_each) (keyword_else)
  (keyword_encoding) (keyword_encrypted) (keyword_end) (keyword_engine) (keyword_enum)
  (keyword_escape) (keyword_escaped) (keyword_except) (keyword_exclude) (keyword_execute)
  (keyword_exists) (keyword_explain) (keyword_extended) (keyword_extension) (keyword_external)
  (keyword_false) (keyword_fields) (keyword_filter) (keyword_first) (keyword_float)
  (keyword_following) (keyword_follows) (keyword_for) (keyword_force) (keyword_force_not_null)
  (keyword_force_null) (keyword_force_quote) (keyword_foreign) (keyword_format) (keyword_freeze)
  (keyword_from) (keyword_full) (keyword_function) (keyword_generated) (keyword_geography)
  (keyword_geometry) (keyword_gin) (keyword_gist) (keyword_group) (keyword_groups)
  (keyword_hash) (keyword_having) (keyword_header) (keyword_high_priority) (keyword_if)
  (keyword_ignore) (keyword_image) (keyword_immediate) (keyword_immutable) (keyword_in)
  (keyword_increment) (keyword_incremental) (keyword_index) (keyword_inet) (keyword_initially)
  (keyword_inner) (keyword_inout) (keyword_input) (keyword_insert) (keyword_instead)
  (keyword_int) (keyword_intersect) (keyword_interval) (keyword_into) (keyword_invoker)
  (keyword_is) (keyword_isolation) (keyword_join) (keyword_json) (keyword_jsonb)
  (keyword_jsonfile) (keyword_key) (keyword_language) (keyword_last) (keyword_lateral)
  (keyword_leakproof) (keyword_left) (keyword_level) (keyword_like) (keyword_limit)
  (keyword_lines) (keyword_local) (keyword_location) (keyword_logged) (keyword_low_priority)
  (keyword_main) (keyword_match) (keyword_matched) (keyword_materialized) (keyword_maxvalue)
  (keyword_mediumint) (keyword_merge) (keyword_metadata) (keyword_minvalue) (keyword_modify)
  (keyword_money) (keyword_name) (keyword_names) (keyword_natural) (keyword_nchar) (keyword_new)
  (keyword_no) (keyword_none) (keyword_noscan) (keyword_not) (keyword_nothing) (keyword_nowait)
  (keyword_null) (keyword_nulls) (keyword_numeric) (keyword_nvarchar) (keyword_object_id)
  (keyword_of) (keyword_off) (keyword_offset) (keyword_oid) (keyword_oids) (keyword_old)
  (keyword_on) (keyword_only) (keyword_optimize) (keyword_option) (keyword_or) (keyword_orc)
  (keyword_order) (keyword_ordinality) (keyword_others) (keyword_out) (keyword_outer)
  (keyword_over) (keyword_overwrite) (keyword_owned) (keyword_owner) (keyword_parallel)
  (keyword_parquet) (keyword_partition) (keyword_partitioned) (keyword_password) (keyword_plain)
  (keyword_precedes) (keyword_preceding) (keyword_precision) (keyword_primary)
  (keyword_procedure) (keyword_program) (keyword_quote) (keyword_range) (keyword_rcfile)
  (keyword_read) (keyword_real) (keyword_recursive) (keyword_references) (keyword_referencing)
  (keyword_regclass) (keyword_regnamespace) (keyword_regproc) (keyword_regtype) (keyword_rename)
  (keyword_repeatable) (keyword_replace) (keyword_replication) (keyword_reset) (keyword_restart)
  (keyword_restrict) (keyword_restricted) (keyword_return) (keyword_returning) (keyword_returns)
  (keyword_rewrite) (keyword_right) (keyword_role) (keyword_rollback) (keyword_row)
  (keyword_rows) (keyword_safe) (keyword_schema) (keyword_security) (keyword_select)
  (keyword_separator) (keyword_sequence) (keyword_sequencefile) (keyword_serial)
  (keyword_serializable) (keyword_session) (keyword_set) (keyword_setof) (keyword_show)
  (keyword_similar) (keyword_smalldatetime) (keyword_smallint) (keyword_smallmoney)
  (keyword_smallserial) (keyword_snapshot) (keyword_some) (keyword_sort) (keyword_spgist)
  (keyword_stable) (keyword_start) (keyword_statement) (keyword_statistics) (keyword_stats)
  (keyword_stdin) (keyword_storage) (keyword_stored) (keyword_strict) (keyword_string)
  (keyword_support) (keyword_table) (keyword_tables) (keyword_tablespace)
  (keyword_tblproperties) (keyword_temp) (keyword_temporary) (keyword_terminated) (keyword_text)
  (keyword_textfile) (keyword_then) (keyword_ties) (keyword_time) (keyword_timestamp)
  (keyword_timestamptz) (keyword_tinyint) (keyword_to) (keyword_transaction) (keyword_trigger)
  (keyword_true) (keyword_truncate) (keyword_type) (keyword_unbounded) (keyword_uncached)
  (keyword_uncommitted) (keyword_union) (keyword_unique) (keyword_unload) (keyword_unlogged)
  (keyword_unsafe) (keyword_unsigned) (keyword_until) (keyword_update) (keyword_use)
  (keyword_user) (keyword_using) (keyword_uuid) (keyword_vacuum) (keyword_valid) (keyword_value)
  (keyword_values) (keyword_varbinary) (keyword_varchar) (keyword_variadic) (keyword_varying)
  (keyword_verbose) (keyword_version) (keyword_view) (keyword_virtual) (keyword_volatile)
  (keyword_wait) (keyword_when) (keyword_where) (keyword_window) (keyword_with)
  (keyword_without) (keyword_write) (keyword_xml) (keyword_zerofill) (keyword_zone)
)kw");
    // Filled by position, so the order must follow the fields of GrammarInfo. The bare bool is
    // split_blocks, true here for Markdown, which lets its text be cut into separately parsed
    // pieces. The inline grammar lists no extension and is reached by name from the Markdown
    // injections.
    std::vector<GrammarInfo> all{
        {"markdown",
         tree_sitter_markdown(),
         kMarkdownHighlights,
         kMarkdownInjections,
         {"md"},
         true,
         "Markdown",
         {"md", "markdown"}},
        {"markdown_inline",
         tree_sitter_markdown_inline(),
         kMarkdownInlineHighlights,
         "",
         {},
         false,
         "Markdown Inline",
         {}},
        {"sql", tree_sitter_sql(), sql, "", {}, false, "SQL", {"sql"}},
    };
    for (auto& g : code_grammars()) all.push_back(std::move(g));
    return all;
  }();
  return all;
}

std::shared_ptr<GrammarRegistry> builtin_registry() {
  auto r = std::make_shared<GrammarRegistry>();
  for (const auto& g : builtin_grammars()) r->add(g);
  return r;
}

namespace {

// Where a piece of a split document may begin. A piece is parsed on its own, so it may begin
// only where no block opened before it can continue: at an ATX heading, or after a blank line
// at a line that starts in the first column. Fences and HTML blocks are still able to run
// across such a line; `ends_open` catches those from the parse.
bool atx_heading_at(std::string_view text, size_t p) {
  size_t n = 0;
  while (p + n < text.size() && text[p + n] == '#') ++n;
  // One to six marks followed by a blank or the line's end: `## a` passes, `#tag` and seven marks
  // do not.
  if (n < 1 || n > 6) return false;
  if (p + n == text.size()) return true;
  char c = text[p + n];
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

bool metadata_marker_at(std::string_view text, size_t p) {
  return text.compare(p, 3, "---") == 0 || text.compare(p, 3, "+++") == 0;
}

// The end of front matter at the start of the document (0 without any): no piece may begin
// inside it. Any later line that starts like the marker counts as its end, which errs on the
// safe side.
size_t metadata_end(std::string_view text) {
  // For `---`, `a: 1`, `---` on three lines the marker is found again at offset 9 and the result
  // is 13, the start of the fourth line. An opening marker with no second one gives 0, so the text
  // is split as usual.
  if (!metadata_marker_at(text, 0)) return 0;
  std::string_view marker = text.substr(0, 3);
  for (size_t nl = text.find('\n'); nl != std::string_view::npos; nl = text.find('\n', nl + 1))
    if (text.compare(nl + 1, 3, marker) == 0) {
      size_t eol = text.find('\n', nl + 1);
      return eol == std::string_view::npos ? text.size() : eol + 1;
    }
  return 0;
}

bool piece_boundary(std::string_view text, size_t p, size_t meta) {
  if (p == 0) return true;
  if (p < meta || p >= text.size() || text[p - 1] != '\n') return false;
  if (atx_heading_at(text, p)) return true;
  // An indented line may continue a list item above the blank line. A piece starting with a marker
  // would, parsed alone, be open to being read as front matter.
  if (is_space(text[p]) || text[p] == '\n' || metadata_marker_at(text, p)) return false;
  // p - 1 is the break that ends the previous line, so the search for that line's start begins at
  // p - 2. In `a`, an empty line, `b`, with p = 3, prev is 2, the loop has nothing to check and
  // the line counts as blank.
  size_t prev = p >= 2 ? text.rfind('\n', p - 2) : std::string_view::npos;
  prev = prev == std::string_view::npos ? 0 : prev + 1;
  for (size_t k = prev; k + 1 < p; ++k)
    if (!is_space(text[k])) return false;
  return true;
}

// The line starts in (from, to) where a piece may begin. Lines that look like they sit inside
// a fence are skipped: a hint that saves parsing pieces only to merge them again.
std::vector<size_t> piece_candidates(std::string_view text, size_t from, size_t to, size_t meta) {
  std::vector<size_t> out;
  char fence = 0;
  size_t fence_len = 0;
  for (size_t p = from; p < to;) {
    size_t eol = text.find('\n', p);
    if (eol == std::string_view::npos) eol = text.size();
    size_t q = p;
    while (q < eol && q - p < 4 && text[q] == ' ') ++q;
    if (q - p < 4 && q < eol && (text[q] == '`' || text[q] == '~')) {
      char c = text[q];
      size_t n = 0;
      while (q + n < eol && text[q + n] == c) ++n;
      std::string_view rest = text.substr(q + n, eol - q - n);
      if (n >= 3) {
        // A backtick fence cannot have a backtick in its info string, so a line holding three
        // backticks, a word and three more is inline code and opens nothing. To close, the run
        // must use the same character, be at least as long and have just blanks after it.
        if (!fence && (c == '~' || rest.find('`') == std::string_view::npos)) {
          fence = c;
          fence_len = n;
        } else if (fence == c && n >= fence_len &&
                   std::all_of(rest.begin(), rest.end(), is_space)) {
          fence = 0;
        }
      }
    }
    size_t next = eol + 1;
    // Tested after the line has updated the fence state, so the line after a closing fence can
    // qualify, while one after an opening fence cannot. from itself is not returned.
    if (next < to && !fence && piece_boundary(text, next, meta)) out.push_back(next);
    p = next;
  }
  return out;
}

TSPoint point_of(std::string_view text) {
  return point_after({0, 0}, text);
}

// text[a, b) parsed, reusing `old` when given. The Markdown block grammar leaves a last line
// without its line break unparsed (a heading there comes out as an error), so with
// `close_last_line` the end of the text is parsed as if its line were ended.
TSTree* parse_range_of(TSParser* parser, const TSTree* old, std::string_view text, size_t a,
                       size_t b, bool close_last_line) {
  if (close_last_line && b == text.size() && b > a && text[b - 1] != '\n') {
    std::string closed(text.substr(a, b - a));
    // The tree keeps no pointer to the text, so the copy may end with this call. Its nodes can end
    // one byte past the real text, which highlights trims.
    closed += '\n';
    return ts_parser_parse_string(parser, old, closed.data(), static_cast<uint32_t>(closed.size()));
  }
  return ts_parser_parse_string(parser, old, text.data() + a, static_cast<uint32_t>(b - a));
}

}  // namespace

SyntaxTree::SyntaxTree(std::shared_ptr<const GrammarRegistry> registry, std::string_view language)
    : registry_(std::move(registry)), parser_(ts_parser_new()) {
  // An unknown or unusable language leaves grammar_ null, and then parse, edit and highlights
  // return at once.
  grammar_ = registry_ ? registry_->find(language) : nullptr;
  if (grammar_ && !grammar_->info().language) grammar_ = nullptr;
  if (grammar_) ts_parser_set_language(parser_, grammar_->info().language);
}

SyntaxTree::~SyntaxTree() {
  clear();
  ts_parser_delete(parser_);
}

void SyntaxTree::clear() {
  // Copies of a Piece share one raw tree pointer, so a tree is deleted by hand, once, by the code
  // that drops its piece.
  for (auto& p : pieces_)
    if (p.tree) ts_tree_delete(p.tree);
  pieces_.clear();
}

std::vector<textbuf::Range> SyntaxTree::pieces() const {
  std::vector<textbuf::Range> out;
  for (const auto& p : pieces_) out.push_back({p.start, p.start + p.size});
  return out;
}

// A piece whose last line is still inside a fence or an HTML block: the block may go on past
// it, so the piece cannot end there.
bool SyntaxTree::ends_open(const Piece& p, std::string_view) const {
  if (!p.tree || p.size == 0) return false;
  auto end = static_cast<uint32_t>(p.size);
  TSNode n = ts_node_descendant_for_byte_range(ts_tree_root_node(p.tree), end - 1, end);
  for (; !ts_node_is_null(n); n = ts_node_parent(n)) {
    std::string_view type = ts_node_type(n);
    // An HTML block counts as open even when its tag is closed, so such a piece is merged with
    // what follows.
    if (type == "html_block") return true;
    if (type == "fenced_code_block") {
      // A closed fence has two delimiter children; with just the opening one, the text after the
      // piece may still be code.
      int delimiters = 0;
      for (uint32_t k = 0; k < ts_node_child_count(n); ++k)
        delimiters +=
            std::string_view(ts_node_type(ts_node_child(n, k))) == "fenced_code_block_delimiter";
      return delimiters < 2;
    }
  }
  return false;
}

bool SyntaxTree::ends_lines() const {
  // Compares parsers, not names, so the Markdown block grammar is recognised whatever it is
  // registered as. grammar_ must not be null.
  return grammar_->info().language == tree_sitter_markdown();
}

// Parses [from, to) of the new text and appends the pieces to out. next is the index of the first
// old piece after the region and delta the shift from old to new offsets. The region grows over
// old pieces until it ends at a valid boundary; the result is the index of the first old piece
// left untouched, so the caller replaces those before it.
size_t SyntaxTree::parse_pieces(std::string_view text, size_t from, size_t to, size_t next,
                                long delta, std::vector<Piece>& out) {
  const bool split = grammar_->info().split_blocks;
  const size_t meta = split ? metadata_end(text) : 0;
  auto parse_range = [&](size_t a, size_t b) {
    last_changed_bytes_ += b - a;
    return parse_range_of(parser_, nullptr, text, a, b, ends_lines());
  };
  if (from == to) {
    // An empty document still gets one empty piece; a region emptied inside a longer text gets
    // none.
    if (text.empty()) out.push_back({0, 0, parse_range(0, 0), nullptr});
    return next;
  }
  size_t s = from;
  for (;;) {
    std::vector<size_t> ends;
    if (split) ends = piece_candidates(text, s, to, meta);
    ends.push_back(to);
    for (size_t e : ends) {
      bool at_end = e == text.size();
      // The region no longer ends at a boundary: it takes in the next old piece.
      if (e == to && !at_end && !piece_boundary(text, to, meta)) break;
      Piece piece{s, e - s, parse_range(s, e), nullptr};
      if (!at_end && ends_open(piece, text)) {
        ts_tree_delete(piece.tree);
        // s stays put, so the next try runs from the same start to a later end.
        continue;
      }
      out.push_back(piece);
      s = e;
      if (e == to) return next;
    }
    // Reached just when the region stops short of the text's end, so an old piece does follow.
    // With start 100, size 40 and delta 5 the region now ends at 145. Pieces already accepted stay
    // in out, and parsing goes on from s.
    Piece& n = pieces_[next++];
    to = static_cast<size_t>(static_cast<long>(n.start) + delta) + n.size;
    ts_tree_delete(n.tree);
    n.tree = nullptr;
  }
}

void SyntaxTree::parse(std::string_view text) {
  if (!grammar_) return;
  clear();
  last_changed_bytes_ = 0;
  std::vector<Piece> out;
  parse_pieces(text, 0, text.size(), 0, 0, out);
  pieces_ = std::move(out);
}

// text is the document after the edit, while the offsets in pieces_ still describe it before; a
// start up to e.offset is the same in both. The edit is first tried inside a single piece with its
// old tree, and otherwise the touched pieces are cut anew.
void SyntaxTree::edit(const textbuf::Edit& e, textbuf::Point, std::string_view text) {
  if (!grammar_) return;
  if (pieces_.empty()) return parse(text);
  last_changed_bytes_ = 0;
  const long delta = static_cast<long>(e.new_text.size()) - static_cast<long>(e.old_text.size());
  const size_t old_end = e.offset + e.old_text.size();
  const bool split = grammar_->info().split_blocks;
  const size_t meta = split ? metadata_end(text) : 0;
  auto after = [](const Piece& p) { return p.start + p.size; };
  // The pieces the edit touches, with the one before when it starts right at a piece.
  auto first = std::upper_bound(pieces_.begin(), pieces_.end(), e.offset,
                                [](size_t off, const Piece& p) { return off < p.start; });
  size_t i = first == pieces_.begin() ? 0 : static_cast<size_t>(first - pieces_.begin()) - 1;
  // A change right at a start can join text to the piece before, so that one is included.
  if (i > 0 && pieces_[i].start == e.offset) --i;
  size_t j = i;
  while (j < pieces_.size() && pieces_[j].start <= old_end) ++j;
  // The edit may have undone the boundary the first piece began at (or closed front matter
  // above it, which makes every piece start before its end invalid).
  while (i > 0 && !piece_boundary(text, pieces_[i].start, meta)) --i;
  const size_t a = pieces_[i].start;
  // With pieces [0, 50) and [50, 90), inserting 3 bytes at 60 gives i = 1, j = 2, a = 50 and b =
  // 93, provided 50 is still a boundary.
  const size_t b = static_cast<size_t>(static_cast<long>(after(pieces_[j - 1])) + delta);

  if (j - i == 1 && (!split || piece_candidates(text, a, b, meta).empty()) &&
      (b == text.size() || piece_boundary(text, b, meta))) {
    // Within one piece: reparse it reusing its tree.
    Piece& p = pieces_[i];
    // Each tree counts from its own piece, so a is taken off: 3 bytes inserted at 60 in a piece
    // from 50 give 10, 10 and 13. The old end point comes from e.old_text, as text no longer holds
    // it.
    TSInputEdit in{};
    in.start_byte = static_cast<uint32_t>(e.offset - a);
    in.old_end_byte = static_cast<uint32_t>(old_end - a);
    in.new_end_byte = static_cast<uint32_t>(e.offset - a + e.new_text.size());
    in.start_point = point_of(text.substr(a, e.offset - a));
    in.old_end_point = point_after(in.start_point, e.old_text);
    in.new_end_point = point_after(in.start_point, e.new_text);
    // Must precede the reparse: it moves the old nodes to the new offsets, without which the
    // parser would reuse them in the wrong places.
    ts_tree_edit(p.tree, &in);
    // An edit that reaches the end of the text may have added or removed its last line break,
    // which the old tree was parsed without or with: that piece is parsed afresh.
    const bool close = ends_lines();
    const bool end_changed = close && b == text.size() && old_end >= a + p.size;
    TSTree* next = parse_range_of(parser_, end_changed ? nullptr : p.tree, text, a, b, close);
    uint32_t count = 0;
    // Needs both trees, hence the old one is deleted after it. The array is allocated by
    // tree-sitter and freed here.
    TSRange* changed = ts_tree_get_changed_ranges(p.tree, next, &count);
    last_changed_bytes_ = e.new_text.size();
    for (uint32_t k = 0; k < count; ++k)
      last_changed_bytes_ += changed[k].end_byte - changed[k].start_byte;
    free(changed);
    ts_tree_delete(p.tree);
    p.tree = next;
    p.size = b - a;
    p.spans.reset();
    // If the piece now ends in an open fence or HTML block while text follows, this result is not
    // final and control falls through to the general path. The later pieces are shifted just on
    // success, since parse_pieces expects their old starts.
    if (b == text.size() || !ends_open(p, text)) {
      for (size_t k = i + 1; k < pieces_.size(); ++k)
        pieces_[k].start = static_cast<size_t>(static_cast<long>(pieces_[k].start) + delta);
      return;
    }
  }

  for (size_t k = i; k < j; ++k) {
    ts_tree_delete(pieces_[k].tree);
    pieces_[k].tree = nullptr;
  }
  std::vector<Piece> fresh;
  // k is at least j: old pieces from j up to k were swallowed. Those from k on keep their trees
  // and spans, which count from the piece's start, so moving start is enough.
  size_t k = parse_pieces(text, a, b, j, delta, fresh);
  for (size_t m = k; m < pieces_.size(); ++m)
    pieces_[m].start = static_cast<size_t>(static_cast<long>(pieces_[m].start) + delta);
  pieces_.erase(pieces_.begin() + static_cast<long>(i), pieces_.begin() + static_cast<long>(k));
  pieces_.insert(pieces_.begin() + static_cast<long>(i), fresh.begin(), fresh.end());
}

std::string SyntaxTree::sexp() const {
  std::string out;
  for (const auto& p : pieces_) {
    if (!p.tree) continue;
    char* s = ts_node_string(ts_tree_root_node(p.tree));
    if (!out.empty()) out += '\n';
    out += s;
    free(s);
  }
  return out;
}

std::vector<Span> SyntaxTree::highlights(std::string_view text, textbuf::Range range) const {
  std::vector<Span> out;
  if (!grammar_ || pieces_.empty()) return out;
  // A cache of two generations: what the previous call used moves to injected_before_, and a hit
  // brings it back. Content that one whole call does not ask for is dropped at the start of the
  // next.
  injected_before_ = std::move(injected_);
  injected_.clear();
  auto it = std::upper_bound(pieces_.begin(), pieces_.end(), range.start,
                             [](size_t off, const Piece& p) { return off < p.start; });
  if (it != pieces_.begin()) --it;
  for (; it != pieces_.end() && it->start < range.end; ++it) {
    if (!it->tree || it->start + it->size <= range.start) continue;
    size_t s = it->start;
    std::string_view piece = text.substr(s, it->size);
    if (it->size <= kWholeInjection) {
      if (!it->spans) {
        // Spans are stored from the piece's own start, so they stay valid when edits elsewhere
        // shift it; edit resets them when the piece's text changes.
        auto spans = std::make_shared<std::vector<Span>>();
        highlight_tree(*grammar_, it->tree, piece, {0, piece.size()}, 0, *spans);
        it->spans = std::move(spans);
      }
      for (const Span& sp : *it->spans)
        if (sp.end + s > range.start && sp.start + s < range.end)
          out.push_back({sp.start + s, sp.end + s, sp.capture});
      continue;
    }
    // For a piece at 1000 of 20000 bytes and a range [5000, 6000), local is [4000, 5000).
    textbuf::Range local{std::max(range.start, s) - s, std::min(range.end, s + it->size) - s};
    size_t first = out.size();
    highlight_tree(*grammar_, it->tree, piece, local, 0, out);
    for (size_t k = first; k < out.size(); ++k) out[k].start += s, out[k].end += s;
  }
  // Exactly the spans that overlap the range, however the query cursor widened it.
  std::erase_if(out, [&](const Span& sp) {
    return sp.start == sp.end || sp.end <= range.start || sp.start >= range.end;
  });
  for (Span& sp : out) sp.end = std::min(sp.end, text.size());  // past an ended last line
  // Outer spans come before the ones nested at the same start: [0, 20) precedes [0, 5). The stable
  // sort keeps equal ranges in the order the queries gave them.
  std::stable_sort(out.begin(), out.end(), [](const Span& a, const Span& b) {
    return a.start != b.start ? a.start < b.start : a.end > b.end;
  });
  return out;
}

// Appends spans counted from the start of text, which has to be the text that tree covers; callers
// add their own offset. It calls itself for embedded languages, one level of depth each, and the
// spans of an embedded text follow those of its host in out.
void SyntaxTree::highlight_tree(const Grammar& g, const TSTree* tree, std::string_view text,
                                textbuf::Range range, int depth, std::vector<Span>& out) const {
  TSNode root = ts_tree_root_node(tree);
  TSQueryCursor* cursor = ts_query_cursor_new();
  auto start = static_cast<uint32_t>(range.start), end = static_cast<uint32_t>(range.end);
  if (const TSQuery* q = g.highlights()) {
    ts_query_cursor_set_byte_range(cursor, start, end);
    ts_query_cursor_exec(cursor, q, root);
    TSQueryMatch m;
    while (ts_query_cursor_next_match(cursor, &m)) {
      if (!predicates_hold(q, m, text, nullptr)) continue;
      for (uint16_t i = 0; i < m.capture_count; ++i) {
        uint32_t len = 0;
        const char* name = ts_query_capture_name_for_id(q, m.captures[i].index, &len);
        // A capture with a leading underscore can serve predicates but gives no span.
        if (len == 0 || name[0] == '_') continue;
        out.push_back({ts_node_start_byte(m.captures[i].node), ts_node_end_byte(m.captures[i].node),
                       std::string(name, len)});
      }
    }
  }
  // Injections: each content node parsed alone with the grammar its match names.
  const TSQuery* inj = g.injections();
  // Injections run at depths 0 to 3, so text at depth 4 is coloured but searched no further. A
  // fence of HTML in Markdown is depth 1 and a script inside it depth 2.
  if (inj && depth < 4 && registry_) {
    ts_query_cursor_set_byte_range(cursor, start, end);
    ts_query_cursor_exec(cursor, inj, root);
    TSQueryMatch m;
    while (ts_query_cursor_next_match(cursor, &m)) {
      std::map<std::string, std::string> settings;
      if (!predicates_hold(inj, m, text, &settings)) continue;
      std::optional<TSNode> content;
      std::string language = settings["injection.language"];
      for (uint16_t i = 0; i < m.capture_count; ++i) {
        uint32_t len = 0;
        const char* p = ts_query_capture_name_for_id(inj, m.captures[i].index, &len);
        std::string_view name(p, len);
        if (name == "injection.content") content = m.captures[i].node;
        if (name == "injection.language") language = node_text(text, m.captures[i].node);
      }
      if (!content) continue;
      auto sub = registry_->find(language);
      if (!sub || !sub->info().language) continue;  // an unknown tag stays literal text
      // Parsed on its own text: cost follows the content, not the document.
      uint32_t a = ts_node_start_byte(*content), b = ts_node_end_byte(*content);
      std::string_view sub_text = text.substr(a, b - a);
      // Small content is highlighted whole and kept; large content only over the range.
      const bool whole = sub_text.size() <= kWholeInjection;
      std::string key;
      if (whole) {
        // Position is left out of the key, so equal content in two places shares one entry; the
        // NUL keeps name and text apart.
        key = sub->info().name + '\0' + std::string(sub_text);
        auto hit = injected_.find(key);
        if (hit == injected_.end()) {
          if (auto old = injected_before_.extract(key))
            hit = injected_.insert(std::move(old)).position;
        }
        if (hit != injected_.end()) {
          for (Span sp : hit->second)
            out.push_back({sp.start + a, sp.end + a, std::move(sp.capture)});
          continue;
        }
      }
      // A parser of its own, as parser_ is set to the document's language and this may run several
      // levels deep.
      TSParser* p = ts_parser_new();
      ts_parser_set_language(p, sub->info().language);
      TSTree* t = ts_parser_parse_string(p, nullptr, sub_text.data(),
                                         static_cast<uint32_t>(sub_text.size()));
      if (t) {
        // Content at [100, 40000) with a range [20000, 21000) is queried over [19900, 20900).
        // Small content is widened to its full length, because a cached entry must serve later
        // ranges too.
        textbuf::Range sub_range{range.start > a ? range.start - a : 0,
                                 std::min<size_t>(range.end > a ? range.end - a : 0, b - a)};
        if (whole) sub_range = {0, sub_text.size()};
        std::vector<Span> spans;
        highlight_tree(*sub, t, sub_text, sub_range, depth + 1, spans);
        for (const Span& sp : spans) out.push_back({sp.start + a, sp.end + a, sp.capture});
        if (whole) injected_.emplace(std::move(key), std::move(spans));
        ts_tree_delete(t);
      }
      ts_parser_delete(p);
    }
  }
  ts_query_cursor_delete(cursor);
}

}  // namespace kit::syntax
