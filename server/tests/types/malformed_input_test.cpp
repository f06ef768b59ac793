// Hostile bodies against every decoder: each must answer with an error (or a value), never
// crash, hang or read out of bounds. Run under the sanitizers.

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server/src/types/batch.hpp"
#include "server/src/types/cell.hpp"
#include "server/src/types/codec.hpp"
#include "server/src/types/properties.hpp"
#include "server/src/types/query_params.hpp"
#include "server/src/types/requests.hpp"

namespace ulv_server::types {
namespace {

// Must stay above kCell: both are built at run time in order of definition, and kCell copies this
// text into itself.
const std::string kId = "0f8fad5b-d9cb-469f-a165-70867728950e";
// Fills the nested parts of a record and mixes present with null optionals, so that cutting or
// mutating it reaches the task, custom, UUID and timestamp values as well.
const std::string kCell =
    R"({"id":")" + kId +
    R"(","type":{"Content":"Text"},"content":"héllo","tags":["a"],)"
    R"("properties":{"task":{"status":"todo","priority":"low","due_date":"d"},)"
    R"("marked":true,"depends_on":[")" +
    kId +
    R"("],"custom":{"k":[1,{"x":null}]}},)"
    R"("ref_id":null,"parent_id":")" +
    kId +
    R"(","previous_sibling_id":null,)"
    R"("creator":"me","created_at":"2024-05-01 10:00:00+08","updated_at":null})";

// One decoder under test: its name and a function from body text to "decoded or not".
struct Decoder {
  const char* name;
  std::string sample;  // a body it accepts
  // A plain function pointer: template instances fit, and so do lambdas as long as they capture
  // nothing.
  bool (*run)(std::string_view body);
};

template <typename T>
bool run_text(std::string_view body) {
  return from_json_text<T>(body).ok();
}

// Takes the path of a request body, with a content type, where run_text reads bare JSON text.
template <typename T>
bool run_body(std::string_view body) {
  return decode_body<T>("application/json", body).ok();
}

// The tests that loop over this list pick up a new row without further change. A sample must be
// accepted by its decoder and should be an object or array: a prefix of a number such as 12 is
// itself a number, which would break the truncation test.
std::vector<Decoder> decoders() {
  return {
      {"CellRecord", kCell, run_text<CellRecord>},
      {"CellRecord list", "[" + kCell + "," + kCell + "]", run_text<std::vector<CellRecord>>},
      {"CellType", R"({"Content":"Image"})", run_text<CellType>},
      {"Properties", R"({"task":{"status":"done"},"custom":{"a":{"b":[true]}}})",
       run_text<Properties>},
      {"TaskData", R"({"status":{"todo":null},"priority":"high","due_date":null})",
       run_text<TaskData>},
      {"properties column", R"( {"marked":false} )",
       [](std::string_view b) { return Properties::from_db_json(b).ok(); }},
      {"JSON value", R"({"a":[1,2,{"b":"c"}]})",
       [](std::string_view b) { return base::parse_json(b).ok(); }},
      {"BatchRequest",
       R"({"creator":"c","operations":[{"op":"create","content":"x","todo":true},{"id":"$0","op":"move","parent_id":"p"},{"op":"todo","id":"$0","status":"done"}]})",
       run_body<BatchRequest>},
      {"CreateCellRequest", R"({"content":"c","parent_id":")" + kId + R"(","creator":null})",
       run_body<CreateCellRequest>},
      {"CreateFolderRequest", R"({"name":"n","parent_id":")" + kId + "\"}",
       run_body<CreateFolderRequest>},
      {"RenamePageRequest", R"({"title":"t"})", run_body<RenamePageRequest>},
      {"ExecuteQueryRequest", R"({"sql":"select 1"})", run_body<ExecuteQueryRequest>},
      {"MoveCellRequest", R"({"parent_id":")" + kId + R"(","previous_sibling_id":null})",
       run_body<MoveCellRequest>},
      {"AppDataRequest", R"({"value":{"root_paths":[["a","b"]]}})", run_body<AppDataRequest>},
      {"SaveCellsRequest", R"({"cells":[)" + kCell + "]}", run_body<SaveCellsRequest>},
      {"UpdateCellRequest", R"({"content":"c"})", run_body<UpdateCellRequest>},
      {"CreatePageRequest", R"({"title":"t","folder_id":")" + kId + "\"}",
       run_body<CreatePageRequest>},
      {"MovePageRequest", R"({"folder_id":")" + kId + "\"}", run_body<MovePageRequest>},
      {"AddPageRootRequest", R"({"root_cell_id":")" + kId + "\"}", run_body<AddPageRootRequest>},
      {"UpdateCellPropertiesRequest", R"({"tags":["x"],"properties":{"marked":true}})",
       run_body<UpdateCellPropertiesRequest>},
  };
}

