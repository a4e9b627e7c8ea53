// The BLE central over BlueZ's D-Bus API. Without a system bus, without the BlueZ service or
// without an adapter it lists no adapters, which the transport reports as "No Bluetooth adapter".

#include <sdbus-c++/sdbus-c++.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <thread>

#include "base/error.hpp"
#include "host/ledger/ble_backend.hpp"
#include "host/ledger/ble_notification_queue.hpp"
#include "host/ledger/bluez_discovery.hpp"

namespace pv::host {
namespace {

constexpr const char* kService = "org.bluez";
constexpr const char* kAdapterIface = "org.bluez.Adapter1";
constexpr const char* kDeviceIface = "org.bluez.Device1";
constexpr const char* kCharIface = "org.bluez.GattCharacteristic1";
constexpr const char* kPropsIface = "org.freedesktop.DBus.Properties";
constexpr const char* kObjectManagerIface = "org.freedesktop.DBus.ObjectManager";
constexpr auto kCallTimeout = std::chrono::seconds(30);

using Properties = std::map<std::string, sdbus::Variant>;
using ManagedObjects = std::map<sdbus::ObjectPath, std::map<std::string, Properties>>;

// BlueZ's errors reach the caller as their own text.
template <class F>
auto guarded(F f) -> decltype(f()) {
  try {
    return f();
  } catch (const sdbus::Error& e) {
    throw Error(e.what());
  }
}

// Gives nullopt both for a missing property and for one of another type, so callers need one
// fallback for either.
template <class T>
std::optional<T> property(const Properties& props, const char* name) {
  const auto it = props.find(name);
  if (it == props.end() || !it->second.containsValueOfType<T>()) return std::nullopt;
  return it->second.get<T>();
}

BluezValue decode(const sdbus::Variant& v) {
  if (v.containsValueOfType<bool>()) return v.get<bool>();
  if (v.containsValueOfType<std::int16_t>()) return std::int64_t{v.get<std::int16_t>()};
  if (v.containsValueOfType<std::string>()) return v.get<std::string>();
  if (v.containsValueOfType<sdbus::ObjectPath>()) return std::string(v.get<sdbus::ObjectPath>());
  if (v.containsValueOfType<std::vector<std::string>>()) return v.get<std::vector<std::string>>();
  // Anything outside these types, such as the dictionary in ManufacturerData, becomes monostate.
  // Its name still reaches BluezDiscovery, and the name alone is enough to count as a fresh
  // advertisement.
  return std::monostate{};
}

BluezProperties decode(const Properties& props) {
  BluezProperties out;
  for (const auto& [name, value] : props) out.emplace(name, decode(value));
  return out;
}

// One system bus connection shared by the adapters and peripherals. Its event loop runs on a
// thread of its own, and that thread calls the signal handlers, so state they touch needs a lock.
class Bus {
 public:
  Bus() : connection_(sdbus::createSystemBusConnection()) { connection_->enterEventLoopAsync(); }
  ~Bus() { connection_->leaveEventLoop(); }

  sdbus::IConnection& connection() { return *connection_; }

  // Fetches the whole BlueZ tree in one call: object path, then interface, then properties.
  // Adapters, devices and characteristics are all picked out of this map.
  ManagedObjects objects() {
    auto root = sdbus::createProxy(*connection_, kService, "/");
    ManagedObjects out;
    root->callMethod("GetManagedObjects")
        .onInterface("org.freedesktop.DBus.ObjectManager")
        .withTimeout(kCallTimeout)
        .storeResultsTo(out);
    return out;
  }

  // Blocks until BlueZ replies or the timeout passes; a D-Bus error reply surfaces as
  // sdbus::Error, which guarded() translates for the callers.
  template <class... Args>
  void call(const std::string& path, const char* iface, const char* method, Args&&... args) {
    auto proxy = sdbus::createProxy(*connection_, kService, path);
    proxy->callMethod(method)
        .onInterface(iface)
        .withTimeout(kCallTimeout)
        .withArguments(std::forward<Args>(args)...)
        .storeResultsTo();
  }

  sdbus::Variant get(const std::string& path, const char* iface, const char* name) {
    auto proxy = sdbus::createProxy(*connection_, kService, path);
    sdbus::Variant value = proxy->getProperty(name).onInterface(iface);
    return value;
  }

 private:
  std::unique_ptr<sdbus::IConnection> connection_;
};

// One remote device. Callers' threads and the bus event loop both enter it, so mutex_ covers the
// advertisement, the characteristic paths, the watchers and the open streams.
class BluezPeripheral : public BlePeripheral {
 public:
  BluezPeripheral(std::shared_ptr<Bus> bus, std::string path, std::string address)
      : bus_(std::move(bus)), path_(std::move(path)), address_(std::move(address)) {}

