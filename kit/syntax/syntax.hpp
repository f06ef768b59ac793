#pragma once
// Syntax highlighting on tree-sitter: grammars by name, our own highlight and injection
// queries, a tree that reparses incrementally as the buffer changes, and highlight spans
// (byte range, capture name) for a range of the text. Injected languages (Markdown's inline
// syntax, code fences by their tag) are resolved through the registry when highlighting.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kit/syntax/theme.hpp"
#include "kit/text/buffer.hpp"

struct TSLanguage;
struct TSQuery;
struct TSTree;
struct TSParser;

namespace kit::syntax {

struct GrammarInfo {
  std::string name;  // "markdown", "sql"
  const TSLanguage* language = nullptr;
  std::string highlights;  // query sources
  std::string injections;
  std::vector<std::string> aliases;  // fence tags and display names, matched ignoring case
  // Markdown-like documents: parsed as independent pieces split at top-level block
  // boundaries, so an edit reparses only the piece around it.
  bool split_blocks = false;
  std::string display_name;             // "Python"; the name when empty
  std::vector<std::string> extensions;  // file extensions without the dot, lower case
};

// A grammar with its compiled queries. A query that does not compile is logged once and left
// out, so its text shows unhighlighted. The queries are compiled the first time any thread
// asks for them (compiling every language's costs a start-up far more than its first frame
// needs); `compile_queries` does it ahead of that.
class Grammar {
 public:
  explicit Grammar(GrammarInfo info);
  ~Grammar();
  Grammar(const Grammar&) = delete;
  Grammar& operator=(const Grammar&) = delete;
  const GrammarInfo& info() const { return info_; }
  const TSQuery* highlights() const;
  const TSQuery* injections() const;
  // The compile error of a query, if it had one ("highlights: ...").
  const std::vector<std::string>& errors() const;
  void compile_queries() const;

 private:
  GrammarInfo info_;
  mutable std::once_flag compiled_;
  mutable TSQuery* highlights_ = nullptr;
  mutable TSQuery* injections_ = nullptr;
  mutable std::vector<std::string> errors_;
};

class GrammarRegistry {
 public:
  void add(GrammarInfo info);
  // By name or alias, ignoring case; null when unknown.
  std::shared_ptr<const Grammar> find(std::string_view name) const;
  std::vector<std::string> names() const;
  // By file extension ("py", ".py") or a path ending in one, ignoring case; null when unknown.
  std::shared_ptr<const Grammar> for_extension(std::string_view path) const;
  // The colours highlights are painted with; any thread may read it while another sets it.
  void set_theme(std::shared_ptr<const SyntaxTheme> theme);
  std::shared_ptr<const SyntaxTheme> theme() const;

 private:
  std::map<std::string, std::shared_ptr<const Grammar>> by_name_, by_extension_;
  std::unique_ptr<std::mutex> theme_mutex_ = std::make_unique<std::mutex>();
  std::shared_ptr<const SyntaxTheme> theme_ = std::make_shared<SyntaxTheme>();
};

// The grammars built into the program: markdown, markdown_inline, sql and the languages of
// code fences (code_grammars.hpp).
const std::vector<GrammarInfo>& builtin_grammars();
// A registry holding the built-in grammars.
std::shared_ptr<GrammarRegistry> builtin_registry();

struct Span {
  size_t start = 0, end = 0;
  std::string capture;
  friend bool operator==(const Span&, const Span&) = default;
};

// Not for sharing between threads: `highlights` keeps caches.
class SyntaxTree {
 public:
  SyntaxTree(std::shared_ptr<const GrammarRegistry> registry, std::string_view language);
  ~SyntaxTree();
  SyntaxTree(const SyntaxTree&) = delete;
  SyntaxTree& operator=(const SyntaxTree&) = delete;

  bool has_grammar() const { return grammar_ != nullptr; }
  // Parses `text` from scratch.
  void parse(std::string_view text);
  // Applies one edit of the buffer (in the coordinates before it; `start` is the point of its
  // offset) and reparses `text`, the text after it, reusing the unchanged parts of the old
  // tree.
  void edit(const textbuf::Edit& e, textbuf::Point start, std::string_view text);
  // Bytes the last reparse had to look at again (for tests of incremental parsing).
  size_t last_changed_bytes() const { return last_changed_bytes_; }
  // The pieces the text is parsed in, as byte ranges (one for grammars that do not split).
  std::vector<textbuf::Range> pieces() const;
  // The highlight spans overlapping `range`, sorted by start; nested captures follow their
  // parents. Injected languages are highlighted inside their host.
  std::vector<Span> highlights(std::string_view text, textbuf::Range range) const;
  std::string sexp() const;

 private:
  struct Piece {
    size_t start = 0, size = 0;
    TSTree* tree = nullptr;
    // The spans of a small piece, relative to its start, until its tree changes.
    mutable std::shared_ptr<const std::vector<Span>> spans;
  };
  // Whether the grammar needs its last line ended to parse it (the Markdown block grammar).
  bool ends_lines() const;
  void highlight_tree(const Grammar& g, const TSTree* tree, std::string_view text,
                      textbuf::Range range, int depth, std::vector<Span>& out) const;
  // Parses text[from, to) into pieces appended to `out`, growing `to` over the old pieces from
  // `next` on while the last piece does not end at a block boundary. Returns the index of the
  // first old piece not absorbed.
  size_t parse_pieces(std::string_view text, size_t from, size_t to, size_t next, long delta,
                      std::vector<Piece>& out);
  bool ends_open(const Piece& p, std::string_view text) const;
  void clear();

  std::shared_ptr<const GrammarRegistry> registry_;
  std::shared_ptr<const Grammar> grammar_;
  TSParser* parser_ = nullptr;
  std::vector<Piece> pieces_;  // sorted, covering the text without gaps
  // Spans of injected content by language and text, so that a keystroke parses again only
  // the injections it changed. Entries unused over a whole `highlights` call are dropped.
  mutable std::unordered_map<std::string, std::vector<Span>> injected_, injected_before_;
  size_t last_changed_bytes_ = 0;
};

}  // namespace kit::syntax
