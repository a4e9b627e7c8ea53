// verify-proposal: what an auditor runs on a document a cosigner sent, away from the app. The
// same import the app runs — verification, approvals rebuilt from the signatures, the token
// taken from the registry — then the action in plain words. Safe and TRON need nothing but the
// document and the vault record; a Squads document points at chain state, read over --rpc.

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app/adapters/squads/squads_adapter.hpp"
#include "app/chain/chain_clients.hpp"
#include "app/core/https_client.hpp"
#include "app/core/invoke.hpp"
#include "app/domain/amount.hpp"
#include "app/domain/chain_family.hpp"
#include "app/domain/networks.hpp"
#include "app/domain/registry_tokens.hpp"
#include "app/domain/vault_json.hpp"
#include "app/exchange/proposal_document.hpp"
#include "base/error.hpp"
#include "boundary/commands.hpp"
#include "tools/cli/cli.hpp"

namespace {

using pv::cli::Args;
using pv::domain::Proposal;
using pv::domain::Vault;

// Checks one proposal document against a vault record and explains it in text. Both inputs are
// read first; then, for a Solana vault only, chain access is wired up over the endpoint given by
// --rpc; then the import coroutine runs to its end on the calling thread, and its proposal is
// described on stdout. A refused document or a missing --rpc ends with this code, while wrong
// usage, unreadable files and an unknown Solana network end with the next one. The description is
// printed only after the import has succeeded.
constexpr int kRefused = 1;
constexpr int kUnreadable = 2;
constexpr const char* kUsage = "verify-proposal --vault VAULT.json [--rpc URL] [FILE]";

// The one host command the Squads adapter needs, answered here over the core's HTTPS client:
// this tool reaches the endpoint the user named and nothing else.
class RpcOnlyHost final : public pv::boundary::CommandCaller {
 public:
  // Works synchronously: the request is made and the reply called before this returns. Failures
  // are handed over as replies with a false first member, since the caller waits for a reply and
  // not for an exception.
  void call(std::string_view name, const nlohmann::json& args, Reply reply) override {
    if (name != "rpc_post")
      return reply({false, nullptr, std::string(name) + " is not available in pellamvault-cli"});
    try {
      pv::app::HttpsRequest request;
      // A missing or mistyped url or body throws here and becomes a failed reply in the handler
      // below.
      request.url = args.at("url").get<std::string>();
      request.body = args.at("body").get<std::string>();
      request.headers = {{"content-type", "application/json"}};
      // Headers are optional and expected as a list of [name, value] pairs; they are added after
      // the content type.
      if (const auto it = args.find("headers"); it != args.end() && it->is_array())
        for (const auto& pair : *it)
          request.headers.emplace_back(pair.at(0).get<std::string>(),
                                       pair.at(1).get<std::string>());
      auto response = pv::app::HttpsClient::perform(request);
      // Only 2xx counts as success. The error text carries at most the first 200 bytes of the
      // body, so a long error page does not flood the terminal.
      if (response.status < 200 || response.status > 299)
        return reply(
            {false, nullptr,
             "HTTP " + std::to_string(response.status) + ": " + response.body.substr(0, 200)});
      // The body is passed on as one JSON string, not parsed, so reading it is left to the caller.
      reply({true, nlohmann::json(std::move(response.body)), {}});
    } catch (const std::exception& e) {
      reply({false, nullptr, e.what()});
    }
  }
};

// A type of its own lets verifyProposal tell input it could not read, exit code 2, from a document
// that was refused.
struct Unreadable : pv::Error {
  using pv::Error::Error;
};

std::string readFile(const std::string& path, const char* what) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Unreadable(std::string("cannot read ") + what + " " + path);
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) throw Unreadable(std::string("cannot read ") + what + " " + path);
  return text;
}

// Three failures end as Unreadable: the file cannot be opened, its text is not JSON, or the JSON
// is not a vault. The parse runs without exceptions, so bad text shows up as a discarded value.
Vault readVault(const std::string& path) {
  const auto json =
      nlohmann::ordered_json::parse(readFile(path, "the vault record"), nullptr, false);
  if (json.is_discarded()) throw Unreadable(path + " is not JSON");
  try {
    return pv::domain::vaultFromJson(json);
  } catch (const pv::Error& e) {
    throw Unreadable(path + " is not a vault record: " + e.what());
  }
}