  std::string id() const override { return address_; }
  std::optional<BleAdvertisement> properties() override {
    std::lock_guard lock(mutex_);
    return ad_;
  }
  // What the device advertises now, whenever the adapter learns it.
  void refresh(BleAdvertisement ad) {
    std::lock_guard lock(mutex_);
    ad_ = std::move(ad);
  }

  void connect() override {
    guarded([&] {
      // Registered before the call, so a link that drops right after connecting still ends the
      // streams.
      watchDevice();
      bus_->call(path_, kDeviceIface, "Connect");
    });
  }
  void disconnect() override {
    guarded([&] { bus_->call(path_, kDeviceIface, "Disconnect"); });
    endStreams();
  }
  bool isConnected() override {
    return guarded([&] { return bus_->get(path_, kDeviceIface, "Connected").get<bool>(); });
  }
  void discoverServices() override {
    guarded([&] {
      // BlueZ discovers on connect; wait until it says the services are resolved.
      for (int i = 0; i < 200; ++i) {
        if (bus_->get(path_, kDeviceIface, "ServicesResolved").get<bool>()) return;
        // Up to 200 reads with 50 ms between them wait about ten seconds, plus the time the reads
        // take.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      throw Error("Bluetooth services were not resolved");
    });
  }
  std::vector<BleCharacteristic> characteristics() override {
    return guarded([&] {
      std::vector<BleCharacteristic> out;
      std::lock_guard lock(mutex_);
      charPaths_.clear();
      for (const auto& [path, ifaces] : bus_->objects()) {
        // The slash keeps a sibling out: for a device at /x/dev_1, /x/dev_1/service is kept while
        // /x/dev_10/service is not.
        if (!path.starts_with(path_ + "/")) continue;
        const auto it = ifaces.find(kCharIface);
        if (it == ifaces.end()) continue;
        BleCharacteristic c;
        c.uuid = property<std::string>(it->second, "UUID").value_or("");
        for (const auto& flag : property<std::vector<std::string>>(it->second, "Flags")
                                    .value_or(std::vector<std::string>{})) {
          // Indications count as notifications, since both arrive as Value changes, but
          // write-without-response does not count as write: write() sends requests that expect a
          // response.
          c.notify = c.notify || flag == "notify" || flag == "indicate";
          c.write = c.write || flag == "write";
        }
        // Lower-case keys let lookups ignore the case of the caller's UUID. If two characteristics
        // share a UUID, the later path replaces the earlier.
        charPaths_[lowerUuid(c.uuid)] = path;
        out.push_back(std::move(c));
      }
      return out;
    });
  }
  void subscribe(const std::string& uuid) override {
    guarded([&] {
      const auto path = charPath(uuid);
      bool watching;
      {
        std::lock_guard lock(mutex_);
        watching = charWatchers_.count(path) > 0;
      }
      // A watcher from an earlier subscription still delivers, and a second one would hand each
      // value to the streams twice. Just the notification request is repeated, which a new
      // connection needs.
      if (watching) {
        bus_->call(path, kCharIface, "StartNotify");
        return;
      }
      auto proxy = sdbus::createProxy(bus_->connection(), kService, path);
      proxy->uponSignal("PropertiesChanged")
          .onInterface(kPropsIface)
          .call([this](const std::string& iface, const Properties& changed,
                       const std::vector<std::string>&) {
            if (iface != kCharIface) return;
            // Read from the raw signal, since decode() would reduce a byte array to monostate. A
            // change without Value, such as Notifying alone, is ignored.
            if (auto v = property<std::vector<std::uint8_t>>(changed, "Value")) deliver(*v);
          });
      // The handler must be in place before StartNotify, or the first values could pass unheard.
      proxy->finishRegistration();
      bus_->call(path, kCharIface, "StartNotify");
      std::lock_guard lock(mutex_);
      // Stored after StartNotify succeeded; if that throws, the local proxy goes away with its
      // handler and the next subscribe starts afresh.
      charWatchers_[path] = std::move(proxy);
    });
  }
  std::unique_ptr<BleNotificationStream> notifications() override {
    auto s = std::make_shared<BleNotificationQueue>();
    std::lock_guard lock(mutex_);
    streams_.push_back(s);
    return readNotifications(s);
  }
  void write(const std::string& uuid, std::span<const std::uint8_t> value) override {
    guarded([&] {
      // Type request asks for a write with response, so a refusal by the device comes back as an
      // error from this call.
      std::map<std::string, sdbus::Variant> options{
          {"type", sdbus::Variant(std::string("request"))}};
      bus_->call(charPath(uuid), kCharIface, "WriteValue",
                 std::vector<std::uint8_t>(value.begin(), value.end()), options);
    });
  }

  ~BluezPeripheral() override {
    std::lock_guard lock(mutex_);
    // The handlers capture this and use streams_, which is declared after the proxies and would be
    // destroyed before them, so the proxies are released here first.
    charWatchers_.clear();
    deviceWatcher_.reset();
  }

 private:
  static std::string lowerUuid(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }

  // Looks in the cache, refreshes it once from BlueZ on a miss and then gives up. The first lock
  // has its own block because characteristics() takes the same non-recursive mutex.
  std::string charPath(const std::string& uuid) {
    {
      std::lock_guard lock(mutex_);
      if (auto it = charPaths_.find(lowerUuid(uuid)); it != charPaths_.end()) return it->second;
    }
    characteristics();
    std::lock_guard lock(mutex_);
    if (auto it = charPaths_.find(lowerUuid(uuid)); it != charPaths_.end()) return it->second;
    throw Error("characteristic " + uuid + " not found");
  }

  // A dropped connection ends every open notification stream.
  void watchDevice() {
    std::lock_guard lock(mutex_);
    if (deviceWatcher_) return;
    deviceWatcher_ = sdbus::createProxy(bus_->connection(), kService, path_);
    deviceWatcher_->uponSignal("PropertiesChanged")
        .onInterface(kPropsIface)
        .call([this](const std::string& iface, const Properties& changed,
                     const std::vector<std::string>&) {
          if (iface != kDeviceIface) return;
          if (auto connected = property<bool>(changed, "Connected"); connected && !*connected)
            endStreams();
        });
    deviceWatcher_->finishRegistration();
  }

  void deliver(const std::vector<std::uint8_t>& value) {
    std::lock_guard lock(mutex_);
    // Pushes and prunes in one pass: a queue whose reader is gone fails to lock and is erased.
    std::erase_if(streams_, [&](const std::weak_ptr<BleNotificationQueue>& w) {
      auto s = w.lock();
      if (s) s->push(value);
      return !s;
    });
  }

  void endStreams() {
    std::lock_guard lock(mutex_);
    for (auto& w : streams_)
      if (auto s = w.lock()) s->end();
    streams_.clear();
  }

  std::shared_ptr<Bus> bus_;
  std::string path_;
  std::string address_;
  std::optional<BleAdvertisement> ad_;
  std::mutex mutex_;
  std::map<std::string, std::string> charPaths_;
  std::map<std::string, std::unique_ptr<sdbus::IProxy>> charWatchers_;
  std::unique_ptr<sdbus::IProxy> deviceWatcher_;
  std::vector<std::weak_ptr<BleNotificationQueue>> streams_;
};

// One local adapter. discovery_ decides which devices count as heard, fed both by bus signals and
// by full listings, and known_ keeps the peripheral objects handed out.
class BluezAdapter : public BleAdapter {
 public:
  // path is copied into path_ before it is moved into discovery_; that follows the order the
  // members are declared in, not the order written here.
  BluezAdapter(std::shared_ptr<Bus> bus, std::string path)
      : bus_(std::move(bus)), path_(path), discovery_(std::move(path)) {}

