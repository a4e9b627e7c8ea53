#pragma once
// Which of BlueZ's device objects a scan has found, and what they advertise now. BlueZ keeps an
// object for every device it has met, paired or merely seen, with the data it last had; a scan
// must report only the devices advertising while it runs. BlueZ gives a device an RSSI when it
// hears it advertise during a discovery and takes the RSSI away when the discovery ends, and it
// announces fresh advertising data with PropertiesChanged or, for a device it did not know,
// InterfacesAdded. Those are the marks of a device that is here now.
//
// Fed with decoded property maps, so the rules can be checked without a bus. Not synchronised:
// the owner serialises the calls.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "host/ledger/ble_backend.hpp"

namespace pv::host {

// A D-Bus property value as far as discovery cares: object paths as text, every integer as
// int64, and anything else (byte dictionaries, …) present but opaque.
using BluezValue =
    std::variant<std::monostate, bool, std::int64_t, std::string, std::vector<std::string>>;
// One interface's properties by name.
using BluezProperties = std::map<std::string, BluezValue>;

struct BluezFound {
  std::string path;
  std::string address;  // the peripheral's id; the object path when BlueZ gives none
  BleAdvertisement advertisement;
};

class BluezDiscovery {
 public:
  explicit BluezDiscovery(std::string adapterPath) : adapter_(std::move(adapterPath)) {}

  // Our discovery starts: what was seen before it does not count.
  void begin();
  // Our discovery ended: nothing counts until the next begin.
  void end();

  // The org.bluez.Device1 properties of every device object, as GetManagedObjects gives them:
  // they replace what was known; objects not listed are gone.
  void snapshot(std::map<std::string, BluezProperties> devices);
  // InterfacesAdded with org.bluez.Device1.
  void added(const std::string& path, BluezProperties properties);
  // PropertiesChanged on org.bluez.Device1.
  void changed(const std::string& path, const BluezProperties& changed,
               const std::vector<std::string>& invalidated);
  // InterfacesRemoved with org.bluez.Device1.
  void removed(const std::string& path);

  // The devices of this adapter advertising during our discovery, in object-path order, with
  // their current data.
  std::vector<BluezFound> found() const;

 private:
  std::string adapter_;
  bool active_ = false;
  std::map<std::string, BluezProperties> devices_;
  std::set<std::string> seen_;
};

}  // namespace pv::host
