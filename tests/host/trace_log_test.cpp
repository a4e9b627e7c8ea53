/*
 * Checks where trace lines go and what happens when they cannot be written. The fixture points
 * XDG_STATE_HOME into a temporary folder, so trace() and traceLogPath() resolve to the same
 * private place, and the tests read the file back from there. Tests that need another location
 * override the variable for their own scope.
 */
#include "host/log/trace_log.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include "tests/support/test_env.hpp"

namespace pv::host {
namespace {

std::vector<std::string> readLines(const std::filesystem::path& p) {
  std::vector<std::string> out;
  std::ifstream in(p);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Uses lstat, so a symbolic link would report its own mode and not its target's. A missing file
// leaves the zeroed struct and yields 0, which matches no expected mode.
unsigned modeOf(const std::filesystem::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 0777;
}

class TraceLogTest : public ::testing::Test {
 protected:
  test::TempDir home;
  test::ScopedEnv stateHome{"XDG_STATE_HOME", (home.path() / "state").string()};
};

TEST_F(TraceLogTest, FirstLineCreatesPrivateFolderAndFile) {
  trace("usb open");
  const auto log = traceLogPath();
  EXPECT_EQ(log, home.path() / "state" / "local.pellam.vault" / "ledger.log");
  EXPECT_EQ(modeOf(log.parent_path()), 0700u);
  EXPECT_EQ(modeOf(home.path() / "state"), 0700u);
  EXPECT_EQ(modeOf(log), 0600u);
  const auto lines = readLines(log);
  ASSERT_EQ(lines.size(), 1u);
  // A line looks like "[123 pid:45] usb open": digits, the writing process's id, then the message.
  EXPECT_TRUE(std::regex_match(lines[0], std::regex("\\[[0-9]+ pid:" + std::to_string(::getpid()) + "\\] usb open")))
      << lines[0];
}

TEST_F(TraceLogTest, AppendsToAnExistingFileAndKeepsMessagesUnescaped) {
  std::filesystem::create_directories(traceLogPath().parent_path());
  std::ofstream(traceLogPath()) << "old line\n";
  trace("two\nlines");
  const auto lines = readLines(traceLogPath());
  // The newline inside the message splits it in two, and only the first half carries the prefix;
  // with the old line that makes three.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "old line");
  EXPECT_NE(lines[1].find("] two"), std::string::npos);
  EXPECT_EQ(lines[2], "lines");
}

TEST_F(TraceLogTest, SymbolicLinkAtTheLogPathIsNeverFollowed) {
  std::filesystem::create_directories(traceLogPath().parent_path());
  const auto victim = home.path() / "victim.txt";
  std::ofstream(victim) << "precious\n";
  std::filesystem::create_symlink(victim, traceLogPath());
  trace("must not land");  // and must not throw
  EXPECT_EQ(readLines(victim), std::vector<std::string>{"precious"});
}

TEST_F(TraceLogTest, UnwritableFolderLosesTheLineQuietly) {
  // Folders cannot be created under /proc, so opening the log must fail, even for root.
  test::ScopedEnv nowhere{"XDG_STATE_HOME", "/proc/pv-no-such-place"};
  EXPECT_NO_THROW(trace("lost"));
}

TEST_F(TraceLogTest, FallsBackToHomeThenTemp) {
  test::ScopedEnv noState{"XDG_STATE_HOME", std::nullopt};
  {
    test::ScopedEnv h{"HOME", home.path().string()};
    EXPECT_EQ(traceLogPath(), home.path() / ".local/state/local.pellam.vault/ledger.log");
  }
  test::ScopedEnv noHome{"HOME", std::nullopt};
  // Four steps up drop the file name and three folders, so this checks only the depth below the
  // temporary folder.
  EXPECT_EQ(traceLogPath().parent_path().parent_path().parent_path().parent_path(),
            std::filesystem::temp_directory_path());
}

}  // namespace
}  // namespace pv::host
