// pellamvault-cli verify-proposal, run as an auditor runs it: exit 0 with the action in words,
// 1 with the app's refusal, 2 when the input cannot be read.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "app/exchange/proposal_document.hpp"
#include "tests/app/exchange/signed_documents.hpp"
#include "tests/support/https_test_server.hpp"

// Declared outside the namespaces because its definition is at global scope; inside pv::exchange
// this would name another function and fail to link.
const char* pvTestDataDir();

namespace pv::exchange {
namespace {

using namespace fixtures;

struct Outcome {
  // Exit codes run from 0 to 255, so -1 can only mean that no ordinary exit took place.
  int exit = -1;
  std::string out, err;
};

// Runs the real program through the shell and collects its exit code and both output streams from
// files in a scratch directory.
class CliVerifyTest : public ::testing::Test {
 protected:
  CliVerifyTest() { std::filesystem::create_directories(dir_); }
  ~CliVerifyTest() override { std::filesystem::remove_all(dir_); }

  std::string fixture(const std::string& name) const {
    return std::string(pvTestDataDir()) + "/fixtures/" + name;
  }
  std::string write(const std::string& name, const std::string& text) const {
    const auto path = (dir_ / name).string();
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the program is started.
    std::ofstream(path) << text;
    return path;
  }
  std::string slurp(const std::filesystem::path& path) const {
    std::ifstream in(path);
    // A file that cannot be opened reads as an empty string, not as an error.
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // `arguments` are paths and flags without spaces or quotes.
  Outcome cli(const std::string& arguments, const std::string& stdinFile = "/dev/null") const {
    // The shell splits this line, hence the rule about spaces and quotes. Standard input comes
    // from /dev/null unless a file is given, so a run that reads it meets the end at once and does
    // not wait on a terminal.
    const std::string command = std::string(PV_CLI) + " verify-proposal " + arguments + " <" +
                                stdinFile + " >" + (dir_ / "out").string() + " 2>" +
                                (dir_ / "err").string();
    const int status = std::system(command.c_str());
    // std::system returns a wait status, not the exit code, so the code has to be taken out with
    // the macros. Both files are read after the program has ended and are therefore complete.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(dir_ / "out"), slurp(dir_ / "err")};
  }

  // The process id keeps test programs running side by side out of each other's files. Tests
  // within one process share the path one after another, each removing it at the end.
  std::filesystem::path dir_ =
      std::filesystem::temp_directory_path() / ("pv-cli-test-" + std::to_string(::getpid()));
};

TEST_F(CliVerifyTest, PrintsTheVerifiedActionOfASafeDocument) {
  const auto result =
      cli("--vault " + fixture("safe_vault.json") + " " + fixture("safe_transfer.json"));
  EXPECT_EQ(result.exit, 0) << result.err;
  // The whole output is pinned, line by line. The raw amount 1500000 with the token's 6 decimals
  // reads as 1.5.
  EXPECT_EQ(result.out,
            "verified: transfer\n"
            "vault: Treasury (evm:11155111:0x1111111111111111111111111111111111111111)\n"
            "proposal: " +
                safeTransfer().id +
                "\n"
                "token: USDC (USD Coin (testnet)) 0x1c7D4B196Cb0C7B01d743Fbc6116a902379C7238\n"
                "amount: 1.5 USDC (raw 1500000)\n"
                "recipient: 0x2222222222222222222222222222222222222222\n"
                "approvals proven: 2 of 2 needed\n"
                "  signed by " +
                owner(1) +
                "\n"
                "  signed by " +
                owner(2) + "\n");

  // The same from standard input, on TRON.
  const auto tron = cli("--vault " + fixture("tron_vault.json"), fixture("tron_transfer.json"));
  // No document is named on the command line here, so the program takes it from standard input.
  EXPECT_EQ(tron.exit, 0) << tron.err;
  EXPECT_NE(tron.out.find("amount: 1 TRX (raw 1000000)\n"), std::string::npos) << tron.out;
}

TEST_F(CliVerifyTest, RefusalsAndUnreadableInput) {
  domain::Proposal altered = safeTransfer({1});
  // Changes the stated recipient after the document was built. The transaction inside still pays
  // the old one, and that contradiction is what must be found.
  std::get<domain::TransferAction>(altered.action).recipient = owner(3);
  const std::string alteredFile = write("altered.json", serializeProposalDocument(altered));
  const std::string vault = "--vault " + fixture("safe_vault.json");

  // Code 1 means a proposal was judged and refused, code 2 that the judging could not start. The
  // same kind of mistake falls on either side: a vault record given as the document is refused
  // with 1, while a document given as the vault record ends with 2.
  struct Case {
    const char* name;
    std::string arguments;
    int exit;
    std::string err;  // the start of what is written on standard error
  } cases[] = {
      {"altered", vault + " " + alteredFile, 1,
       "Transaction pays a different recipient than stated (possible tampering)\n"},
      {"another vault's document", vault + " " + fixture("tron_transfer.json"), 1,
       "Proposal is addressed to a different vault (possible tampering)\n"},
      {"not a document", vault + " " + fixture("safe_vault.json"), 1,
       "Unsupported proposal file version\n"},
      {"Squads offline",
       "--vault " + fixture("squads_vault.json") + " " + fixture("squads_transfer.json"), 1,
       "A Squads proposal needs chain access"},
      {"no such document", vault + " " + (dir_ / "missing.json").string(), 2, "cannot read"},
      {"no such vault", "--vault " + (dir_ / "missing.json").string() + " " + alteredFile, 2,
       "cannot read"},
      {"vault record unreadable", "--vault " + alteredFile + " " + alteredFile, 2, alteredFile},
      {"no vault", fixture("safe_transfer.json"), 2, "usage:"},
  };
  for (const auto& c : cases) {
    const auto result = cli(c.arguments);
    EXPECT_EQ(result.exit, c.exit) << c.name << ": " << result.err;
    // Only the start is compared, as some messages go on with details such as a path or the usage
    // text.
    EXPECT_TRUE(result.err.starts_with(c.err)) << c.name << ": " << result.err;
    // A refused run prints nothing on standard output, so a script reading it never finds part of
    // a verified action.
    EXPECT_EQ(result.out, "") << c.name;
  }
}

TEST_F(CliVerifyTest, ReadsASquadsTransactionOverTheEndpointGiven) {
  // Answers as a Solana JSON-RPC node does for an unknown account: a successful reply whose value
  // is null, under the id of the request.
  test::HttpsTestServer solana([](const test::HttpRequest& r) {
    const auto call = nlohmann::json::parse(r.body);
    // No such account: the transaction the document names was never created.
    return test::HttpResponse::json(
        nlohmann::json{{"jsonrpc", "2.0"},
                       {"id", call["id"]},
                       {"result", {{"context", {{"slot", 1}}}, {"value", nullptr}}}}
            .dump());
  });
  // A named object, so it lasts for both runs of the program below.
  test::TestNetwork network{{{"sol.rpc.test", solana.port()}}};
  const std::string arguments = "--vault " + fixture("squads_vault.json") +
                                " --rpc https://sol.rpc.test:" + std::to_string(solana.port()) +
                                " " + fixture("squads_transfer.json");

  const auto absent = cli(arguments);
  // The input was readable and the chain gave an answer, so this is a refusal with code 1, not an
  // input error with code 2.
  EXPECT_EQ(absent.exit, 1);
  EXPECT_EQ(absent.err, "Proposal does not exist on chain — refusing an unverifiable envelope\n");
  // Must stop the test when it fails, since the next line reads the first request.
  ASSERT_FALSE(solana.requests().empty());
  EXPECT_EQ(nlohmann::json::parse(solana.requests()[0].body)["method"], "getAccountInfo");

  // From here on the endpoint fails instead of answering. The message must differ from the one
  // above: a node that is down does not prove that the account is absent.
  solana.setHandler([](const test::HttpRequest&) { return test::HttpResponse::json("{}", 503); });
  const auto down = cli(arguments);
  EXPECT_EQ(down.exit, 1);
  EXPECT_EQ(down.err, "Proposal could not be verified against chain state\n");
}

}  // namespace
}  // namespace pv::exchange
