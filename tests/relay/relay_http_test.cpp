// The relay executable over HTTP, as installations of the app use it.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "tests/relay/relay_fixture.hpp"

namespace pv::test {
namespace {

const std::string kVault = mailboxOf("evm:1:0x41675C099F32341bf84BFc5382aF534df5C7461a");
// 262144 bytes, the number the relay's 413 answers are expected to quote.
constexpr std::size_t kLimit = 256 * 1024;

// A JSON document of exactly `size` bytes.
std::string docOfSize(std::size_t size) {
  // The frame takes 26 bytes (24 for the head, 2 for the tail), so a size of 100 gets 74 letters
  // of padding. A size below 26 would wrap the unsigned subtraction.
  const std::string head = R"({"pellamvault":1,"pad":")", tail = R"("})";
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

std::string gzip(const std::string& text) {
  z_stream z{};
  // A window size of 15 is zlib's largest, and adding 16 asks for a gzip header and trailer in
  // place of the zlib ones, to match "Content-Encoding: gzip".
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY);
  // deflateBound gives the worst-case size, so a single deflate call with Z_FINISH has room for
  // the whole stream; the string is cut to the real length afterwards.
  std::string out(deflateBound(&z, text.size()), '\0');
  // The cast is for zlib's non-const input pointer; deflate does not write through it.
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

TEST(RelayHttp, AnswersTheFourRequestsOfTheClientAndLogsEachWithoutItsBody) {
  RelayRig rig;
  auto& http = rig.http;

  const auto health = http.get(rig.relay.url() + "/health");
  ASSERT_EQ(health.status, 200);
  const auto info = nlohmann::json::parse(health.body);
  EXPECT_EQ(info.at("service"), "pellamvault-relay");
  EXPECT_EQ(info.at("version"), PV_VERSION);

  // The signer text is a marker: it travels in the body and must not turn up in the log at the
  // end.
  const std::string doc = exchangeDoc("0xproposal-1", R"({"signer":"do-not-log-this"})");
  const auto pushed = rig.push(kVault, "0xproposal-1", doc);
  EXPECT_EQ(pushed.status, 201) << pushed.body;
  EXPECT_EQ(rig.pull(kVault), std::vector<std::string>{doc});

  // The connection test posts without setting a content type: with libcurl that is a form
  // type, with a browser text/plain, and a client may also send none at all.
  const std::vector<std::vector<std::string>> probeHeaders = {
      {}, {"Content-Type:"}, {"Content-Type: text/plain;charset=UTF-8"}};
  for (std::size_t i = 0; i < probeHeaders.size(); ++i) {
    const auto& headers = probeHeaders[i];
    // Distinct mailboxes even within one millisecond.
    const auto probe = probeMailbox() + std::to_string(i);
    // Any 2xx will do here; what matters is that the document comes back unchanged whatever
    // content type went with it.
    const auto posted =
        http.request("POST", rig.relay.url() + "/mailbox/" + probe + "/p/t", kProbeDoc, headers);
    EXPECT_EQ(posted.status / 100, 2) << posted.body;
    EXPECT_EQ(rig.pull(probe), std::vector<std::string>{kProbeDoc});
  }

  // The log is read after the relay has exited, since a line is written after its answer and the
  // last one could otherwise be missed.
  ASSERT_EQ(rig.relay.stop(), 0);
  const auto log = rig.relay.log();
  // Has to match a whole line. Lines of another shape, such as startup messages, are passed over,
  // so a request logged in a different format shows up as a missing entry in the comparison below.
  const std::regex line(R"(\S+ (GET|POST) (/\S*) (\d{3}) in=(\d+) out=(\d+) \d+ms)");
  std::vector<std::string> requests;
  std::istringstream in(log);
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    if (std::regex_match(l, m, line)) requests.push_back(m[1].str() + " " + m[3].str());
  }
  // Each line is written once its answer is out, so two requests in a row may log in either order.
  std::sort(requests.begin(), requests.end());
  // Five GETs are the health check, the pull of the vault and three probe pulls; four POSTs are
  // the push and three probes.
  EXPECT_EQ(requests,
            (std::vector<std::string>{"GET 200", "GET 200", "GET 200", "GET 200", "GET 200",
                                      "POST 201", "POST 201", "POST 201", "POST 201"}))
      << log;
  EXPECT_EQ(log.find("do-not-log-this"), std::string::npos);
}

TEST(RelayHttp, HandsBackEveryDocumentByteForByteInTheOrderPosted) {
  // Grows by about 133 bytes a turn (a comma, quotes, "0x" and 128 hex digits) and stops just past
  // 204800, which leaves it well under the 262144-byte limit.
  std::string large = R"({"pellamvault":1,"proposal":{"id":"large","signatures":[)";
  for (int i = 0; large.size() < 200 * 1024; ++i)
    large += (i ? "," : "") +
             ("\"0x" + sha256Hex(std::to_string(i)) + sha256Hex("s" + std::to_string(i)) + "\"");
  large += "]}}";
  // Texts that parsing and writing out again would alter: composed and decomposed accents, escaped
  // and raw characters, odd whitespace, number spellings such as 1.50 and -0, and a repeated key.
  // A relay that stored the parsed value instead of the bytes would fail here.
  const std::vector<std::string> docs = {
      exchangeDoc("unicode",
                  R"("Grüße","中文","עברית","🦊","e\u0301","\u00e9","\ud83d\ude00")"),
      "{\n\t\"pellamvault\" : 1 ,\r\n  \"proposal\":{ \"id\":\"spaces\" }  \n}\n\n",
      "  " + exchangeDoc("leading-space"),
      exchangeDoc("numbers", R"(1.50,-0,1e3,123456789012345678901234567890,0.1)"),
      R"({"proposal":{"id":"dup"},"proposal":{"id":"dup-2"},"pellamvault":1})",
      exchangeDoc("escapes", R"("\"quoted\"","back\\slash","\/","\b\f\n\r\t","\u0000")"),
      large,
  };
  RelayRig rig;
  for (std::size_t i = 0; i < docs.size(); ++i) {
    // The proposal keys come from p0 to p6, not from the ids inside the texts.
    const auto answer = rig.push(kVault, "p" + std::to_string(i), docs[i]);
    ASSERT_EQ(answer.status, 201) << i << ": " << answer.body;
  }
  EXPECT_EQ(rig.pull(kVault), docs);
}

TEST(RelayHttp, APushRepeatedIsStoredOnceAndAnotherTextNeverReplacesIt) {
  RelayRig rig;
  // Both texts belong to one proposal but hash differently, so they have different addresses and
  // can stand side by side.
  const auto v1 = exchangeDoc("p"), v2 = exchangeDoc("p", R"({"signer":"0x1"})");
  EXPECT_EQ(rig.push(kVault, "p", v1).status, 201);
  EXPECT_EQ(rig.push(kVault, "p", v1).status, 200);
  EXPECT_EQ(rig.push(kVault, "p", v2).status, 201);
  // 201 means newly stored and 200 already held. Repeating v1 after v2 also leaves v1 in first
  // place, as the pull below shows.
  EXPECT_EQ(rig.push(kVault, "p", v1).status, 200);
  EXPECT_EQ(rig.pull(kVault), (std::vector<std::string>{v1, v2}));

  // Probe envelopes carry no hash of their text, so a second text under one address is refused.
  const auto probe = probeMailbox();
  // The fixed path p/t stands where a proposal key and an envelope hash would be, so the address
  // says nothing about the text.
  const auto url = rig.relay.url() + "/mailbox/" + probe + "/p/t";
  EXPECT_EQ(rig.http.request("POST", url, kProbeDoc).status, 201);
  EXPECT_EQ(rig.http.request("POST", url, kProbeDoc).status, 200);
  const auto other = rig.http.request("POST", url, R"({"probe":"other"})");
  EXPECT_EQ(other.status, 409);
  // The refused text has left the first one in place.
  EXPECT_EQ(rig.pull(probe), std::vector<std::string>{kProbeDoc});
}

TEST(RelayHttp, AcceptsDocumentsUpToTheLimitWhateverTheirContentType) {
  RelayRig rig;
  // Larger than the HTTP layer's own cap on form bodies (8 KiB), which must not apply here.
  const auto big = docOfSize(100 * 1024), full = docOfSize(kLimit);
  // An empty list leaves the type to the client, while "Content-Type:" without a value makes
  // libcurl drop the header. The last entry sends the body in chunks, so no length is announced up
  // front.
  const std::vector<std::vector<std::string>> types = {
      {},
      {"Content-Type:"},
      {"Content-Type: text/plain;charset=UTF-8"},
      {"Content-Type: application/json"},
      {"Content-Type: application/json", "Transfer-Encoding: chunked"}};
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < types.size(); ++i) {
    // Trailing spaces keep the text valid JSON but change its hash, so the first four documents,
    // of 102400 to 102403 bytes, get separate addresses under one proposal. The last is exactly
    // 262144 bytes, the largest size allowed.
    const auto doc = i == types.size() - 1 ? full : big + std::string(i, ' ');
    const auto answer = rig.http.request("POST",
                                         rig.relay.url() + "/mailbox/" + kVault + "/" +
                                             proposalKeyOf("p") + "/" + envelopeHashOf(doc),
                                         doc, types[i]);
    EXPECT_EQ(answer.status, 201) << i << ": " << answer.body;
    expected.push_back(doc);
  }
  // Compared inside EXPECT_TRUE, so a failure does not print hundreds of kilobytes of padding.
  EXPECT_TRUE(rig.pull(kVault) == expected);
}

TEST(RelayHttp, RefusesBadRequestsWithTheirStatusAndAnErrorAndKeepsWhatItHolds) {
  RelayRig rig;
  const auto kept = exchangeDoc("kept");
  // The one envelope that has to survive the refusals below. They are aimed mostly at a second
  // mailbox, which must still be empty at the end.
  ASSERT_EQ(rig.push(kVault, "kept", kept).status, 201);

  const auto other = mailboxOf("tron:mainnet:TXYZ");
  const auto key = proposalKeyOf("p");
  const auto doc = exchangeDoc("p");
  const auto hash = envelopeHashOf(doc);
  const auto at = [&](const std::string& m, const std::string& k, const std::string& h) {
    return "/mailbox/" + m + "/" + k + "/" + h;
  };
  // One byte over the limit.
  const auto tooLarge = docOfSize(kLimit + 1);
  // The byte 0xff occurs nowhere in UTF-8, and 0xc0 0xaf is a two-byte spelling of "/", which
  // UTF-8 forbids because the character fits in one byte.
  const std::string notUtf8 = "{\"a\":\"\xff\"}", overlong = "{\"a\":\"\xc0\xaf\"}";
  // Still 64 hex digits, so upper case is the one thing wrong with it.
  std::string upper = other;
  upper[0] = 'A';
  upper[1] = 'B';

  // An absent body differs from an empty one: the empty string is sent as a document and refused
  // as not JSON. An empty allow means the Allow header is not checked.
  struct Case {
    std::string method, path;
    std::optional<std::string> body;
    std::vector<std::string> headers;
    long status;
    std::string error;  // a part of it
    std::string allow = {};
  };
  // Each case is meant to break one rule, so an oversized or non-JSON text still goes out under
  // its own true hash; otherwise a hash mismatch could hide the intended error. The gzip case is
  // small on the wire but unpacks to 1048576 bytes, so its 413 depends on the unpacked size.
  const std::vector<Case> cases = {
      {"POST",
       at(other, key, envelopeHashOf(tooLarge)),
       tooLarge,
       {},
       413,
       "larger than 262144 bytes"},
      {"POST",
       at(other, key, envelopeHashOf(tooLarge)),
       tooLarge,
       {"Transfer-Encoding: chunked"},
       413,
       "larger than 262144 bytes"},
      {"POST",
       at(other, key, envelopeHashOf(docOfSize(4 * kLimit))),
       gzip(docOfSize(4 * kLimit)),
       {"Content-Encoding: gzip"},
       413,
       "larger than 262144 bytes"},
      {"POST", at(upper, key, hash), doc, {}, 400, "malformed mailbox id"},
      {"POST", at(other.substr(1), key, hash), doc, {}, 400, "malformed mailbox id"},
      {"POST", at(other, key.substr(1), hash), doc, {}, 400, "malformed proposal key"},
      {"POST", at(other, "g" + key.substr(1), hash), doc, {}, 400, "malformed proposal key"},
      {"POST", at(other, key, hash + "0"), doc, {}, 400, "malformed envelope hash"},
      {"POST", at(other, key, "T" + hash.substr(1)), doc, {}, 400, "malformed envelope hash"},
      {"POST", at(other, "p", "t"), kProbeDoc, {}, 400, "malformed proposal key"},
      {"POST", at("probe1abc", key, hash), doc, {}, 400, "only the probe envelope"},
      {"POST", at("probe", "p", "t"), kProbeDoc, {}, 400, "malformed mailbox id"},
      {"POST", at("probeABC", "p", "t"), kProbeDoc, {}, 400, "malformed mailbox id"},
      {"POST",
       at("probe" + std::string(17, '1'), "p", "t"),
       kProbeDoc,
       {},
       400,
       "malformed mailbox id"},
      {"GET", "/mailbox/" + upper, {}, {}, 400, "malformed mailbox id"},
      {"POST", at(other, key, envelopeHashOf(notUtf8)), notUtf8, {}, 400, "not UTF-8"},
      {"POST", at(other, key, envelopeHashOf(overlong)), overlong, {}, 400, "not UTF-8"},
      {"POST", at(other, key, envelopeHashOf("hello")), "hello", {}, 400, "not JSON"},
      {"POST", at(other, key, envelopeHashOf("{\"a\":")), "{\"a\":", {}, 400, "not JSON"},
      {"POST", at(other, key, envelopeHashOf("")), "", {}, 400, "not JSON"},
      {"POST", at(other, key, envelopeHashOf(kept)), doc, {}, 400, "hash does not match"},
      {"POST",
       at(other, key, hash),
       {},
       {"Content-Type: multipart/form-data; boundary=x"},
       415,
       "not as a form"},
      {"GET", "/", {}, {}, 404, "no such resource"},
      {"GET", "/mailbox", {}, {}, 404, "no such resource"},
      {"GET", "/mailboxes/" + other, {}, {}, 404, "no such resource"},
      {"GET", "/health/x", {}, {}, 404, "no such resource"},
      {"POST", at(other, key, hash) + "/x", doc, {}, 404, "no such resource"},
      {"DELETE", "/mailbox/" + kVault, {}, {}, 405, "not allowed", "GET, HEAD"},
      {"PUT", at(other, key, hash), doc, {}, 405, "not allowed", "POST"},
      {"GET", at(other, key, hash), {}, {}, 405, "not allowed", "POST"},
      {"POST", "/health", doc, {}, 405, "not allowed", "GET, HEAD"},
      {"TRACE", "/health", {}, {}, 405, "not allowed", "GET, HEAD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path.substr(0, 120));
    std::vector<std::string> headers = c.headers;
    // A JSON type is added just for cases that have a body and name no headers; the others go out
    // exactly as listed.
    if (c.body && headers.empty()) headers.push_back("Content-Type: application/json");
    // A fresh client for each, so one refusal's connection cannot decide the next.
    HttpClient http;
    const auto answer = http.request(c.method, rig.relay.url() + c.path, c.body, headers);
    EXPECT_EQ(answer.status, c.status) << answer.body;
    // With exceptions turned off, a body that is not JSON gives a discarded value, which the check
    // below reports together with the text.
    const auto error = nlohmann::json::parse(answer.body, nullptr, false);
    ASSERT_TRUE(error.is_object() && error.contains("error")) << answer.body;
    EXPECT_NE(error["error"].get<std::string>().find(c.error), std::string::npos) << answer.body;
    if (!c.allow.empty()) {
      EXPECT_EQ(answer.header("Allow"), c.allow);
    }
    // The connection a refusal leaves is still good for the next request.
    EXPECT_EQ(http.get(rig.relay.url() + "/health").status, 200);
  }
  // Includes the DELETE aimed at this very mailbox, which must have removed nothing.
  EXPECT_EQ(rig.pull(kVault), std::vector<std::string>{kept});
  EXPECT_TRUE(rig.pull(other).empty());
}

TEST(RelayHttp, KeepsTheMostRecentlyPostedEnvelopesPerProposalAndPerMailbox) {
  // Limits small enough to reach with a few posts: three envelopes for a proposal, five for the
  // mailbox.
  RelayRig rig({"--max-per-proposal", "3", "--max-per-mailbox", "5"});
  std::map<std::string, std::string> d;
  const auto post = [&](const std::string& name) {
    // The first letter names the proposal, so a1 to a4 compete for the same three places while b1
    // has its own.
    const auto id = name.substr(0, 1);
    // A repeated name must send the same text again, or its hash would differ and the relay would
    // store a new envelope.
    if (!d.count(name)) d[name] = exchangeDoc(id, "\"" + name + "\"");
    // Recency is kept in milliseconds; posts here must not share one.
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    return rig.push(kVault, id, d[name]).status;
  };
  // Turns the pulled texts back into their short names, in the order the relay returned them.
  const auto pulled = [&] {
    std::vector<std::string> names;
    for (const auto& text : rig.pull(kVault))
      for (const auto& [name, doc] : d)
        if (doc == text) names.push_back(name);
    return names;
  };
  // The fourth post puts proposal a over its limit of three, and a1, the oldest, goes.
  for (auto name : {"a1", "a2", "a3", "a4"}) EXPECT_EQ(post(name), 201);
  EXPECT_EQ(pulled(), (std::vector<std::string>{"a2", "a3", "a4"}));
  // With a2, a3 and a4 held, b1 and c1 fill the mailbox to five; d1 would make six, so a2 goes.
  for (auto name : {"b1", "c1", "d1"}) EXPECT_EQ(post(name), 201);
  EXPECT_EQ(pulled(), (std::vector<std::string>{"a3", "a4", "b1", "c1", "d1"}));
  // Posting a3 again makes it recent without moving it; a4 is now the one to go.
  EXPECT_EQ(post("a3"), 200);
  EXPECT_EQ(post("e1"), 201);
  EXPECT_EQ(pulled(), (std::vector<std::string>{"a3", "b1", "c1", "d1", "e1"}));
}

TEST(RelayHttp, ConcurrentPushesAndPullsLoseNothing) {
  // Each mailbox receives 16 threads times 50 pushes, 800 envelopes, so the limit of 5000 cannot
  // drop one and a gap in the result is a real loss.
  RelayRig rig({"--max-per-mailbox", "5000"});
  constexpr int kThreads = 32, kEach = 50;
  const std::string mailboxes[2] = {mailboxOf("evm:1:0xA"), mailboxOf("evm:1:0xB")};
  const auto docOf = [](int t, int i) {
    return exchangeDoc("t" + std::to_string(t) + "-" + std::to_string(i));
  };
  // The threads just count failures, and the check is made once they have all been joined.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // Each thread has a client of its own, so the requests really overlap at the relay.
      HttpClient http;
      for (int i = 0; i < kEach; ++i) {
        const auto doc = docOf(t, i);
        // Even threads write to the first mailbox and odd ones to the second. Each push has its
        // own proposal, so the limit per proposal does not come into play.
        const auto answer =
            http.postJson(rig.relay.url() + "/mailbox/" + mailboxes[t % 2] + "/" +
                              proposalKeyOf("t" + std::to_string(t) + "-" + std::to_string(i)) +
                              "/" + envelopeHashOf(doc),
                          doc);
        if (answer.status != 201) ++failures;
        // Pulls at pushes 0, 10, 20, 30 and 40 mix reads in with the writes of other threads.
        if (i % 10 == 0 && http.get(rig.relay.url() + "/mailbox/" + mailboxes[t % 2]).status != 200)
          ++failures;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);

  for (int m = 0; m < 2; ++m) {
    const auto pulled = rig.pull(mailboxes[m]);
    EXPECT_EQ(pulled.size(), std::size_t{kThreads / 2 * kEach});
    const std::set<std::string> got(pulled.begin(), pulled.end());
    // Starts at m and steps by two, which picks the threads that wrote to this mailbox.
    for (int t = m; t < kThreads; t += 2) {
      // Each thread's pushes, every one of them, in the order it made them.
      std::size_t last = 0;
      for (int i = 0; i < kEach; ++i) {
        const auto at = std::find(pulled.begin(), pulled.end(), docOf(t, i));
        ASSERT_NE(at, pulled.end()) << t << "/" << i;
        const auto index = static_cast<std::size_t>(at - pulled.begin());
        // The first document has no predecessor to compare with. Order is checked within a thread
        // only, since the interleaving between threads is left to chance.
        if (i) {
          EXPECT_GT(index, last);
        }
        last = index;
      }
    }
  }
}

}  // namespace
}  // namespace pv::test
