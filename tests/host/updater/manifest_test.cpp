/*
 * Exercises the version and manifest parsing behind the update check. One half feeds parseSemVer
 * accepted and refused texts and has compareSemVer order the parsed results. The other passes JSON
 * literals to readManifest with a fixed target and bundle type, then checks which entry it picks,
 * which fields it carries over and the exact message for each malformed input. Everything works on
 * literals, without network or files.
 */
#include "host/updater/manifest.hpp"

#include <gtest/gtest.h>

#include "host/updater/semver.hpp"
#include "tests/support/error_of.hpp"

namespace pv::host {
namespace {

using test::errorOf;

// Leading zeros separate several cases: "0.3.7" is a fine pre-release because a lone 0 is allowed,
// while "01" is refused. 18446744073709551616 is 2^64, so a number too large for a 64-bit integer
// must still parse.
TEST(SemVer, ParsesOnlySemanticVersions) {
  for (const char* good :
       {"0.1.10", "10.20.30", "1.0.0-alpha.1", "1.0.0-0.3.7", "1.0.0-x-y.z--", "1.0.0+build.5",
        "1.0.0-rc.1+exp.sha.5114f85", "18446744073709551616.0.0"})
    EXPECT_TRUE(parseSemVer(good)) << good;
  for (const char* bad :
       {"", "1", "1.0", "1.0.0.0", "v1.0.0", " 1.0.0", "01.0.0", "1.00.0", "1.0.0-", "1.0.0-01",
        "1.0.0-a..b", "1.0.0+", "1.0.0+a..b", "1.0.0-a_b", "1.-1.0", "1.0.x", "1.0.0 "})
    EXPECT_FALSE(parseSemVer(bad)) << bad;
}

// Numbers compare by value and not as text, so 0.1.9 comes before 0.1.10 and beta.2 before
// beta.11. The last pair differs only at 2^64 - 1 against 2^64, where 64-bit arithmetic would wrap
// to 0.
TEST(SemVer, OrdersByPrecedence) {
  // Each one comes before the next; the pre-release run is the published example order.
  const char* ascending[] = {"0.1.9",
                             "0.1.10",
                             "0.2.0",
                             "1.0.0-alpha",
                             "1.0.0-alpha.1",
                             "1.0.0-alpha.beta",
                             "1.0.0-beta",
                             "1.0.0-beta.2",
                             "1.0.0-beta.11",
                             "1.0.0-rc.1",
                             "1.0.0",
                             "1.99.99",
                             "2.0.0",
                             "10.0.0",
                             "18446744073709551615.0.0",
                             "18446744073709551616.0.0"};
  // Compares neighbours only, so the list must stay in ascending order; the bound stops one short
  // because each step also reads i + 1.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    SCOPED_TRACE(std::string(ascending[i]) + " < " + ascending[i + 1]);
    const auto a = parseSemVer(ascending[i]), b = parseSemVer(ascending[i + 1]);
    // Stops here if either text fails to parse, since the comparisons below dereference both
    // results.
    ASSERT_TRUE(a && b);
    EXPECT_LT(compareSemVer(*a, *b), 0);
    // Swapping the arguments must flip the sign, and a version must equal itself, or callers could
    // get different answers depending on argument order.
    EXPECT_GT(compareSemVer(*b, *a), 0);
    EXPECT_EQ(compareSemVer(*a, *a), 0);
  }
  // Build metadata after '+' takes no part in precedence, so these two count as equal although
  // their texts differ.
  EXPECT_EQ(compareSemVer(*parseSemVer("1.0.0+a"), *parseSemVer("1.0.0+b")), 0);
}

// Target and bundle type are joined with '-' to form the more specific key, "linux-x86_64-tar.gz",
// which is preferred over the bare target.
constexpr char kTarget[] = "linux-x86_64";
constexpr char kBundle[] = "tar.gz";

// The lookup goes from specific to general: target with bundle type, then the target alone, then
// the top-level fields. The top level serves only when platforms is absent or null. Each candidate
// has a different url, so the url alone tells which entry was taken.
TEST(Manifest, PicksTheEntryForThisTarget) {
  struct Case {
    const char* name;
    const char* manifest;
    const char* url;  // of the entry chosen
  } cases[] = {
      {"bundle-type entry before the plain one",
       R"({"version":"1.2.3","platforms":{"linux-x86_64":{"url":"plain","signature":"s1"},
           "linux-x86_64-tar.gz":{"url":"bundled","signature":"s2"},
           "darwin-x86_64":{"url":"mac","signature":"s3"}}})",
       "bundled"},
      {"plain target",
       R"({"version":"1.2.3","platforms":{"darwin-x86_64":{"url":"mac","signature":"s"},
           "linux-x86_64":{"url":"plain","signature":"s"}}})",
       "plain"},
      {"platforms win over top-level fields",
       R"({"version":"1.2.3","url":"top","signature":"s",
           "platforms":{"linux-x86_64":{"url":"plain","signature":"s"}}})",
       "plain"},
      {"one archive for every target", R"({"version":"1.2.3","url":"top","signature":"s"})", "top"},
      {"null platforms count as absent",
       R"({"version":"1.2.3","platforms":null,"url":"top","signature":"s"})", "top"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(readManifest(c.manifest, kTarget, kBundle).url, c.url);
  }
}

