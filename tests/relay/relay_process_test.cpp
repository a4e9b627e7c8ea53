// The relay as an operator runs it: its command line, restarts, stopping, and TLS.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "tests/relay/relay_fixture.hpp"
#include "tests/support/https_test_server.hpp"

namespace pv::test {
namespace {

const std::string kVault = mailboxOf("solana:mainnet:SquadsVault111");

// Runs SQL on a database file, which sqlite3_open creates if it is missing. ASSERT needs a
// function returning void, and a failure leaves this helper but not the calling test.
void sqlite(const std::filesystem::path& file, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

TEST(RelayProcess, ARestartOnTheSameStoreHandsBackEverything) {
  RelayRig rig;
  const auto other = mailboxOf("tron:mainnet:TQ");
  std::vector<std::string> docs;
  for (const std::string id : {"a", "b", "c"}) {
    // The accented letter makes the restart prove that non-ASCII bytes survive on disk too.
    docs.push_back(exchangeDoc(id, "\"é\""));
    ASSERT_EQ(rig.push(kVault, id, docs.back()).status, 201);
  }
  ASSERT_EQ(rig.push(other, "z", exchangeDoc("z")).status, 201);
  // Stopping first releases the store and makes the exit code checkable: zero means an orderly
  // end.
  ASSERT_EQ(rig.relay.stop(), 0);
  // Closed cleanly: the write-ahead log was folded into the store and removed.
  EXPECT_FALSE(std::filesystem::exists(rig.db().string() + "-wal"));

  // The same arguments name the same store, but port 0 asks for a free port again, so requests
  // must use again.url() and not the rig's helpers, which still point at the stopped relay.
  RelayProcess again(rig.args({}));
  HttpClient http;
  const auto pulled = nlohmann::json::parse(http.get(again.url() + "/mailbox/" + kVault).body);
  EXPECT_EQ(pulled.at("envelopes").get<std::vector<std::string>>(), docs);
  const auto z = nlohmann::json::parse(http.get(again.url() + "/mailbox/" + other).body);
  EXPECT_EQ(z.at("envelopes").get<std::vector<std::string>>(),
            std::vector<std::string>{exchangeDoc("z")});
}

TEST(RelayProcess, StopsAfterTheRequestInFlightAndKeepsIt) {
  RelayRig rig;
  const auto doc = exchangeDoc("in-flight", "\"" + std::string(20000, 's') + "\"");
  // Announces the full length of the body, so after the first half the relay has to keep waiting
  // for the rest.
  const std::string head = "POST /mailbox/" + kVault + "/" + proposalKeyOf("in-flight") + "/" +
                           envelopeHashOf(doc) +
                           " HTTP/1.1\r\nHost: relay\r\nContent-Type: application/json\r\n"
                           "Content-Length: " +
                           std::to_string(doc.size()) + "\r\n\r\n";
  // A raw socket lets the test stop in the middle of a request, with half of the body sent.
  const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(rig.relay.port()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // A first exchange on the connection: from here on a worker serves it. (A connection still
  // waiting to be accepted when the stop comes is closed unserved.)
  const std::string health = "GET /health HTTP/1.1\r\nHost: relay\r\n\r\n";
  ASSERT_EQ(::write(sock, health.data(), health.size()), static_cast<ssize_t>(health.size()));
  char buf[4096];
  std::string answer;
  // An answer may arrive in several pieces, so reading goes on until the service name is seen; a
  // closed connection or an error fails the test instead of looping.
  while (answer.find("pellamvault-relay") == std::string::npos) {
    const ssize_t n = ::read(sock, buf, sizeof buf);
    ASSERT_GT(n, 0);
    answer.append(buf, static_cast<std::size_t>(n));
  }
  const std::string first = head + doc.substr(0, doc.size() / 2);
  ASSERT_EQ(::write(sock, first.data(), first.size()), static_cast<ssize_t>(first.size()));
  // Gives the worker time to start on the request before the signal arrives.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  ::kill(rig.relay.pid(), SIGTERM);
  // Gives the stop time to take effect while the body is still incomplete; sending the rest at
  // once could let the request finish before the relay has begun to stop.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::string rest = doc.substr(doc.size() / 2);
  ASSERT_EQ(::write(sock, rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
  answer.clear();
  // Reads until the relay closes the connection, which it is expected to do after this last answer
  // because it is stopping.
  for (ssize_t n; (n = ::read(sock, buf, sizeof buf)) > 0;)
    answer.append(buf, static_cast<std::size_t>(n));
  ::close(sock);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 201")) << answer;
  EXPECT_EQ(rig.relay.stop(), 0);

  // A 201 is a promise to keep the document, so a second relay on the same store must hand it
  // back.
  RelayProcess again(rig.args({}));
  HttpClient http;
  const auto pulled = nlohmann::json::parse(http.get(again.url() + "/mailbox/" + kVault).body);
  EXPECT_EQ(pulled.at("envelopes").get<std::vector<std::string>>(), std::vector<std::string>{doc});
}

TEST(RelayProcess, RefusesWhatItCannotServeSafelyOrAtAll) {
  TempDir dir;
  const auto db = (dir.path() / "relay.db").string();
  const auto [cert, key] = HttpsTestServer::leafFiles();
  // The temporary stream is closed at the end of the statement, so the 15 bytes are on disk before
  // a relay looks at them.
  std::ofstream(dir.path() / "notes.txt") << "not a database\n";
  // A valid SQLite file whose table belongs to some other program.
  sqlite(dir.path() / "foreign.db", "CREATE TABLE accounts (id INTEGER)");
  // SQLite keeps user_version in the file header; the relay is expected to take 2 as the mark of a
  // newer release and leave the store alone.
  sqlite(dir.path() / "newer.db", "PRAGMA user_version = 2");
  // Holds a port for the case where the address is taken. It has a store of its own, so the port
  // is the sole thing in conflict.
  RelayProcess running({"--listen", "127.0.0.1:0", "--db", (dir.path() / "running.db").string()});
  const auto taken = "127.0.0.1:" + std::to_string(running.port());

  // Code 2 stands for a command line that is wrong in itself; code 1 for one that reads well but
  // fails on the port, the store or the TLS files.
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string message;  // a part of standard error
  };
  // The malformed addresses lack a port, exceed 65535 or give an IPv6 address without brackets.
  // The last case pairs the CA's certificate with the leaf's key: both files can be read, but they
  // do not belong together.
  const std::vector<Case> cases = {
      {{"--listen", "0.0.0.0:0", "--db", db}, 2, "refusing plain HTTP on 0.0.0.0"},
      {{"--listen", "[::]:0", "--db", db}, 2, "refusing plain HTTP on ::"},
      {{"--listen", "192.0.2.10:8080", "--db", db}, 2, "only on a loopback address"},
      {{"--listen", "relay.example.org:80", "--db", db}, 2, "only on a loopback address"},
      {{"--listen", "127.0.0.1", "--db", db}, 2, "malformed listen address"},
      {{"--listen", "127.0.0.1:65536", "--db", db}, 2, "malformed listen address"},
      {{"--listen", "::1:80", "--db", db}, 2, "malformed listen address"},
      {{"--listen", "127.0.0.1:0"}, 2, "missing --db"},
      {{"--db", db}, 2, "missing --listen"},
      {{"--listen", "127.0.0.1:0", "--db", db, "--tls-cert", cert.string()},
       2,
       "--tls-cert needs --tls-key"},
      {{"--listen", "127.0.0.1:0", "--db", db, "--max-per-mailbox", "0"}, 2, "whole number"},
      {{"--listen", "127.0.0.1:0", "--db", db, "--retention-days", "-3"}, 2, "whole number"},
      {{"--listen", "127.0.0.1:0", "--db", db, "--threads"}, 2, "--threads needs a value"},
      {{"--listen", "127.0.0.1:0", "--db", db, "--verbose"}, 2, "unknown option --verbose"},
      {{"--listen", taken, "--db", db}, 1, "cannot listen on " + taken},
      {{"--listen", "127.0.0.1:0", "--db", dir.path().string()}, 1, "cannot open the store"},
      {{"--listen", "127.0.0.1:0", "--db", (dir.path() / "notes.txt").string()},
       1,
       "not a database"},
      {{"--listen", "127.0.0.1:0", "--db", (dir.path() / "foreign.db").string()},
       1,
       "another application's database"},
      {{"--listen", "127.0.0.1:0", "--db", (dir.path() / "newer.db").string()}, 1, "newer relay"},
      {{"--listen", "127.0.0.1:0", "--db", db, "--tls-cert", (dir.path() / "none.pem").string(),
        "--tls-key", key.string()},
       1,
       "cannot use the TLS certificate"},
      {{"--listen", "127.0.0.1:0", "--db", db, "--tls-cert", HttpsTestServer::caFile().string(),
        "--tls-key", key.string()},
       1,
       "does not belong to the certificate"},
  };
  for (const auto& c : cases) {
    // Joins the arguments into one line, so a failure names the command that caused it.
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    const auto exit = RelayProcess::runToExit(c.args);
    EXPECT_EQ(exit.code, c.code);
    EXPECT_NE(exit.err.find(c.message), std::string::npos) << exit.err;
  }
  // Nothing it refused touched the files it was pointed at.
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "notes.txt"), 15u);
  // Help is a success, so it goes to standard output with code 0, unlike the refusals, which write
  // to standard error.
  const auto help = RelayProcess::runToExit({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("only on a loopback"), std::string::npos) << help.out;
}

TEST(RelayProcess, ServesHttpsWithItsCertificateOnAnyAddress) {
  TempDir dir;
  const auto [cert, key] = HttpsTestServer::leafFiles();
  RelayProcess relay({"--listen", "0.0.0.0:0", "--db", (dir.path() / "relay.db").string(),
                      "--tls-cert", cert.string(), "--tls-key", key.string()});
  ASSERT_TRUE(relay.url().starts_with("https://"));
  // Given the test CA's file, since the leaf certificate comes from the test's own files and not
  // from a public authority.
  HttpClient https(HttpsTestServer::caFile());
  EXPECT_EQ(https.get(relay.url() + "/health").status, 200);
  const auto doc = exchangeDoc("tls");
  EXPECT_EQ(https
                .postJson(relay.url() + "/mailbox/" + kVault + "/" + proposalKeyOf("tls") + "/" +
                              envelopeHashOf(doc),
                          doc)
                .status,
            201);
  const auto pulled = nlohmann::json::parse(https.get(relay.url() + "/mailbox/" + kVault).body);
  EXPECT_EQ(pulled.at("envelopes").get<std::vector<std::string>>(), std::vector<std::string>{doc});

  // Nothing is served in the clear on that port.
  HttpClient plain;
  const auto url = "http://127.0.0.1:" + std::to_string(relay.port()) + "/health";
  // Either a failed request, which throws, or a status other than 200 counts as not served.
  bool served = false;
  try {
    served = plain.get(url).status == 200;
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(served);
}

}  // namespace
}  // namespace pv::test
