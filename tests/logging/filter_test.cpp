/*
 * Checks how LogFilter turns a comma-separated list of directives into a level for each log
 * target. parse reads the text and may refuse it, level_for gives the threshold for one target,
 * and from_environment falls back to a default when the text is absent or unusable. The inputs sit
 * in tables, and SCOPED_TRACE names the one that failed.
 */
#include <gtest/gtest.h>

#include "src/logging/filter.hpp"

namespace ulvane::logging {
namespace {

using spdlog::level::level_enum;
namespace lvl = spdlog::level;

TEST(LogFilter, MostSpecificPrefixDecides) {
  struct Case {
    const char* directives;
    const char* target;
    level_enum expected;
  };
  // The longest matching prefix wins, whatever the order: for ulvane::app::state both ulvane=warn
  // and ulvane::app=trace match, and trace is chosen. A bare level covers all targets, a bare
  // target means trace, and a target nothing matches is off.
  const Case cases[] = {
      {"ulvane=info", "ulvane::app::state", lvl::info},
      {"ulvane=info", "ulvane", lvl::info},
      {"ulvane=info", "ulv_server::handlers", lvl::off},
      {"ulvane=info", "", lvl::off},
      // A prefix of the text, not of the module path.
      {"ulvane::app=debug", "ulvane::application", lvl::debug},
      {"ulvane=warn,ulvane::app=trace", "ulvane::app::state", lvl::trace},
      {"ulvane::app=trace,ulvane=warn", "ulvane::app::state", lvl::trace},
      {"ulvane::app=trace,ulvane=warn", "ulvane::config", lvl::warn},
      {"debug", "anything::at::all", lvl::debug},
      {"debug,ulv_server=off", "ulv_server::http", lvl::off},
      {"debug,ulv_server=off", "ulvane", lvl::debug},
      {"ulv_server", "ulv_server::queries", lvl::trace},
      {" ulvane = error , ", "ulvane::x", lvl::err},
      {"ulvane=INFO", "ulvane", lvl::info},
      {"", "ulvane", lvl::off},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.directives) + " / " + c.target);
    auto filter = LogFilter::parse(c.directives);
    ASSERT_TRUE(filter.has_value());
    EXPECT_EQ(filter->level_for(c.target), c.expected);
  }
}

TEST(LogFilter, UnreadableDirectivesFallBackToTheDefault) {
  for (const char* bad : {"ulvane=loud", "=info", "ulvane[span]=debug", "a b=info", "ulvane==", "",
                          " ", ",", " , "}) {
    SCOPED_TRACE(bad);
    auto parsed = LogFilter::parse(bad);
    // parse may either refuse such a text or return a filter that lets nothing through;
    // from_environment must treat both as unreadable.
    EXPECT_TRUE(!parsed || parsed->most_verbose() == lvl::off);
    auto filter = LogFilter::from_environment(bad);
    EXPECT_TRUE(filter.enabled("ulvane::x", lvl::info));
    EXPECT_FALSE(filter.enabled("ulvane::x", lvl::debug));
    // The default names only ulvane, so even errors from other targets are dropped.
    EXPECT_FALSE(filter.enabled("ulv_server::x", lvl::err));
  }
  // A null pointer is what getenv returns for a variable that is not set.
  auto unset = LogFilter::from_environment(nullptr);
  EXPECT_TRUE(unset.enabled("ulvane::app::state", lvl::info));
  EXPECT_FALSE(unset.enabled("ulvane::app::state", lvl::debug));
  EXPECT_FALSE(unset.enabled("url_protocol", lvl::err));

  auto chosen = LogFilter::from_environment("ulv_server=debug");
  EXPECT_TRUE(chosen.enabled("ulv_server::http", lvl::debug));
  EXPECT_FALSE(chosen.enabled("ulvane::app", lvl::err)) << "no default directive is added";
}

}  // namespace
}  // namespace ulvane::logging
