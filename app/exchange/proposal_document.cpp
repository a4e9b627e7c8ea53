#include "app/exchange/proposal_document.hpp"

#include <nlohmann/json.hpp>
#include <vector>

#include "app/adapters/proposal_verification.hpp"
#include "app/domain/json_fields.hpp"
#include "app/domain/proposal_json.hpp"
#include "base/error.hpp"

namespace pv::exchange {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kBigInt = "__bigint";

// Far deeper than any document or transaction we write. The JSON library copies a value it
// moves inside an object, and copying recurses: text nested without end from a relay would
// otherwise end the process instead of being refused.
constexpr std::size_t kMaxNesting = 64;

bool nestedTooDeep(std::string_view text) {
  std::size_t depth = 0;
  bool inString = false, escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxNesting) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

// Every object anywhere that has a __bigint member stands for that integer alone: it becomes
// {"__bigint": "<canonical digits>"}, its other members dropped. False when a __bigint holds no
// integer. Walked with a list instead of recursion: the text may nest as deep as a sender likes.
bool foldBigIntegers(Json& root) {
  std::vector<Json*> todo{&root};
  while (!todo.empty()) {
    Json& value = *todo.back();
    todo.pop_back();
    if (value.is_object()) {
      if (const auto it = value.find(kBigInt); it != value.end()) {
        if (!it->is_string()) return false;
        const auto parsed = domain::UnboundedInt::tryFromDecimal(it->get_ref<const std::string&>());
        if (!parsed) return false;
        Json tagged = Json::object();
        tagged[kBigInt] = parsed->decimal();
        value = std::move(tagged);
        continue;
      }
      for (auto& [key, member] : value.items()) todo.push_back(&member);
    } else if (value.is_array()) {
      for (auto& element : value) todo.push_back(&element);
    }
  }
  return true;
}

const Json* member(const Json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(name);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

// A transfer's amount must have travelled in the tagged form: a plain JSON number has already
// lost digits past 2^53 on the sender's side, and a negative amount moves nothing.
void requireTaggedAmount(const Json& proposal) {
  const Json* action = member(proposal, "action");
  const Json* kind = action ? member(*action, "kind") : nullptr;
  if (!kind || *kind != domain::kTransferKind) return;
  const Json* amount = member(*action, "amount");
  if (!amount || !amount->is_object()) return;  // reported by the record reader, by name
  const Json* raw = member(*amount, "raw");
  if (!raw || !raw->is_object() || !raw->contains(kBigInt) ||
      (*raw)[kBigInt].get_ref<const std::string&>().starts_with("-"))
    throw Error(kMalformedAmount);
}

}  // namespace

std::string serializeProposalDocument(const domain::Proposal& proposal) {
  Json document = Json::object();
  document["pellamvault"] = 1;
  document["proposal"] = domain::proposalToJson(proposal);
  return domain::json_fields::dump(document);
}

asio::awaitable<domain::Proposal> importProposalDocument(std::string text, domain::Vault vault,
                                                         FindLocalToken findLocalToken,
                                                         domain::ChainAdapters& adapters) {
  if (nestedTooDeep(text)) throw Error(kNotAProposalFile);
  Json document = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded() || !foldBigIntegers(document)) throw Error(kNotAProposalFile);

  const Json* version = member(document, "pellamvault");
  // The number 1 only: a version written as text is a different format.
  if (!version || !version->is_number() || version->get<double>() != 1.0 ||
      !member(document, "proposal"))
    throw Error(kUnsupportedVersion);
  Json& record = document["proposal"];
  requireTaggedAmount(record);

  // The sender's state and execution reference mean nothing here; the receiver's sync works
  // them out again from chain.
  if (record.is_object()) {
    record["state"] = domain::stateText(domain::ProposalState::Pending);
    record.erase("executedTxRef");
  }
  domain::Proposal proposal;
  try {
    proposal = domain::proposalFromJson(record);
  } catch (const Error& e) {
    throw Error(std::string("Malformed proposal in proposal file (") + e.what() + ")");
  }

  // The carried transaction is JSON text of its own, read by the family's checks.
  if (nestedTooDeep(proposal.backendRef))
    throw adapters::tamperingError("Proposal carries no readable transaction");
  co_await adapters::verifyImportedProposal(adapters, vault, proposal);

  proposal.approvals = adapters::recoverVaultApprovals(vault, proposal);
  proposal.state = domain::ProposalState::Pending;
  proposal.executedTxRef.reset();

  if (auto* transfer = std::get_if<domain::TransferAction>(&proposal.action)) {
    auto& token = transfer->amount.token;
    // Name, symbol and decimals prove nothing; only the receiver's own registry is believed.
    if (auto local = findLocalToken ? findLocalToken(token) : std::nullopt) {
      token = std::move(*local);
    } else {
      token.unverified = true;
    }
  }
  co_return proposal;
}

std::optional<std::string> documentProposalId(std::string_view text) {
  if (nestedTooDeep(text)) return std::nullopt;
  const Json document = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  const Json* proposal = document.is_discarded() ? nullptr : member(document, "proposal");
  const Json* id = proposal ? member(*proposal, "id") : nullptr;
  if (!id || !id->is_string()) return std::nullopt;
  return id->get<std::string>();
}

}  // namespace pv::exchange
