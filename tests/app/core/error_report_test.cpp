/*
 * Checks the one-line error report: a title, then the parts of an error and of its causes, joined
 * by " || ". The tests build errors with known contents, split the report at that separator and
 * compare the parts by position. Two limits are pinned: six errors from the cause chain, and 2000
 * characters for the JSON part.
 */
#include <gtest/gtest.h>

#include "app/core/trace.hpp"
#include "base/text.hpp"

namespace pv::app {
namespace {

// Keeps empty pieces and returns at least one part, the whole text when the separator does not
// occur. The separator must not be empty, or the position would stop advancing and the loop would
// not end.
std::vector<std::string> split(const std::string& s, const std::string& sep) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  for (auto next = s.find(sep); next != std::string::npos; next = s.find(sep, pos)) {
    out.push_back(s.substr(pos, next - pos));
    pos = next + sep.size();
  }
  out.push_back(s.substr(pos));
  return out;
}

TEST(ErrorReport, CauseChainIsCutAtSixErrors) {
  Error chain("level 9", "Level");
  // Builds the chain from the inside out: level 9 is the root cause and level 0 ends up outermost.
  // The six errors kept are therefore levels 0 to 5.
  for (int i = 8; i >= 0; --i) {
    Error outer("level " + std::to_string(i), "Level");
    outer.withCause(chain);
    chain = outer;
  }
  const auto report = errorReport("deploy failed", chain);
  const auto parts = split(report, " || ");
  EXPECT_EQ(parts.front(), "deploy failed");
  int entries = 0;
  for (const auto& p : parts) entries += p.rfind("[Level] level ", 0) == 0;
  EXPECT_EQ(entries, 6);
  EXPECT_NE(report.find("[Level] level 5"), std::string::npos);
  EXPECT_EQ(report.find("[Level] level 6"), std::string::npos);
}

TEST(ErrorReport, ListsTheExtrasInOrderAndCutsTheJson) {
  Error e("execution reverted");
  e.details = "GS026";
  e.logs = {"a", "b"};
  e.url = "https://rpc.example";
  e.bodyJson = R"({"method":"eth_call"})";
  e.metaMessages = {"m1", "m2"};
  e.withCause(std::runtime_error(std::string(5000, 'x')));
  const auto parts = split(errorReport("approve failed (evm)", e), " || ");
  ASSERT_GE(parts.size(), 9u);
  EXPECT_EQ(parts[1], "[?] execution reverted");
  EXPECT_EQ(parts[2], "details: GS026");
  EXPECT_EQ(parts[3], "logs: a / b");
  EXPECT_EQ(parts[4], "url: https://rpc.example");
  EXPECT_EQ(parts[5], R"(body: {"method":"eth_call"})");
  EXPECT_EQ(parts[6], "m1 | m2");
  EXPECT_EQ(parts[7].rfind(R"({"body":{"method":"eth_call"})", 0), 0u) << parts[7];
  EXPECT_EQ(parts[7].size(), 2000u);
  // The 2000-character cut applies to the JSON alone; the cause's message of 5000 characters comes
  // through whole.
  EXPECT_EQ(parts[8], "[?] " + std::string(5000, 'x'));
}

// The cut counts characters: a support reader gets whole characters, and the log line stays
// valid UTF-8 whatever language the node answered in.
TEST(ErrorReport, CutsTheJsonAtCharactersNotBytes) {
  const std::string prefix = R"({"message":")";
  for (const std::string ch : {"é", "中", "😀"}) {
    std::string message;
    for (int i = 0; i < 3000; ++i) message += ch;
    const auto parts = split(errorReport("t", Error(message)), " || ");
    ASSERT_EQ(parts.size(), 3u);
    std::string expected = prefix;
    // The prefix is 12 ASCII characters, so 1988 copies of the character fit. For a four-byte
    // character that makes 12 + 7952 = 7964 bytes.
    for (std::size_t i = prefix.size(); i < 2000; ++i) expected += ch;
    EXPECT_TRUE(isValidUtf8(parts[2])) << ch;
    // Compares inside EXPECT_TRUE, so a failure prints the size instead of thousands of
    // characters.
    EXPECT_TRUE(parts[2] == expected) << ch << ": " << parts[2].size() << " bytes";
  }
  const std::string shortText = "节点超时";
  EXPECT_EQ(split(errorReport("t", Error(shortText)), " || ").at(2), prefix + shortText + "\"}");
}

}  // namespace
}  // namespace pv::app
