/*
 * Tests the RPC proxy at three levels: the rule that takes the host from a URL and refuses local
 * ones, the helpers that turn response bytes and status codes into text, and rpcPost with the
 * rpc_post command on top. A local HTTPS server answers for the mapped names and addresses, so its
 * connection and request counts show what was really sent. The command tests reuse that server and
 * add a Host, whose lock must be open before a request leaves.
 */
#include "host/rpc_proxy.hpp"

#include <gtest/gtest.h>

#include <future>

#include "base/error.hpp"
#include "host/host.hpp"
#include "host/http_text.hpp"
#include "tests/support/memory_credential_store.hpp"
#include "tests/support/test_env.hpp"
#include "tests/support/https_test_server.hpp"
#include "tests/support/error_of.hpp"

namespace pv::host {
namespace {

using test::HttpRequest;
using test::HttpResponse;

using pv::test::errorOf;

TEST(RpcHostRule, HostIsTakenFromTheUrlCurlWillDial) {
  struct Case {
    const char* url;
    std::optional<std::string> host;
    bool blocked;
  };
  const Case cases[] = {
      {"https://LOCALHOST/", "LOCALHOST", true},
      {"https://localhost:8545/rpc", "localhost", true},
      {"https://127.0.0.1/", "127.0.0.1", true},
      {"https://10.255.0.1/", "10.255.0.1", true},
      {"https://172.16.0.1/", "172.16.0.1", true},
      {"https://172.31.255.255/", "172.31.255.255", true},
      {"https://192.168.1.1/", "192.168.1.1", true},
      {"https://169.254.169.254/latest", "169.254.169.254", true},
      {"https://0.0.0.0/", "0.0.0.0", true},
      {"https://[::1]:8545/", "::1", true},
      {"https://[::]/", "::", true},
      {"https://[fd12::1]/", "fd12::1", true},
      {"https://[fe80::1]/", "fe80::1", true},
      {"https://[fe80::1%25eth0]/", "fe80::1", true},
      {"https://[::ffff:127.0.0.1]/", "::ffff:127.0.0.1", true},
      {"https://[::ffff:c0a8:101]/", "::ffff:c0a8:101", true},  // 192.168.1.1
      {"https://[::ffff:8.8.8.8]/", "::ffff:8.8.8.8", false},
      {"https://user:pw@127.0.0.1/", "127.0.0.1", true},
      {"https://evm.rpc.test@10.0.0.1/", "10.0.0.1", true},
      {"https://10.0.0.1/x@evm.rpc.test", "10.0.0.1", true},
      {"https://10.0.0.1/?u=@evm.rpc.test", "10.0.0.1", true},
      // Other writings of loopback that the connection would still reach.
      {"https://127.1/", "127.0.0.1", true},
      {"https://0x7f000001/", "127.0.0.1", true},
      {"https://2130706433/", "127.0.0.1", true},
      {"https://127.0.0.1./", "127.0.0.1.", true},
      {"https://%31%32%37.0.0.1/", "127.0.0.1", true},
      {"https://\xE2\x93\x9B"
       "ocalhost/",
       "localhost", true},  // ⓛocalhost
      {"https://172.15.0.1/", "172.15.0.1", false},
      {"https://172.32.0.1/", "172.32.0.1", false},
      {"https://192.169.0.1/", "192.169.0.1", false},
      {"https://11.0.0.1/", "11.0.0.1", false},
      {"https://8.8.8.8/", "8.8.8.8", false},
      {"https://ethereum-rpc.publicnode.com/", "ethereum-rpc.publicnode.com", false},
      {"https://127.0.0.1@evm.rpc.test/", "evm.rpc.test", false},
      {"https://evm.rpc.test/path@127.0.0.1", "evm.rpc.test", false},
      {"https://evm.rpc.test?next=@127.0.0.1", "evm.rpc.test", false},
      {"https://sub.localhost/", "sub.localhost", false},
      {"https://localhost./", "localhost.", false},
      {"https://", std::nullopt, true},
      {"https://:443/", std::nullopt, true},
      {"https://user@/", std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto host = rpcHostOf(c.url);
    EXPECT_EQ(host, c.host);
    // A URL without a host counts as refused, so a failure to find one is not taken as permission.
    EXPECT_EQ(!host || rpcHostIsBlocked(*host), c.blocked);
  }
}

TEST(RpcHttpText, InvalidUtf8BecomesReplacementCharacters) {
  EXPECT_EQ(utf8Lossy("ok \xC3\xA9"), "ok \xC3\xA9");
  // The literal is split because b is a hex digit and would otherwise be read as part of the
  // escape.
  EXPECT_EQ(utf8Lossy("a\xFF"
                      "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(utf8Lossy("\xE2\x82"
                      "x"),
            "\xEF\xBF\xBD"
            "x");  // truncated sequence: one U+FFFD
  // 0xA0 may not follow 0xED, so the three bytes are replaced one by one, unlike the cut-off
  // sequences before and after this line, whose valid start is replaced as one.
  EXPECT_EQ(utf8Lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // a surrogate
  EXPECT_EQ(utf8Lossy("\xF0\x9F\x98"), "\xEF\xBF\xBD");                          // cut at the end
  // The limit counts characters, not bytes: two of them keep four bytes here.
  EXPECT_EQ(firstChars("\xC3\xA9\xC3\xA9\xC3\xA9", 2), "\xC3\xA9\xC3\xA9");
  EXPECT_EQ(statusText(429), "429 Too Many Requests");
  EXPECT_EQ(statusText(599), "599");
}

// Test names and the literals of the host table all dial the one local server.
class RpcProxyTest : public ::testing::Test {
 protected:
  // server_ must be built before network_, which needs its port. Addresses that the rule refuses
  // are mapped too: were a check skipped, the request would arrive at the server and show in its
  // counts instead of failing for want of a route.
  RpcProxyTest()
      : server_([this](const HttpRequest& r) { return handle(r); }),
        network_({{"evm.rpc.test", server_.port()},
                  {"other.rpc.test", server_.port()},
                  {"8.8.8.8", server_.port()},
                  {"11.0.0.1", server_.port()},
                  {"172.15.0.1", server_.port()},
                  {"172.32.0.1", server_.port()},
                  {"192.169.0.1", server_.port()},
                  {"10.255.0.1", server_.port()},
                  {"172.16.0.1", server_.port()},
                  {"172.31.255.255", server_.port()},
                  {"192.168.1.1", server_.port()},
                  {"169.254.169.254", server_.port()},
                  {"0.0.0.0", server_.port()},
                  {"localhost", server_.port()}}) {}

  std::string url(const std::string& host, const std::string& path = "/") const {
    return "https://" + host + ":" + std::to_string(server_.port()) + path;
  }

  virtual HttpResponse handle(const HttpRequest& r) {
    if (r.target == "/404") return {404, {}, "nope", {}};
    if (r.target == "/500") return {500, {}, std::string(700, 'a') + std::string(300, 'b'), {}};
    if (r.target == "/empty") return {204, {}, "", {}};
    if (r.target == "/bytes") return {200, {}, "bad \xFF\xFE end", {}};
    if (r.target.starts_with("/hop/")) {
      // /hop/N redirects to /hop/N-1 and /hop/0 to /done, so a request to /hop/N meets N + 1
      // redirects.
      const int left = std::stoi(r.target.substr(5));
      return {
          302, {{"Location", left == 0 ? "/done" : "/hop/" + std::to_string(left - 1)}}, "", {}};
    }
    if (r.target == "/to-loopback") return {307, {{"Location", url("127.0.0.1", "/done")}}, "", {}};
    if (r.target == "/to-http") return {301, {{"Location", "http://evm.rpc.test/done"}}, "", {}};
    if (r.target == "/to-other")
      return {307, {{"Location", url("other.rpc.test", "/done")}}, "", {}};
    if (r.target == "/see-other") return {303, {{"Location", "/done"}}, "", {}};
    // Other targets, /done among them, get this answer, so receiving it means the request went
    // through.
    return HttpResponse::json(R"({"jsonrpc":"2.0","id":1,"result":"0x1"})");
  }

  test::HttpsTestServer server_;
  test::TestNetwork network_;
};

TEST_F(RpcProxyTest, AllowedHostsReallyConnectAndRefusedOnesNeverDo) {
  for (const char* host :
       {"evm.rpc.test", "8.8.8.8", "11.0.0.1", "172.15.0.1", "172.32.0.1", "192.169.0.1"}) {
    SCOPED_TRACE(host);
    EXPECT_EQ(rpcPost(url(host), "{}", {}), R"({"jsonrpc":"2.0","id":1,"result":"0x1"})");
  }
  EXPECT_EQ(rpcPost(url("evm.rpc.test", "/x@127.0.0.1"), "{}", {}).substr(0, 1), "{");
  const auto reached = server_.connections();
  // Six hosts and the URL with an @ in its path, one connection per call. The refused calls below
  // must leave this number unchanged.
  EXPECT_EQ(reached, 7);

  for (const char* host :
       {"LOCALHOST", "localhost", "127.0.0.1", "10.255.0.1", "172.16.0.1", "172.31.255.255",
        "192.168.1.1", "169.254.169.254", "0.0.0.0", "[::1]", "[::]", "[fd12::1]", "[fe80::1]",
        "user@127.0.0.1", "evm.rpc.test@10.255.0.1"}) {
    SCOPED_TRACE(host);
    EXPECT_EQ(errorOf([&] { rpcPost(url(host), "{}", {}); }), "RPC host is not allowed");
  }
  EXPECT_EQ(errorOf([&] { rpcPost(url("10.255.0.1", "/a@evm.rpc.test"), "{}", {}); }),
            "RPC host is not allowed");
  for (const auto& bad : {"http://evm.rpc.test:" + std::to_string(server_.port()) + "/",
                          "HTTPS://evm.rpc.test:" + std::to_string(server_.port()) + "/",
                          std::string("evm.rpc.test")}) {
    EXPECT_EQ(errorOf([&] { rpcPost(bad, "{}", {}); }), "only https RPC endpoints are allowed");
  }
  EXPECT_EQ(server_.connections(), reached);
}

TEST_F(RpcProxyTest, PostsTheBodyWithContentTypeFirstThenTheHeadersInOrder) {
  rpcPost(url("evm.rpc.test", "/rpc?key=1"), R"({"method":"getSlot"})",
          {{"Authorization", "Bearer k"},
           {"x-b", "2"},
           {"x-a", "1"},
           {"x-a", "again"},
           {"x-empty", ""}});
  const auto r = server_.requests().at(0);
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/rpc?key=1");
  EXPECT_EQ(r.body, R"({"method":"getSlot"})");
  // The HTTP client adds Host, Accept and Content-Length itself; without them the list must match
  // in order, with the repeated x-a and the empty x-empty intact.
  std::vector<std::pair<std::string, std::string>> ours;
  for (const auto& h : r.headers)
    if (h.first != "Host" && h.first != "Accept" && h.first != "Content-Length") ours.push_back(h);
  EXPECT_EQ(ours,
            (std::vector<std::pair<std::string, std::string>>{{"content-type", "application/json"},
                                                              {"Authorization", "Bearer k"},
                                                              {"x-b", "2"},
                                                              {"x-a", "1"},
                                                              {"x-a", "again"},
                                                              {"x-empty", ""}}));
}

TEST_F(RpcProxyTest, InvalidHeaderFailsBeforeAnythingIsSent) {
  // The line break would end this header and start a second one, so the value is refused before a
  // connection is opened. The message names the header for a bad value, but not for a bad name.
  EXPECT_EQ(errorOf([&] {
              rpcPost(url("evm.rpc.test"), "{}", {{"x-bad", "a\r\nInjected: 1"}});
            }),
            "invalid HTTP header value for x-bad");
  EXPECT_EQ(errorOf([&] {
              rpcPost(url("evm.rpc.test"), "{}", {{"bad name", "v"}});
            }),
            "invalid HTTP header name");
  EXPECT_EQ(server_.connections(), 0);
}

TEST_F(RpcProxyTest, StatusAndBodyTexts) {
  EXPECT_EQ(errorOf([&] { rpcPost(url("evm.rpc.test", "/404"), "{}", {}); }),
            "HTTP 404 Not Found: nope");
  // Of the 1000-character body the error keeps the first 300.
  EXPECT_EQ(errorOf([&] { rpcPost(url("evm.rpc.test", "/500"), "{}", {}); }),
            "HTTP 500 Internal Server Error: " + std::string(300, 'a'));
  EXPECT_EQ(rpcPost(url("evm.rpc.test", "/empty"), "{}", {}), "");
  EXPECT_EQ(rpcPost(url("evm.rpc.test", "/bytes"), "{}", {}), "bad \xEF\xBF\xBD\xEF\xBF\xBD end");
}

TEST_F(RpcProxyTest, RedirectsAreFollowedOnlyToAllowedHttpsTargets) {
  EXPECT_EQ(errorOf([&] { rpcPost(url("evm.rpc.test", "/to-loopback"), "{}", {}); }),
            "RPC host is not allowed");
  EXPECT_EQ(errorOf([&] { rpcPost(url("evm.rpc.test", "/to-http"), "{}", {}); }),
            "only https RPC endpoints are allowed");
  EXPECT_EQ(server_.requests().size(), 2u);  // neither target was asked

  // 307 repeats the POST elsewhere, without the endpoint's key.
  rpcPost(url("evm.rpc.test", "/to-other"), "body",
          {{"Authorization", "Bearer k"}, {"x-keep", "1"}});
  auto reqs = server_.requests();
  // Two from the refused redirects, then /to-other and the /done it led to, which is index 3. The
  // change of host is what drops Authorization; x-keep, an ordinary header, goes along.
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[3].method, "POST");
  EXPECT_EQ(reqs[3].body, "body");
  EXPECT_EQ(reqs[3].header("x-keep"), "1");
  EXPECT_EQ(reqs[3].header("Authorization"), std::nullopt);

  rpcPost(url("evm.rpc.test", "/see-other"), "body", {});
  // 303 asks for the result with GET, so the follow-up request does not repeat the POST.
  EXPECT_EQ(server_.requests().back().method, "GET");
}

TEST_F(RpcProxyTest, AtMostTenRedirectsInARow) {
  // Nine steps down to /hop/0 and one to /done make ten redirects, which is allowed. From /hop/10
  // the tenth lands on /hop/0, whose own redirect is the eleventh and is refused.
  EXPECT_NO_THROW(rpcPost(url("evm.rpc.test", "/hop/9"), "{}", {}));
  EXPECT_EQ(errorOf([&] { rpcPost(url("evm.rpc.test", "/hop/10"), "{}", {}); }),
            "Maximum (10) redirects followed");
}

TEST_F(RpcProxyTest, ClientErrorsPassThrough) {
  // Replaces the fixture's handler with one that waits ten times the 300 ms limit given below.
  server_.setHandler([](const HttpRequest&) {
    HttpResponse r = HttpResponse::json("{}");
    r.delay = std::chrono::seconds(3);
    return r;
  });
  const auto text =
      errorOf([&] { rpcPost(url("evm.rpc.test"), "{}", {}, std::chrono::milliseconds(300)); });
  // Just the start is compared, because curl's text goes on with measured values.
  EXPECT_TRUE(text.starts_with("Operation timed out after")) << text;
  // The .invalid domain is reserved, so this name has no address to resolve to.
  EXPECT_TRUE(errorOf([&] {
                rpcPost("https://unmapped.invalid/", "{}", {});
              }).starts_with("Could not resolve host"));
}

// The command as the core calls it: the lock is checked before anything else, then the proxy
// runs on a thread of its own.
class RpcPostCommandTest : public RpcProxyTest {
 protected:
  CommandOutcome call(const nlohmann::json& args) {
    std::promise<CommandOutcome> p;
    auto f = p.get_future();
    host_.dispatcher().call("rpc_post", args,
                            [&p](CommandOutcome o) { p.set_value(std::move(o)); });
    return f.get();
  }
  // Declaration order matters from here: the directory exists before the variables point into it,
  // and these are set before host_ is built. Destruction runs the other way round.
  test::TempDir home_;
  test::ScopedEnv state_{"XDG_STATE_HOME", (home_.path() / "state").string()};
  test::ScopedEnv data_{"XDG_DATA_HOME", (home_.path() / "data").string()};
  Host host_{std::make_unique<test::MemoryCredentialStore>()};
};

TEST_F(RpcPostCommandTest, NothingIsSentWhileLocked) {
  const nlohmann::json args = {{"url", url("evm.rpc.test")}, {"body", "{}"}, {"headers", nullptr}};
  auto locked = call(args);
  EXPECT_FALSE(locked.ok);
  EXPECT_EQ(locked.error, "app is locked");
  EXPECT_EQ(server_.connections(), 0);

  // Sets the lock flag in the host's state directly, without going through an unlock.
  host_.state().get<AppLock>().unlocked = true;
  // Headers travel as a JSON array of [name, value] pairs, which can keep order and repeats where
  // an object could not. The refused call further down leaves them out altogether.
  auto ok = call({{"url", url("evm.rpc.test")},
                  {"body", "{}"},
                  {"headers", nlohmann::json::array({nlohmann::json::array({"x-a", "1"})})}});
  ASSERT_TRUE(ok.ok) << ok.error;
  EXPECT_EQ(ok.value, R"({"jsonrpc":"2.0","id":1,"result":"0x1"})");
  EXPECT_EQ(server_.requests().at(0).header("x-a"), "1");
  auto refused = call({{"url", url("127.0.0.1")}, {"body", "{}"}});
  EXPECT_EQ(refused.error, "RPC host is not allowed");
}

}  // namespace
}  // namespace pv::host
