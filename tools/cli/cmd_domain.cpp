// Amount and address subcommands, for auditors checking what a proposal will move: the same
// parsing, formatting and validation the transfer flow applies.

#include <charconv>
#include <iostream>

#include "app/domain/address_validation.hpp"
#include "app/domain/amount.hpp"
#include "app/domain/chain_family.hpp"
#include "base/error.hpp"
#include "tools/cli/cli.hpp"

namespace {

using pv::cli::Args;

// Three subcommands turn command-line words into calls to the domain layer and print one line
// each. Amounts are converted in both directions between text and raw integers, with the decimals
// taken from the command line and checked here first; addresses are checked for a named chain
// family. Bad options and wrong word counts are thrown as pv::Error, while a refused address is an
// ordinary result, reported on stderr with exit code 1.
int parseDecimals(const std::string& text) {
  int value = -1;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be consumed: "18" passes, "18x" stops before the x, and "256" and "-1"
  // parse but fall outside the range.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < 0 ||
      value > 255)
    throw pv::Error("--decimals must be a whole number from 0 to 255");
  return value;
}

// Refuses both none and several, so an unquoted amount with a space in it, such as 1 000, is an
// error and not read as 1.
std::string single(const std::vector<std::string>& words, const char* usage) {
  if (words.size() != 1) throw pv::Error(std::string("usage: ") + usage);
  return words[0];
}

const pv::cli::CliCommand amountParse{
    "amount-parse",
    "--decimals D --symbol S [--family evm|tron|solana --native] <text>   (prints the raw integer)",
    [](const Args& args) {
      pv::domain::Token token;
      token.chain = pv::cli::optionOr(args, "--family", "evm");
      if (!pv::domain::isChainFamily(token.chain))
        throw pv::Error("--family must be evm, tron or solana");
      token.decimals = parseDecimals(pv::cli::option(args, "--decimals"));
      token.symbol = pv::cli::option(args, "--symbol");
      // Only "native" matters for the limits; any other address is a contract token.
      token.address = pv::cli::flag(args, "--native") ? "native" : "contract";
      // Naming --native as a flag keeps the lookup from taking the word after it as its value: in
      // "--native 1.5" the amount is still positional.
      std::string text = single(pv::cli::positional(args, {"--native"}),
                                "amount-parse --decimals D --symbol S <text>");
      std::cout << pv::domain::parseAmount(text, token).decimal() << '\n';
      return 0;
    }};

const pv::cli::CliCommand amountFormat{
    "amount-format", "--decimals D <raw>   (prints the amount as the screens show it)",
    [](const Args& args) {
      int decimals = parseDecimals(pv::cli::option(args, "--decimals"));
      std::string raw = single(pv::cli::positional(args), "amount-format --decimals D <raw>");
      // The raw text goes through UnboundedInt, so no machine integer width limits it.
      std::cout << pv::domain::formatAmount(pv::domain::UnboundedInt::fromDecimal(raw), decimals)
                << '\n';
      return 0;
    }};

const pv::cli::CliCommand address{"address", "<evm|tron|solana> <text>   (prints the normal form)",
                                  [](const Args& args) {
                                    auto words = pv::cli::positional(args);
                                    // Order matters: the first word is the family, the second the
                                    // address.
                                    if (words.size() != 2)
                                      throw pv::Error("usage: address <evm|tron|solana> <text>");
                                    auto result = pv::domain::validateAddress(words[0], words[1]);
                                    if (!result.ok) {
                                      std::cerr << result.reason << '\n';
                                      return 1;
                                    }
                                    std::cout << result.normal << '\n';
                                    return 0;
                                  }};

}  // namespace