TEST(MalformedInput, SamplesDecode) {
  for (const auto& d : decoders()) EXPECT_TRUE(d.run(d.sample)) << d.name;
}

TEST(MalformedInput, EveryTruncationFails) {
  for (const auto& d : decoders()) {
    for (std::size_t len = 0; len < d.sample.size(); ++len) {
      const std::string cut = d.sample.substr(0, len);
      // For blank or empty text find_last_not_of gives npos, and npos + 1 wraps to 0, so the
      // result is empty.
      auto trimmed = [](std::string_view t) { return t.substr(0, t.find_last_not_of(' ') + 1); };
      // Needed for the properties column sample, whose trailing space can go without harm to the
      // body.
      if (trimmed(cut) == trimmed(d.sample)) continue;  // only trailing padding was cut
      EXPECT_FALSE(d.run(cut)) << d.name << " accepted: " << cut;
    }
  }
}

TEST(MalformedInput, DeepNestingFailsWithoutExhaustingTheStack) {
  std::vector<std::string> deep;
  // Each depth is tried unclosed and balanced. The balanced forms are valid JSON, so for
  // parse_json only a nesting limit can refuse them, and 128 levels must already be too many.
  for (int levels : {128, 129, 1000, 100000}) {
    deep.push_back(std::string(static_cast<std::size_t>(levels), '['));
    deep.push_back(std::string(static_cast<std::size_t>(levels), '[') +
                   std::string(static_cast<std::size_t>(levels), ']'));
    std::string objects;
    for (int i = 0; i < levels; ++i) objects += R"({"value":)";
    deep.push_back(objects + "1" + std::string(static_cast<std::size_t>(levels), '}'));
  }
  for (const auto& d : decoders()) {
    for (const auto& body : deep) {
      EXPECT_FALSE(d.run(body)) << d.name << " accepted " << body.size() << " bytes of nesting";
      // Nested inside a member that takes any JSON too.
      EXPECT_FALSE(d.run(R"({"value":)" + body + "}")) << d.name;
      // A record skips the value of an unknown member, and the skipping must refuse the depth too:
      // Properties needs no member at all, so nothing else would make an object with just a deep
      // "value" fail there.
      EXPECT_FALSE(d.run(R"({"custom":)" + body + "}")) << d.name;
      EXPECT_FALSE(d.run(R"({"operations":)" + body + "}")) << d.name;
    }
  }
}

TEST(MalformedInput, WronglyTypedValuesAreRefusedOrIgnored) {
  const char* scalars[] = {"null", "true", "0", "-1.5e3", "\"s\"", "[]", "{}", "[[]]", "[{}]"};
  for (const auto& d : decoders()) {
    // Whole-body replacements: only some shapes can be right; none may crash.
    for (const char* s : scalars) (void)d.run(s);
    // Replace each string value of the sample by each wrong type; at most the ones the record
    // takes as "any JSON" or ignores may decode.
    std::size_t pos = 0;
    // Finds string values of members only; strings in arrays have no colon before them. In
    // {"sql":"select 1"} start is 7, the opening quote, and end is 17, one past the closing quote,
    // so null gives {"sql":null}. The samples must hold no escaped quotes, since the search stops
    // at the first quote.
    while ((pos = d.sample.find(":\"", pos)) != std::string::npos) {
      const std::size_t start = pos + 1;
      const std::size_t end = d.sample.find('"', start + 1) + 1;
      for (const char* s : scalars) {
        std::string body = d.sample.substr(0, start) + s + d.sample.substr(end);
        (void)d.run(body);
      }
      // end is an offset into the untouched sample, so the scan moves on whatever the length of
      // the replacement.
      pos = end;
    }
  }
  // Spot checks that must fail.
  EXPECT_FALSE(run_body<RenamePageRequest>(R"({"title":["t"]})"));
  EXPECT_FALSE(run_body<SaveCellsRequest>(R"({"cells":{}})"));
  EXPECT_FALSE(
      run_text<CellRecord>(R"({"id":[],"type":"Ref","content":"","tags":[],"properties":{}})"));
  EXPECT_FALSE(run_body<BatchRequest>(R"({"operations":{"op":"create"}})"));
}

