/*
 * Puts a new cell of type embed or ref into the place another cell holds among its siblings, and
 * detaches that cell from its parent. Both public functions call convert, which differs between
 * them only by the Conversion constant it receives. It reads the neighbours first, since the
 * insert and both link updates depend on them, and does all of this inside one savepoint.
 */
#include "server/src/queries/cells_convert.hpp"

#include "server/src/db/transaction.hpp"
#include "server/src/queries/cells_read.hpp"
#include "server/src/queries/cells_write.hpp"
#include "server/src/queries/common.hpp"
#include "server/src/queries/log.hpp"

namespace ulv_server::queries {
namespace {

// The type word is stored in the new row and also selects how the target is found. first_line
// takes one placeholder, last_line three: converted cell, new cell, parent. They are formatted
// through fmt::runtime, so a wrong placeholder is not caught at compile time.
struct Conversion {
  const char* type_word;
  const char* root_message;
  const char* first_line;
  const char* last_line;
};

constexpr Conversion kEmbed{"embed", "Cannot convert root cell to embed",
                            "🔄 Converting cell {} to embed reference",
                            "✅ Converted cell {} to embed reference {} at parent {}"};
constexpr Conversion kReference{"ref", "Cannot convert root cell to reference",
                                "🔄 Converting cell {} to reference",
                                "✅ Converted cell {} to reference {} at parent {}"};

Result<ConvertResult> convert(db::Connection& conn, const Uuid& id, const Conversion& kind) {
  auto log = logger(kQueriesTarget);
  log->info(fmt::runtime(kind.first_line), id_text(id));

  return db::in_write_savepoint(
      conn, "convert_cell", [&](db::Connection& c) -> Result<ConvertResult> {
        auto found = read_neighbours(c, id);
        ULV_TRY(found);
        if (!*found) return db::no_rows_error();
        const auto [parent, previous, next] = **found;
        // A cell without a parent has no place among siblings to hand over, so it is refused
        // before anything is written.
        if (!parent) return fail(ErrorKind::invalid, "{}", kind.root_message);

        std::string now = now_text();
        Uuid target = id;
        // A reference points at the converted cell itself, while an embed points at whatever
        // resolve_embed_target_checked returns for it. The string_view makes this compare
        // characters, not pointers.
        if (std::string_view(kind.type_word) == "embed") {
          auto resolved = resolve_embed_target_checked(c, id);
          ULV_TRY(resolved);
          target = *resolved;
        }
        Uuid new_id = Uuid::generate_v4();

        ULV_TRY(
            c.execute("INSERT INTO cells (id, type, content, tags, properties, ref_id, parent_id, "
                      "previous_sibling_id, created_at, updated_at) VALUES (?1, ?2, '', '[]', "
                      "'{}', ?3, ?4, ?5, "
                      "?6, ?7)",
                      id_text(new_id), kind.type_word, id_text(target), id_text(*parent),
                      id_text(previous), now, now));
        // For siblings A, B, C with B converted to N, the insert gave N the previous sibling A;
        // this makes C follow N. Otherwise C would still name B, which leaves the chain in the
        // next statement.
        if (next) ULV_TRY(set_previous_sibling(c, id_text(new_id), id_text(*next)));
        ULV_TRY(c.execute(
            "UPDATE cells SET parent_id = NULL, previous_sibling_id = NULL WHERE id = ?1 AND "
            "deleted_at IS NULL",
            id_text(id)));

        std::vector<Uuid> affected{id, *parent, new_id};
        if (previous) affected.push_back(*previous);
        if (next) affected.push_back(*next);
        log->info(fmt::runtime(kind.last_line), id_text(id), id_text(new_id), id_text(*parent));
        return ConvertResult{new_id, std::move(affected)};
      });
}

}  // namespace

Result<ConvertResult> convert_to_embed(db::Connection& conn, const Uuid& id) {
  return convert(conn, id, kEmbed);
}

Result<ConvertResult> convert_to_reference(db::Connection& conn, const Uuid& id) {
  return convert(conn, id, kReference);
}

}  // namespace ulv_server::queries
