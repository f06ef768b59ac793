/*
 * Reads and writes batch requests as JSON, holding each step as one alternative of a variant
 * picked by its "op" word. Decoding a step takes two passes over the object: the first finds the
 * tag and marks where the known members' values start, the second goes back to those marks and
 * reads the ones the chosen step uses. A word's position in one table serves as the step's number
 * throughout, so the table, the variant and the switches must agree in order. Errors collect their
 * path as they travel outwards, innermost name first.
 */
#include "server/src/types/batch.hpp"

#include <array>

#include "server/src/types/codec.hpp"

namespace ulv_server::types {
namespace {

// In the order of BatchOperation::Variant: op() indexes this table with step.index(), and the
// decoder uses the position found here as its case number. "move" is 2 here, in variant_fields and
// in the decoder's last switch, so a new word must take the same place in all of them.
constexpr std::array<std::string_view, 7> kOps = {"create", "update", "move",   "todo",
                                                  "detach", "delete", "restore"};
constexpr std::string_view kOpsExpected =
    "one of `create`, `update`, `move`, `todo`, `detach`, `delete`, `restore`";

// Every member name that some variant has.
enum Field { kContent, kParentId, kPreviousSiblingId, kTodo, kId, kStatus, kFieldCount };
// Indexed by Field, so it must follow the enum's order.
constexpr std::array<std::string_view, kFieldCount> kFieldNames = {
    "content", "parent_id", "previous_sibling_id", "todo", "id", "status"};

// The fields of each variant, in declaration order; the rest of its members are ignored.
struct VariantFields {
  std::array<bool, kFieldCount> has{};
  std::array<bool, kFieldCount> required{};
};

// `has` selects the members that are read at all, `required` those that must also be present. A
// member outside `has` is passed over even if its value has the wrong type.
constexpr VariantFields variant_fields(std::size_t op) {
  VariantFields v{};
  switch (op) {
    case 0:  // create
      v.has[kContent] = v.has[kParentId] = v.has[kPreviousSiblingId] = v.has[kTodo] = true;
      v.required[kContent] = true;
      break;
    case 1:  // update
      v.has[kId] = v.has[kContent] = true;
      v.required[kId] = v.required[kContent] = true;
      break;
    case 2:  // move
      v.has[kId] = v.has[kParentId] = v.has[kPreviousSiblingId] = true;
      v.required[kId] = true;
      break;
    case 3:  // todo
      v.has[kId] = v.has[kStatus] = true;
      v.required[kId] = v.required[kStatus] = true;
      break;
    default:  // detach, delete, restore
      v.has[kId] = true;
      v.required[kId] = true;
      break;
  }
  return v;
}

// A known member met in the first pass, with the reader's position at the start of its value.
struct Member {
  Field field;
  base::JsonReader::Mark value;
};

// Leaves the member out when there is no value; the decoder then finds it absent and yields
// nullopt again. The key is not marked as first, so another member has to precede it.
void write_opt_member(base::JsonWriter& w, std::string_view key,
                      const std::optional<std::string>& v) {
  if (!v) return;
  w.key(key);
  w.string(*v);
}

}  // namespace

std::string_view BatchOperation::op() const {
  return kOps[step.index()];
}

// Throws base::JsonError on bad input. `out` is assigned only in the last switch, so a failed read
// leaves the old step in place.
void decode_json(base::JsonReader& r, BatchOperation& out) {
  if (r.peek() != base::JsonReader::Kind::Object)
    r.invalid_type("internally tagged enum BatchOperation");
  r.begin_object();
  // The tag may follow the fields it selects: note where each field's value starts, skip it,
  // and read the chosen variant's fields once the object is complete.
  std::optional<std::size_t> op;
  std::vector<Member> members;
  std::string_view key;
  while (r.next_key(key)) {
    if (key == "op") {
      if (op) r.duplicate_field("op");
      if (r.peek() != base::JsonReader::Kind::String) {
        // No field reader surrounds the tag, so its name is added to the error path here.
        try {
          r.invalid_type("variant identifier");
        } catch (base::JsonError& e) {
          e.push_field("op");
          throw;
        }
      }
      const std::string_view word = r.read_string_view();
      std::size_t i = 0;
      while (i < kOps.size() && kOps[i] != word) ++i;
      if (i == kOps.size()) {
        try {
          r.unknown_variant(word, kOpsExpected);
        } catch (base::JsonError& e) {
          e.push_field("op");
          throw;
        }
      }
      op = i;
      continue;
    }
    std::size_t f = 0;
    while (f < kFieldCount && kFieldNames[f] != key) ++f;
    // Repeated names are noted as well, since only the chosen step decides whether a repeat
    // matters.
    if (f < kFieldCount) members.push_back({static_cast<Field>(f), r.mark()});
    r.skip_value();
  }
  // Nothing can be said about the other members without a tag, so its absence is reported before
  // any fault in their values.
  if (!op) r.missing_field("op");
  // Kept because the second pass moves the reader backwards.
  const base::JsonReader::Mark end = r.mark();
  const VariantFields fields = variant_fields(*op);

  std::array<bool, kFieldCount> seen{};
  std::string content, id, status;
  std::optional<std::string> parent_id, previous_sibling_id;
  bool todo = false;
  // Members come in text order, so the first faulty one in the request is the one reported.
  for (const Member& m : members) {
    if (!fields.has[m.field]) continue;
    const std::string_view name = kFieldNames[m.field];
    r.reset(m.value);
    // Only members the step uses can be duplicates: a "detach" with one "id" and two "content"
    // members is accepted. The reader was moved to the repeated value first, so the error arises
    // at that position.
    if (seen[m.field]) r.duplicate_field(name);
    seen[m.field] = true;
    try {
      switch (m.field) {
        case kContent:
          content = r.read_string();
          break;
        case kParentId:
          parent_id = read_optional_text(r);
          break;
        case kPreviousSiblingId:
          previous_sibling_id = read_optional_text(r);
          break;
        case kTodo:
          todo = r.read_bool();
          break;
        case kId:
          id = r.read_string();
          break;
        case kStatus:
          status = r.read_string();
          break;
        // Not a real member; the first pass stores only indices below kFieldCount.
        case kFieldCount:
          break;
      }
    } catch (base::JsonError& e) {
      e.push_field(name);
      throw;
    }
  }
  // Back behind the object, both for the errors below and so that the caller goes on with the text
  // that follows this step.
  r.reset(end);
  // Checks in Field order, not text order: an "update" with neither member is reported as lacking
  // "content", not "id".
  for (std::size_t f = 0; f < kFieldCount; ++f) {
    if (fields.required[f] && !seen[f]) r.missing_field(kFieldNames[f]);
  }
  switch (*op) {
    case 0:
      out.step = BatchOperation::Create{std::move(content), std::move(parent_id),
                                        std::move(previous_sibling_id), todo};
      break;
    case 1:
      out.step = BatchOperation::Update{std::move(id), std::move(content)};
      break;
    case 2:
      out.step =
          BatchOperation::Move{std::move(id), std::move(parent_id), std::move(previous_sibling_id)};
      break;
    case 3:
      out.step = BatchOperation::Todo{std::move(id), std::move(status)};
      break;
    case 4:
      out.step = BatchOperation::Detach{std::move(id)};
      break;
    case 5:
      out.step = BatchOperation::Delete{std::move(id)};
      break;
    default:
      out.step = BatchOperation::Restore{std::move(id)};
      break;
  }
}

void decode_json(base::JsonReader& r, BatchRequest& out) {
  // Clears an earlier value first, since an absent "creator" assigns nothing.
  out = BatchRequest{};
  if (r.peek() != base::JsonReader::Kind::Object) r.invalid_type("struct BatchRequest");
  r.begin_object();
  bool seen_creator = false, seen_operations = false;
  std::string_view key;
  while (r.next_key(key)) {
    if (key == "creator") {
      if (seen_creator) r.duplicate_field("creator");
      seen_creator = true;
      try {
        out.creator = read_optional_text(r);
      } catch (base::JsonError& e) {
        e.push_field("creator");
        throw;
      }
    } else if (key == "operations") {
      if (seen_operations) r.duplicate_field("operations");
      seen_operations = true;
      try {
        // A bad "content" in the third step gathers "content" from the step's decoder, index 2
        // from read_list and "operations" from the handler below.
        out.operations = read_list<BatchOperation>(r, [&] {
          BatchOperation op;
          decode_json(r, op);
          return op;
        });
      } catch (base::JsonError& e) {
        e.push_field("operations");
        throw;
      }
    } else {
      r.skip_value();
    }
  }
  // An empty list passes; only a missing member is an error.
  if (!seen_operations) r.missing_field("operations");
}

void encode_json(base::JsonWriter& w, const BatchOperation& op) {
  w.begin_object();
  w.key("op", true);
  w.string(op.op());
  std::visit(
      [&](const auto& s) {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, BatchOperation::Create>) {
          w.key("content");
          w.string(s.content);
          write_opt_member(w, "parent_id", s.parent_id);
          write_opt_member(w, "previous_sibling_id", s.previous_sibling_id);
          if (s.todo) {
            w.key("todo");
            w.boolean(true);
          }
        } else if constexpr (std::is_same_v<T, BatchOperation::Update>) {
          w.key("id");
          w.string(s.id);
          w.key("content");
          w.string(s.content);
        } else if constexpr (std::is_same_v<T, BatchOperation::Move>) {
          w.key("id");
          w.string(s.id);
          write_opt_member(w, "parent_id", s.parent_id);
          write_opt_member(w, "previous_sibling_id", s.previous_sibling_id);
        } else if constexpr (std::is_same_v<T, BatchOperation::Todo>) {
          w.key("id");
          w.string(s.id);
          w.key("status");
          w.string(s.status);
        } else {
          // Detach, Delete and Restore share this branch. Any further step type with an `id` would
          // also land here, and its other fields would be dropped silently.
          w.key("id");
          w.string(s.id);
        }
      },
      op.step);
  w.end_object();
}

void encode_json(base::JsonWriter& w, const BatchRequest& request) {
  w.begin_object();
  bool first = true;
  if (request.creator) {
    w.key("creator", true);
    w.string(*request.creator);
    first = false;
  }
  // Without a creator this is the first member and must not get a leading comma.
  w.key("operations", first);
  w.begin_array();
  for (std::size_t i = 0; i < request.operations.size(); ++i) {
    if (i) w.comma();
    encode_json(w, request.operations[i]);
  }
  w.end_array();
  w.end_object();
}

}  // namespace ulv_server::types
