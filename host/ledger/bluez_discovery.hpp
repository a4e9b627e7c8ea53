#pragma once
// Which of BlueZ's device objects a scan has found, and what they advertise now. BlueZ keeps an
// object for every device it has met, paired or merely seen, with the data it last had, and an
// object may even keep an RSSI from before our discovery (a bonded device heard by the background
// scan, or by another program's discovery still running), so nothing a listing shows proves that
// a device is here. What does is a signal during our discovery: InterfacesAdded for a device
// BlueZ did not know, or PropertiesChanged of the advertising data. With a discovery filter set,
// BlueZ signals the RSSI of every advertisement it hears, so a device advertising is not missed.
// An RSSI taken away while we discover means the device is lost.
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