  void startScan() override {
    guarded([&] {
      // Handlers first, then begin(), then StartDiscovery: an advertisement signalled in between
      // would otherwise be missed or not counted.
      watch();
      // Any filter also lifts BlueZ's RSSI change threshold, so every advertisement it hears is
      // signalled: the discovery counts on that.
      std::map<std::string, sdbus::Variant> filter{
          {"Transport", sdbus::Variant(std::string("le"))}};
      bus_->call(path_, kAdapterIface, "SetDiscoveryFilter", filter);
      {
        std::lock_guard lock(mutex_);
        discovery_.begin();
      }
      bus_->call(path_, kAdapterIface, "StartDiscovery");
    });
  }
  void stopScan() override {
    {
      std::lock_guard lock(mutex_);
      // Ended before the bus call, so the scan is over here even if StopDiscovery throws.
      // peripherals() returns nothing from this point until the next startScan.
      discovery_.end();
    }
    guarded([&] { bus_->call(path_, kAdapterIface, "StopDiscovery"); });
  }
  bool scanning() override {
    return guarded([&] { return bus_->get(path_, kAdapterIface, "Discovering").get<bool>(); });
  }
  // Every device BlueZ knows is in its object tree, remembered ones included; only those heard
  // advertising during this scan are listed, each with the data it advertises now.
  std::vector<std::shared_ptr<BlePeripheral>> peripherals() override {
    return guarded([&] {
      std::map<std::string, BluezProperties> devices;
      for (const auto& [path, ifaces] : bus_->objects())
        if (const auto it = ifaces.find(kDeviceIface); it != ifaces.end())
          devices.emplace(path, decode(it->second));
      // The lock is taken after the tree has been fetched, so signal handlers are not held up by
      // that call. The snapshot replaces the properties but not the record of who was heard.
      std::lock_guard lock(mutex_);
      discovery_.snapshot(std::move(devices));
      std::vector<std::shared_ptr<BlePeripheral>> out;
      for (auto& f : discovery_.found()) {
        // One object per device path, so notification watchers survive repeated listings.
        auto& slot = known_[f.path];
        if (!slot) slot = std::make_shared<BluezPeripheral>(bus_, f.path, f.address);
        slot->refresh(std::move(f.advertisement));
        out.push_back(slot);
      }
      return out;
    });
  }