TEST(Manifest, CarriesVersionNotesDateAndSignature) {
  const auto r = readManifest(
      R"({"version":"2.0.0-rc.1","notes":"Fixes","pub_date":"2025-01-02T03:04:05Z",
          "platforms":{"linux-x86_64":{"url":"https://dl.example/a.tar.gz","signature":"c2ln"}}})",
      kTarget, kBundle);
  EXPECT_EQ(r.version, "2.0.0-rc.1");
  EXPECT_EQ(r.notes, "Fixes");
  EXPECT_EQ(r.date, "2025-01-02T03:04:05Z");
  EXPECT_EQ(r.url, "https://dl.example/a.tar.gz");
  EXPECT_EQ(r.signature, "c2ln");

  // Notes given as null and a date left out altogether both come back as no value, so neither
  // optional field makes the manifest invalid.
  const auto bare = readManifest(R"({"version":"1.0.0","notes":null,"url":"u","signature":"s"})",
                                 kTarget, kBundle);
  EXPECT_EQ(bare.notes, std::nullopt);
  EXPECT_EQ(bare.date, std::nullopt);
}

// A platforms object that lacks this target is an error even when top-level url and signature are
// present: falling back could hand over an archive meant for another system. Fields of the wrong
// type get a message of their own, apart from missing ones, and input that is not JSON reads the
// same as JSON that is not an object.
TEST(Manifest, MissingOrMalformedPartsAreNamed) {
  struct Case {
    const char* manifest;
    const char* error;
  } cases[] = {
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"signature":"s"}}})",
       "the `url` field was not set on the updater response"},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"u"}}})",
       "the `signature` field was not set on the updater response"},
      {R"({"version":"1.0.0","signature":"s"})",
       "the `url` field was not set on the updater response"},
      {R"({"version":"1.0.0","url":"u"})",
       "the `signature` field was not set on the updater response"},
      {R"({"version":"1.0.0","url":"u","signature":"s","platforms":{"darwin-x86_64":{"url":"u","signature":"s"}}})",
       "the platform `linux-x86_64` was not found in the response `platforms` object"},
      {R"({"url":"u","signature":"s"})", "the `version` field was not set on the updater response"},
      {R"({"version":"v1.0.0","url":"u","signature":"s"})",
       "the `version` field of the updater response is not a semantic version: v1.0.0"},
      {R"({"version":1,"url":"u","signature":"s"})",
       "the `version` field of the updater response is not text"},
      {R"({"version":"1.0.0","url":"u","signature":7})",
       "the `signature` field of the updater response is not text"},
      {R"({"version":"1.0.0","notes":["a"],"url":"u","signature":"s"})",
       "the `notes` field of the updater response is not text"},
      {R"({"version":"1.0.0","platforms":[]})",
       "the `platforms` field of the updater response is not an object"},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":"u"}})",
       "the platform `linux-x86_64` of the updater response is not an object"},
      {R"(<html>Not here</html>)", "the updater response is not a JSON object"},
      {R"(["1.0.0"])", "the updater response is not a JSON object"},
      {"", "the updater response is not a JSON object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.manifest);
    // Compares the whole message, so rewording an error in the reader means changing it here too.
    EXPECT_EQ(errorOf([&] { readManifest(c.manifest, kTarget, kBundle); }), c.error);
  }
}

}  // namespace
}  // namespace pv::host
