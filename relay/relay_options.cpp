/*
 * Turns the command line into a RelayConfig or one refusal text, and writes the help.
 * parseCommandLine walks the arguments once, storing each value as it is checked, and stops at the
 * first problem. Rules that involve several options wait until the walk is over, so the order of
 * options does not matter. Defaults come from the config structs and stay wherever an option is
 * not given.
 */
#include "relay/relay_options.hpp"

#include <charconv>
#include <cstdint>
#include <optional>

#include "relay/listen_address.hpp"

namespace pv::relay {
namespace {

// The whole text must be one decimal number from 1 to max. "0", "-5", "12x" and the empty string
// give nullopt, and so does a number too large for 64 bits, which from_chars reports as an error.
std::optional<std::uint64_t> positiveNumber(std::string_view text, std::uint64_t max) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value == 0 ||
      value > max)
    return std::nullopt;
  return value;
}

}  // namespace

std::string usageText() {
  // Default-built structs supply the numbers printed below, so the help follows when a default
  // changes.
  const RelayLimits d;
  const RelayConfig c;
  return "Usage: pellamvault-relay --listen HOST:PORT --db FILE [--tls-cert FILE --tls-key FILE]\n"
         "                         [limits]\n"
         "\n"
         "The sync relay of Pellam Vault: cosigners post proposal documents into their vault's\n"
         "mailbox and read back what the others posted. Documents are stored byte for byte in one\n"
         "SQLite file; the relay trusts none of them and clients verify everything they read.\n"
         "\n"
         "  --listen HOST:PORT       where to listen; port 0 takes a free port. The first line on\n"
         "                           standard output names the address taken.\n"
         "  --db FILE                the store, created when missing\n"
         "  --tls-cert FILE          PEM certificate chain: serve HTTPS\n"
         "  --tls-key FILE           its unencrypted PEM private key\n"
         "\n"
         "Without --tls-cert and --tls-key the relay serves plain HTTP, and only on a loopback\n"
         "address (127.0.0.1, ::1, localhost): run it so behind a TLS reverse proxy on the same\n"
         "machine. Clients reach relays over HTTPS only.\n"
         "\n"
         "Limits:\n"
         "  --max-body-bytes N       largest document accepted (default " +
         std::to_string(d.maxBodyBytes) +
         ")\n"
         "  --max-per-proposal N     envelopes kept per proposal, most recently posted first\n"
         "                           (default " +
         std::to_string(d.maxPerProposal) +
         ")\n"
         "  --max-per-mailbox N      envelopes kept per mailbox, likewise (default " +
         std::to_string(d.maxPerMailbox) +
         ")\n"
         "  --retention-days N       delete envelopes nobody posted for N days (default " +
         std::to_string(std::chrono::duration_cast<std::chrono::days>(d.retention).count()) +
         ")\n"
         "  --threads N              connections served at once (default " +
         std::to_string(c.threads) +
         ")\n"
         "\n"
         "  --help                   this text\n"
         "  --version                the relay's version\n"
         "\n"
         "One line per request goes to standard error (method, path, status, bytes in and out,\n"
         "milliseconds; never a body). SIGTERM or SIGINT stops the relay after the requests in\n"
         "flight.\n";
}