 private:
  // Devices appearing, going and advertising, from the moment of the first scan on.
  void watch() {
    std::lock_guard lock(watchMutex_);
    if (objectsSlot_) return;
    auto& connection = bus_->connection();
    objectsSlot_ = connection.addMatch(std::string("type='signal',sender='") + kService +
                                           "',path='/',interface='" + kObjectManagerIface + "'",
                                       [this](sdbus::Message& m) { onObjects(m); });
    // arg0 and path_namespace make the bus daemon deliver just device changes below this adapter,
    // not those of characteristics or of another adapter.
    propertiesSlot_ =
        connection.addMatch(std::string("type='signal',sender='") + kService + "',interface='" +
                                kPropsIface + "',member='PropertiesChanged',arg0='" + kDeviceIface +
                                "',path_namespace='" + path_ + "'",
                            [this](sdbus::Message& m) { onProperties(m); });
  }

  void onObjects(sdbus::Message& m) {
    try {
      sdbus::ObjectPath path;
      if (m.getMemberName() == "InterfacesAdded") {
        std::map<std::string, Properties> ifaces;
        m >> path >> ifaces;
        const auto it = ifaces.find(kDeviceIface);
        if (it == ifaces.end()) return;
        std::lock_guard lock(mutex_);
        discovery_.added(path, decode(it->second));
        refreshKnown();
      } else if (m.getMemberName() == "InterfacesRemoved") {
        std::vector<std::string> ifaces;
        m >> path >> ifaces;
        if (std::find(ifaces.begin(), ifaces.end(), kDeviceIface) == ifaces.end()) return;
        std::lock_guard lock(mutex_);
        // The entry in known_ stays, so a device that comes back gets the same object with its
        // watchers.
        discovery_.removed(path);
      }
    } catch (const std::exception&) {
      // A signal not of the documented shape tells us nothing.
    }
  }

  void onProperties(sdbus::Message& m) {
    try {
      std::string iface;
      Properties changed;
      std::vector<std::string> invalidated;
      m >> iface >> changed >> invalidated;
      if (iface != kDeviceIface) return;
      std::lock_guard lock(mutex_);
      discovery_.changed(m.getPath(), decode(changed), invalidated);
      refreshKnown();
    } catch (const std::exception&) {
      // As above.
    }
  }

  // Peripherals handed out earlier see a changed advertisement at once. Caller holds mutex_.
  void refreshKnown() {
    // Updates devices currently heard and already handed out; creating new objects is left to
    // peripherals().
    for (auto& f : discovery_.found())
      if (const auto it = known_.find(f.path); it != known_.end())
        it->second->refresh(std::move(f.advertisement));
  }

  std::shared_ptr<Bus> bus_;
  std::string path_;
  std::mutex mutex_;
  BluezDiscovery discovery_;
  std::map<std::string, std::shared_ptr<BluezPeripheral>> known_;
  // Separate from mutex_, which the signal handlers take, so registering with the bus does not
  // hold the lock they need.
  std::mutex watchMutex_;
  // Last, so the handlers are gone before what they use.
  sdbus::Slot objectsSlot_;
  sdbus::Slot propertiesSlot_;
};

class BluezBackend : public BleBackend {
 public:
  std::vector<std::shared_ptr<BleAdapter>> adapters() override {
    std::lock_guard lock(mutex_);
    try {
      // Opened on first use. If that throws, bus_ stays empty and the next call tries again.
      if (!bus_) bus_ = std::make_shared<Bus>();
      std::vector<std::shared_ptr<BleAdapter>> out;
      for (const auto& [path, ifaces] : bus_->objects()) {
        if (!ifaces.count(kAdapterIface)) continue;
        // Kept per path, so scan state and known peripherals carry over from one listing to the
        // next.
        auto& slot = adapters_[path];
        if (!slot) slot = std::make_shared<BluezAdapter>(bus_, path);
        out.push_back(slot);
      }
      return out;
    } catch (const sdbus::Error&) {
      // No system bus, or nobody named org.bluez on it: no adapter as far as we can tell.
      return {};
    }
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<Bus> bus_;
  std::map<std::string, std::shared_ptr<BluezAdapter>> adapters_;
};

}  // namespace

// Touches no bus yet: the connection is made when adapters() is first called.
std::shared_ptr<BleBackend> makeBluezBackend() {
  return std::make_shared<BluezBackend>();
}

}  // namespace pv::host