TEST(MalformedInput, VeryLargeInputsStayBounded) {
  const std::string huge_string(3'000'000, 'x');
  const std::string long_number(1'000'000, '9');
  std::string many_elements = "[";
  for (int i = 0; i < 200000; ++i) many_elements += "1,";
  many_elements += "1]";
  std::string many_keys = "{";
  for (int i = 0; i < 100000; ++i) many_keys += "\"k" + std::to_string(i) + "\":0,";
  many_keys += "\"k0\":0}";  // a duplicate at the very end
  std::string many_cells = R"({"cells":[)";
  for (int i = 0; i < 2000; ++i) many_cells += kCell + ",";
  many_cells += "0]}";  // last element is wrongly typed

  for (const auto& d : decoders()) {
    (void)d.run(R"({"content":")" + huge_string + "\"}");
    // A million nines or a huge exponent does not fit a number, so even the decoder that takes any
    // JSON value must refuse it.
    EXPECT_FALSE(d.run(long_number)) << d.name;
    EXPECT_FALSE(d.run("1e999999999999")) << d.name;
    (void)d.run(R"({"value":)" + long_number + "}");
    (void)d.run(many_elements);
    // Records skip members they do not know, so these may decode; they must not crash.
    (void)d.run(many_keys);
    (void)d.run(R"({"value":)" + many_keys + "}");
    (void)d.run(many_cells);
  }
  // Unlike a record that skips unknown members, parse_json must notice k0 coming back after 100000
  // keys, also when the object sits inside the value of an AppDataRequest.
  EXPECT_FALSE(base::parse_json(many_keys).ok());
  EXPECT_FALSE(run_body<AppDataRequest>(R"({"value":)" + many_keys + "}"));
  EXPECT_FALSE(run_body<SaveCellsRequest>(many_cells));
  // The body is well-formed and the title has the right type, so only its length can get it
  // refused.
  EXPECT_FALSE(run_body<RenamePageRequest>(R"({"title":")" + huge_string + "\"}"));  // 413
}

TEST(MalformedInput, RandomMutationsNeverCrash) {
  // The fixed seed makes each run produce the same bodies, so a crash can be repeated.
  std::mt19937 rng(12345);
  // Split into pieces because a hex escape swallows the hex digits after it: "\x00abc" would be
  // one escape. The array has a zero byte inside, so its length has to come from sizeof, less one
  // for the terminator.
  const char alphabet[] =
      "{}[]\":,\\ 0123456789-+.eEtrufalsn\x80\xc3\xff"
      "\x00"
      "abcz$";
  for (const auto& d : decoders()) {
    for (int round = 0; round < 400; ++round) {
      std::string body = d.sample;
      const int edits = 1 + static_cast<int>(rng() % 4);
      // Erasing can empty the body, and rng() % 0 would be undefined.
      for (int e = 0; e < edits && !body.empty(); ++e) {
        const std::size_t at = rng() % body.size();
        const char c = alphabet[rng() % (sizeof alphabet - 1)];
        switch (rng() % 3) {
          case 0:
            body[at] = c;
            break;
          case 1:
            body.insert(body.begin() + static_cast<std::ptrdiff_t>(at), c);
            break;
          default:
            // erase stops at the end of the string, so asking for up to 8 bytes near the end is
            // fine.
            body.erase(at, 1 + rng() % 8);
            break;
        }
      }
      (void)d.run(body);
    }
  }
}

TEST(MalformedInput, QueryStringsNeverCrash) {
  std::mt19937 rng(7);
  const char alphabet[] =
      "q=&%+?#limit0123456789abcdefABCDEF\xff\xc3"
      " breadcrumbformatjsontext";
  for (int round = 0; round < 3000; ++round) {
    // The path and question mark stay intact; only the query is random, from 0 to 39 characters
    // long.
    std::string target = "/api?";
    const int len = static_cast<int>(rng() % 40);
    for (int i = 0; i < len; ++i) target += alphabet[rng() % (sizeof alphabet - 1)];
    (void)parse_search_query(target);
    (void)parse_list_cells_query(target);
    (void)parse_recent_query(target);
    (void)parse_format_query(target);
  }
  std::string long_target = "/api?q=" + std::string(1'000'000, '%');
  // None of the percent signs starts a valid escape, yet the query is accepted: a broken escape is
  // no error here.
  EXPECT_TRUE(parse_search_query(long_target).ok());
}

}  // namespace
}  // namespace ulv_server::types
