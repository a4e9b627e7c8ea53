/*
 * Checks how the text of a failure becomes the message a user sees. The parameterised table feeds
 * in one error text and chain family per row and expects a message key with its parameters, or no
 * key when the text itself is to be shown. The rules are matched against a cleaned copy in which
 * hashes, addresses and fractions are blanked, so the digits of an amount aren't taken for a
 * status word. The single tests after it cover cutting, the English texts and the cleaning itself.
 */
#include "app/device/ledger_error_message.hpp"

#include <gtest/gtest.h>

#include <string>

#include "app/device/transport_errors.hpp"

namespace pv::device {
namespace {

// One row of the table. The family matters even for shared rules, because it supplies the app name
// in the parameters.
struct Case {
  std::string message;
  std::string family;
  std::string key;  // empty: the message itself (cut) is shown
  TextParams params = {};
};

// GoogleTest finds this by argument lookup and prints the error text for a failing row, not a dump
// of the struct.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.message;
}

class LedgerErrorMessageTest : public ::testing::TestWithParam<Case> {};

TEST_P(LedgerErrorMessageTest, MapsTheFailureToOneMessage) {
  const Case& c = GetParam();
  const UserMessage m = ledgerErrorMessage(c.message, domain::chainFamily(c.family));
  EXPECT_EQ(m.key, c.key) << c.message;
  EXPECT_EQ(m.params, c.params) << c.message;
  if (c.key.empty()) {
    // The shown text is the original, not the cleaned copy: an address that was blanked for
    // matching still appears in full.
    EXPECT_EQ(m.text, c.message);
  }
}

// These texts end in the code, as in "(0x6985)", so the rows match against what the transport
// really throws.
const std::string kStatus6985 = statusMessage(0x6985);
const std::string kStatus6982 = statusMessage(0x6982);

// Rows with overlapping words fix the order of the rules: a reverted execution that mentions
// insufficient funds gets no key, although the funds wording alone would give insufficientGas.
// Matching ignores case, as the 6a8c and 6A8D rows and "REJECTED" show. The transaction parameter
// is shortened to 0x and eight digits.
INSTANTIATE_TEST_SUITE_P(
    Rules, LedgerErrorMessageTest,
    ::testing::Values(
        Case{"executionReverted:0xabcdef0123456789abcdef",
             "evm",
             "executionReverted",
             {{"tx", "0xabcdef01"}}},
        Case{statusMessage(0x6807), "tron", "appNotInstalled", {{"app", "Tron"}}},
        Case{statusMessage(0x6511), "solana", "openChainApp", {{"app", "Solana"}}},
        Case{"Ledger device: CLA_NOT_SUPPORTED (0x6e00)",
             "evm",
             "openChainApp",
             {{"app", "Ethereum"}}},
        Case{"ins_not_supported", "evm", "openChainApp", {{"app", "Ethereum"}}},
        Case{statusMessage(0x5515), "evm", "deviceLockedErr"},
        Case{kStatus6982, "evm", "deviceLockedErr"},
        Case{"eip712ContextStuck", "evm", "eip712ContextStuck"},
        Case{"alreadyVoted", "solana", "alreadyVoted"},
        Case{"proposalNotOpen", "solana", "proposalNotOpen"},
        Case{"multipleLedgers", "evm", "multipleLedgers"},
        Case{"Ledger device: UNKNOWN_ERROR (0x6a8c)", "tron", "tronSignByHash"},
        Case{"Ledger device: UNKNOWN_ERROR (0x6A8D)", "tron", "tronCustomContract"},
        Case{"blindSigningRequired", "evm", "blindSigningRequired"},
        Case{"Ledger device: UNKNOWN_ERROR (0x6980)", "evm", "signSessionLost"},
        Case{"Ledger exchange timed out", "evm", "exchangeTimeout"},
        Case{"Ledger device: Io error", "evm", "wakeDeviceErr"},
        Case{"BLE connection closed", "evm", "wakeDeviceErr"},
        Case{kStatus6985, "evm", "userRejected"},
        Case{"Transaction REJECTED by user", "evm", "userRejected"},
        Case{"insufficient funds for gas * price + value", "evm", "insufficientGas"},
        Case{"transfer amount exceeds the balance of the account", "tron", "insufficientGas"},
        // Chain texts mention the words above; the revert wins over the funds wording.
        Case{"execution reverted: insufficient funds for transfer", "evm", ""},
        // A status word inside an address, a hash or an amount is not the device's answer.
        Case{"cannot pay from 0x1234567890abcdef6985aaaabbbbccccddddeeee", "evm", ""},
        Case{"account TQn9Y2khEsLJW1ChVWFMSMeRDow5KcbLSE6985 unknown", "tron", ""},
        Case{"balance 0.6985 TRX too low", "tron", ""},
        // A short hex run is not cleaned: there the status word is real.
        Case{"answer 0x6985", "evm", "userRejected"}, Case{"Ledger not connected", "evm", ""}));

TEST(LedgerErrorMessage, CutsAnUnknownLongMessageAt200Characters) {
  const std::string message(250, 'x');
  const UserMessage m = ledgerErrorMessage(message, domain::ChainFamily::Evm);
  EXPECT_TRUE(m.key.empty());
  // The ellipsis is added to the 200 characters and isn't counted among them.
  EXPECT_EQ(m.text, std::string(200, 'x') + "…");
}

TEST(LedgerErrorMessage, GivesTheEnglishTextWithItsParameters) {
  EXPECT_EQ(ledgerErrorMessage(statusMessage(0x6807), domain::ChainFamily::Solana).text,
            "The Solana app is not installed on this Ledger — install it from Ledger Wallet (My "
            "Ledger), then retry");
  EXPECT_EQ(ledgerErrorMessage(kStatus6985, domain::ChainFamily::Evm).text, "Rejected on the device");
  // Turning the message into an error keeps both sides: the key for code that decides on it, and
  // the finished English text with the app name filled in.
  const auto e = ledgerErrorMessage(statusMessage(0x6D00), domain::ChainFamily::Tron).toError();
  EXPECT_EQ(e.key(), "openChainApp");
  EXPECT_STREQ(e.what(), "Open the Tron app on your Ledger, then retry");
}

TEST(LedgerErrorMessage, CleansHexBase58AndFractions) {
  // Twenty hex digits collapse to 0x… and 1.5 becomes #, each leaving the words around it alone.
  EXPECT_EQ(cleanErrorMessage("tx 0x0123456789abcdef0123 in 1.5 s"), "tx 0x… in # s");
  // The address has 34 characters. The full stop isn't a Base58 character, so it stays.
  EXPECT_EQ(cleanErrorMessage("to TQn9Y2khEsLJW1ChVWFMSMeRDow5KcbLSE."), "to ….");
  // Too short to be an address stays as it is.
  EXPECT_EQ(cleanErrorMessage("0x0123 abcdefghijk"), "0x0123 abcdefghijk");
  // A longer run (a signature) goes in pieces of up to 44; a tail under 32 stays.
  const std::string run(88, 'A');
  // The run is 88 + 36 = 124 characters long and breaks into 44, 44 and 36. The last piece still
  // reaches 32, so the 6985 in it disappears too.
  EXPECT_EQ(cleanErrorMessage("sig " + run + "6985ABCDEFGHJKLMNPQRSTUVWXYZabcdefgh"), "sig ………");
  // Here 88 + 5 characters leave a tail of five after two full pieces, and that tail remains
  // readable.
  EXPECT_EQ(cleanErrorMessage("sig " + run + "69853 sent"), "sig ……69853 sent");
}

}  // namespace
}  // namespace pv::device
