/*
 * Replays scripted sequences of BlueZ events into a BluezDiscovery and compares what it reports as
 * found. Small builder functions make Step values, and run feeds them in order to a fresh object,
 * then reads found() once after the last step. The order of steps is the point of most cases: the
 * same device data counts or not depending on whether it arrives before begin, between begin and
 * end, or in a listing. Results are flattened to strings, so a whole outcome can be written in the
 * case table.
 */
#include "host/ledger/bluez_discovery.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace pv::host {
namespace {

const std::string kHci0 = "/org/bluez/hci0";
const std::string kLedgerService = "13d63400-2c97-0004-0000-4c6564676572";

// Follows BlueZ's object naming, where the colons of the address become underscores:
// C1:00:00:00:00:0A on hci0 gives /org/bluez/hci0/dev_C1_00_00_00_00_0A. The loop covers the
// adapter prefix too, which has no colons to lose.
std::string pathOf(const std::string& address, const std::string& adapter = kHci0) {
  std::string p = adapter + "/dev_" + address;
  for (auto& c : p)
    if (c == ':') c = '_';
  return p;
}

// A Device1 object as GetManagedObjects or InterfacesAdded give it.
BluezProperties device(const std::string& address, std::optional<std::string> name,
                       std::optional<std::int64_t> rssi, const std::string& adapter = kHci0) {
  // The Alias is set to a text that no expected result contains, so a discovery that fell back to
  // it for a missing name would fail the case that expects "-".
  BluezProperties p{{"Adapter", adapter},
                    {"Address", address},
                    {"Paired", true},
                    {"Connected", false},
                    {"Alias", "whatever"},
                    {"Class", std::int64_t{0}},
                    {"UUIDs", std::vector<std::string>{kLedgerService}}};
  // An absent optional leaves the key out altogether, which is how a property BlueZ does not hold
  // looks in a listing.
  if (name) p["Name"] = *name;
  if (rssi) p["RSSI"] = *rssi;
  return p;
}

// One event of a script. The kind decides which of the other fields run reads; the rest stay
// empty.
struct Step {
  enum Kind { Begin, End, Snapshot, Added, Changed, Removed } kind;
  std::map<std::string, BluezProperties> devices = {};  // Snapshot; Added: the one device
  BluezProperties changed = {};
  std::vector<std::string> invalidated = {};
  std::string path = {};  // Changed, Removed
};

Step begin() {
  return {Step::Begin};
}
Step end() {
  return {Step::End};
}
Step snapshot(std::map<std::string, BluezProperties> devices) {
  return {Step::Snapshot, std::move(devices)};
}
Step added(const std::string& path, BluezProperties props) {
  // The single device travels in the same map that a snapshot uses, so run takes its path and
  // properties from the first entry.
  return {Step::Added, {{path, std::move(props)}}};
}
Step changed(const std::string& path, BluezProperties props,
             std::vector<std::string> invalidated = {}) {
  // The values are matched to the fields by position, so the order here must follow the
  // declaration order in Step.
  return {Step::Changed, {}, std::move(props), std::move(invalidated), path};
}
Step removed(const std::string& path) {
  return {Step::Removed, {}, {}, {}, path};
}

// "<address> <name or -> <service count>" per device found.
std::vector<std::string> run(const std::vector<Step>& steps) {
  // A new object per script keeps marks and cached properties of one case out of the next.
  BluezDiscovery d(kHci0);
  for (const auto& s : steps) {
    switch (s.kind) {
      case Step::Begin:
        d.begin();
        break;
      case Step::End:
        d.end();
        break;
      case Step::Snapshot:
        d.snapshot(s.devices);
        break;
      case Step::Added:
        // Relies on the map holding one entry, as added() builds it; begin() of an empty map must
        // not be dereferenced.
        d.added(s.devices.begin()->first, s.devices.begin()->second);
        break;
      case Step::Changed:
        d.changed(s.path, s.changed, s.invalidated);
        break;
      case Step::Removed:
        d.removed(s.path);
        break;
    }
  }
  std::vector<std::string> out;
  // A device with a name and one service reads "C1:00:00:00:00:0A Nano X 0A 1"; one without a name
  // has "-" in its place.
  for (const auto& f : d.found())
    out.push_back(f.address + " " + f.advertisement.localName.value_or("-") + " " +
                  std::to_string(f.advertisement.serviceUuids.size()));
  return out;
}

TEST(BluezDiscoveryTest, OnlyDevicesAdvertisingDuringTheScanAreFoundWithWhatTheyAdvertiseNow) {
  // The addresses differ in the last byte alone, so the path of a sorts before that of b. The last
  // case adds b first and still expects a in front.
  const std::string a = "C1:00:00:00:00:0A", b = "C1:00:00:00:00:0B";
  const std::string pa = pathOf(a), pb = pathOf(b);
  // The value is empty because the key's presence alone has to mark the device as advertising.
  const BluezProperties opaque{{"ManufacturerData", std::monostate{}}};
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::vector<std::string> found;
  } cases[] = {
      {"a remembered device that stays silent",
       {snapshot({{pa, device(a, "Nano X 0A", std::nullopt)}}), begin(),
        snapshot({{pa, device(a, "Nano X 0A", std::nullopt)}})},
       {}},
      {"a remembered device with an RSSI from before our discovery",
       {snapshot({{pa, device(a, "Nano X 0A", -60)}}), begin(),
        snapshot({{pa, device(a, "Nano X 0A", -60)}})},
       {}},
      {"a remembered device advertising again",
       {snapshot({{pa, device(a, "Nano X 0A", std::nullopt)}}), begin(),
        changed(pa, {{"RSSI", std::int64_t{-58}}})},
       {a + " Nano X 0A 1"}},
      {"fresh advertising data alone counts, and the mark outlives a later listing",
       {snapshot({{pa, device(a, "Nano X 0A", std::nullopt)}}), begin(), changed(pa, opaque),
        snapshot({{pa, device(a, "Nano X 0A", std::nullopt)}})},
       {a + " Nano X 0A 1"}},
      {"connection and pairing changes are not advertising",
       {snapshot({{pa, device(a, "Nano X 0A", std::nullopt)}}), begin(),
        changed(pa, {{"Connected", true}, {"Paired", true}, {"Name", "Nano X 0A"}})},
       {}},
      {"advertising seen outside our discovery does not count",
       {snapshot({{pa, device(a, "Nano X 0A", std::nullopt)}}), changed(pa, opaque), begin(),
        changed(pa, opaque), end(), begin()},
       {}},
      {"a device BlueZ meets for the first time during the discovery",
       {begin(), added(pb, device(b, "Nano X 0B", std::nullopt))},
       {b + " Nano X 0B 1"}},
      {"a device that went away",
       {begin(), added(pb, device(b, "Nano X 0B", -70)), removed(pb)},
       {}},
      {"a device lost during the discovery",
       {begin(), added(pb, device(b, "Nano X 0B", -70)), changed(pb, {}, {"RSSI"})},
       {}},
      {"another adapter's devices",
       {begin(),
        added(pathOf(a, "/org/bluez/hci1"), device(a, "Nano X 0A", -60, "/org/bluez/hci1"))},
       {}},
      {"the name and services of the advertisement, not the cached ones",
       {snapshot({{pa, device(a, "Nano X 0A", std::nullopt)}}), begin(),
        changed(pa, {{"RSSI", std::int64_t{-60}},
                     {"Name", "Nano X 1A"},
                     {"UUIDs", std::vector<std::string>{}}})},
       {a + " Nano X 1A 0"}},
      {"a name BlueZ no longer has",
       {snapshot({{pa, device(a, "Nano X 0A", std::nullopt)}}), begin(),
        changed(pa, {{"RSSI", std::int64_t{-60}}}, {"Name"})},
       {a + " - 1"}},
      {"a listing replaces what signals said",
       {begin(), changed(pa, {{"RSSI", std::int64_t{-60}}, {"Name", "Nano X 1A"}}),
        snapshot({{pa, device(a, "Nano X 2A", -61)}})},
       {a + " Nano X 2A 1"}},
      {"several, in object-path order",
       {begin(), added(pb, device(b, std::nullopt, -75)),
        changed(pa, {{"RSSI", std::int64_t{-60}}}),
        snapshot({{pa, device(a, "Nano X 0A", -60)}, {pb, device(b, std::nullopt, -75)}})},
       {a + " Nano X 0A 1", b + " - 1"}},
  };
  // EXPECT lets the remaining cases run after a failure, and c.what tells which one broke.
  // Comparing vectors checks the order of the devices as well as their content.
  for (const auto& c : cases) EXPECT_EQ(run(c.steps), c.found) << c.what;
}

TEST(BluezDiscoveryTest, ADeviceWithoutAnAddressIsNamedByItsPath) {
  BluezDiscovery d(kHci0);
  d.begin();
  // The properties carry no Address, so the object path has to serve as the identifier. The
  // Adapter still matches, and the device arrives after begin, so nothing else keeps it out.
  d.added(kHci0 + "/dev_X", {{"Adapter", kHci0}, {"Name", "Nano X"}});
  const auto found = d.found();
  // ASSERT stops the test here, since the lines below index the first element.
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].address, kHci0 + "/dev_X");
  EXPECT_EQ(found[0].path, kHci0 + "/dev_X");
}

}  // namespace
}  // namespace pv::host