// The views in args must stay valid during the call; what the result keeps is copied into it. An
// option given twice keeps its last value.
std::variant<CommandLine, std::string> parseCommandLine(const std::vector<std::string_view>& args) {
  CommandLine out;
  auto& c = out.config;
  bool listen = false, db = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view name = args[i];
    std::optional<std::string_view> inlineValue;
    // Splits "--name=value" at the first equals sign, so "--db=a=b" names the file "a=b". Without
    // one, the value is taken from the next argument further down.
    if (const auto eq = name.find('='); name.starts_with("--") && eq != std::string_view::npos) {
      inlineValue = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    if (name == "--help" || name == "-h") {
      // The walk goes on after this, so a bad option later on the line is still refused and no
      // help is shown for it.
      out.help = true;
      continue;
    }
    if (name == "--version") {
      out.version = true;
      continue;
    }
    const bool known = name == "--listen" || name == "--db" || name == "--tls-cert" ||
                       name == "--tls-key" || name == "--max-body-bytes" ||
                       name == "--max-per-proposal" || name == "--max-per-mailbox" ||
                       name == "--retention-days" || name == "--threads";
    // Checked before a value is fetched, so an unknown last option is called unknown and not
    // reported as lacking a value. The message quotes the argument as typed, with its inline
    // value.
    if (!known) return "unknown option " + std::string(args[i]);
    std::string_view value;
    if (inlineValue) {
      value = *inlineValue;
    } else if (i + 1 < args.size()) {
      // Advancing i here keeps the loop from reading the value as an option of its own.
      value = args[++i];
    } else {
      return std::string(name) + " needs a value";
    }
    // The refusal names the option, its range and the text given, such as: --threads takes a whole
    // number from 1 to 1024, not "0".
    const auto number = [&](std::uint64_t max) -> std::variant<std::uint64_t, std::string> {
      if (auto n = positiveNumber(value, max)) return *n;
      return std::string(name) + " takes a whole number from 1 to " + std::to_string(max) +
             ", not \"" + std::string(value) + "\"";
    };
    // Stores a checked number in a field of whatever integer type it has; the maximum passed in
    // must fit that type, since the cast does not check. On a refusal the field is left as it was.
    const auto set = [&](auto& field, std::uint64_t max) -> std::optional<std::string> {
      auto n = number(max);
      if (auto* problem = std::get_if<std::string>(&n)) return *problem;
      field = static_cast<std::remove_reference_t<decltype(field)>>(std::get<std::uint64_t>(n));
      return std::nullopt;
    };
    std::optional<std::string> problem;
    if (name == "--listen") {
      auto address = parseListenAddress(value);
      if (auto* p = std::get_if<std::string>(&address)) return *p;
      // The host is kept without its IPv6 brackets, the form isLoopbackHost expects below.
      c.host = std::get<ListenAddress>(address).host;
      c.port = std::get<ListenAddress>(address).port;
      listen = true;
    } else if (name == "--db") {
      if (value.empty()) return "--db needs a file name";
      c.database = std::string(value);
      db = true;
    } else if (name == "--tls-cert") {
      c.tlsCertificate = std::string(value);
    } else if (name == "--tls-key") {
      c.tlsKey = std::string(value);
    } else if (name == "--max-body-bytes") {
      // 64 MiB, or 67108864 bytes, is the most an operator can allow.
      problem = set(c.limits.maxBodyBytes, 64 * 1024 * 1024);
    } else if (name == "--max-per-proposal") {
      problem = set(c.limits.maxPerProposal, 1'000'000);
    } else if (name == "--max-per-mailbox") {
      problem = set(c.limits.maxPerMailbox, 1'000'000);
    } else if (name == "--threads") {
      problem = set(c.threads, 1024);
    } else if (name == "--retention-days") {
      // Retention is a duration, not an integer, so set fills a plain number first: 30 becomes 720
      // hours. After a refusal days is still 0, but the return below discards the whole config.
      std::uint64_t days = 0;
      problem = set(days, 36'500);
      c.limits.retention = std::chrono::days(days);
    }
    if (problem) return *problem;
  }
  // Comes before the checks for required options, so --help and --version work on their own.
  if (out.help || out.version) return out;
  if (!listen) return std::string("missing --listen HOST:PORT");
  if (!db) return std::string("missing --db FILE");
  // True when exactly one of the two was given; a certificate and its key are of use only
  // together.
  if (c.tlsCertificate.has_value() != c.tlsKey.has_value())
    return std::string(c.tlsCertificate ? "--tls-cert needs --tls-key"
                                        : "--tls-key needs --tls-cert");
  if (!c.tlsCertificate && !isLoopbackHost(c.host))
    return "refusing plain HTTP on " + c.host +
           ": without --tls-cert and --tls-key the relay listens only on a loopback address "
           "(127.0.0.1, ::1 or localhost); put a TLS reverse proxy in front of it, or give it a "
           "certificate";
  return out;
}

}  // namespace pv::relay