// The text opens with "verified", so this may be called only with a proposal that came out of a
// successful import.
std::string describe(const Proposal& p, const Vault& vault) {
  std::ostringstream out;
  out << "verified: " << pv::domain::actionKind(p.action) << '\n';
  out << "vault: " << vault.name << " (" << vault.id << ")\n";
  out << "proposal: " << p.id << '\n';
  if (const auto* t = std::get_if<pv::domain::TransferAction>(&p.action)) {
    const auto& token = t->amount.token;
    out << "token: " << token.symbol << " (" << token.name << ") " << token.address << '\n';
    // An absent marker counts as a tracked token, so the warning appears only when it is
    // explicitly true.
    if (token.unverified.value_or(false))
      out << "warning: a token this registry does not track; its decimals (" << token.decimals
          << ") are the sender's word: verify the amount independently\n";
    // The raw integer is shown too because the readable amount depends on the decimals: raw
    // 1500000 reads as 1.5 with 6 decimals but as 15 with 5.
    out << "amount: " << pv::domain::formatAmountWithSymbol(t->amount.raw, token) << " (raw "
        << t->amount.raw.decimal() << ")\n";
    out << "recipient: " << t->recipient << '\n';
  } else if (const auto* c = std::get_if<pv::domain::ChangeSignersAction>(&p.action)) {
    for (const auto& a : c->add) out << "add signer: " << a.address << '\n';
    for (const auto& r : c->remove) out << "remove signer: " << r << '\n';
    out << "new threshold: " << c->newThreshold << '\n';
  } else {
    // Reached by elimination: std::get throws if the action is any other kind, so a new kind of
    // action needs its own branch above.
    out << "cancels nonce: " << std::get<pv::domain::CancelAction>(p.action).nonce << '\n';
  }
  if (vault.chain == pv::domain::kSolana) {
    out << "approvals: on chain, not carried by the document\n";
  } else {
    // The count is information only: fewer approvals than the threshold does not change the exit
    // code.
    out << "approvals proven: " << p.approvals.size() << " of " << vault.threshold << " needed\n";
    for (const auto& a : p.approvals) out << "  signed by " << a.signer << '\n';
  }
  return out.str();
}

int verifyProposal(const Args& args) {
  std::string text;
  Vault vault;
  try {
    const auto files = pv::cli::positional(args);
    // The empty fallback makes a missing --vault and an empty one the same usage error.
    if (files.size() > 1 || pv::cli::optionOr(args, "--vault", "").empty())
      throw Unreadable(std::string("usage: pellamvault-cli ") + kUsage);
    // The vault is read before the document, so a wrong path is reported without first waiting for
    // stdin.
    vault = readVault(pv::cli::option(args, "--vault"));
    text = files.empty() ? pv::cli::readStdin() : readFile(files[0], "the document");
  } catch (const Unreadable& e) {
    std::cerr << e.what() << '\n';
    return kUnreadable;
  }

  const std::string rpc = pv::cli::optionOr(args, "--rpc", "");
  // Stays empty unless the vault is on Solana; the other families are checked from the document
  // and the vault record alone.
  pv::domain::ChainAdapters adapters;
  pv::domain::NetworkTable networks;
  pv::app::HttpsClient https;
  RpcOnlyHost host;
  asio::io_context io;
  pv::app::Invoker invoker(host, io.get_executor());
  std::unique_ptr<pv::app::ChainClients> clients;
  if (vault.chain == pv::domain::kSolana) {
    if (rpc.empty()) {
      std::cerr << "A Squads proposal needs chain access to be verified: its transaction lives "
                   "on chain. Pass --rpc URL (a Solana JSON-RPC endpoint of the vault's "
                   "network).\n";
      return kRefused;
    }
    auto* network = networks.find(vault.chain, vault.networkId);
    if (!network) {
      std::cerr << "unknown Solana network " << vault.networkId << '\n';
      return kUnreadable;
    }
    // Replaces the whole endpoint list of the entry inside networks, the table the adapter is
    // built on, so that the address named by the user is the only one left for this network.
    network->endpoints = {{rpc, "--rpc", std::nullopt}};
    // The clients are created before the adapter that uses them and owned outside this block, so
    // they are still there when the import runs.
    clients = std::make_unique<pv::app::ChainClients>(https, invoker);
    adapters.install(std::make_shared<pv::adapters::squads::SquadsAdapter>(networks, *clients));
  }

  Proposal proposal;
  try {
    // Spawning only queues the coroutine; it runs inside io.run() on this thread. Calling get()
    // before run() would wait forever, as no other thread drives the loop.
    auto done = asio::co_spawn(
        io,
        pv::exchange::importProposalDocument(
            text, vault, pv::domain::trackedTokenLookup(vault.networkId, {}), adapters),
        asio::use_future);
    io.run();
    proposal = done.get();
  } catch (const std::exception& e) {
    // Whatever the import throws ends as a refusal, a failed chain request included: what could
    // not be checked is not accepted.
    std::cerr << e.what() << '\n';
    return kRefused;
  }
  std::cout << describe(proposal, vault);
  return 0;
}

const pv::cli::CliCommand verifyProposalCommand{
    "verify-proposal",
    "--vault VAULT.json [--rpc URL] [FILE]   (verifies a cosigner's document as the app imports "
    "it; FILE or standard input; exit 1: refused, 2: unreadable)",
    verifyProposal};

}  // namespace
