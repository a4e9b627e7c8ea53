/*
 * Starts a private dbus-daemon, claims org.bluez on it and answers calls from device data held in
 * memory. One thread owns the connection: it alternates between tasks queued by the test and
 * incoming messages, so the handlers and the test's changes never overlap. Each public operation
 * queues a task and blocks until it has run, which means its effect is in place when it returns.
 * The constructor makes the daemon, the environment variable, the bus name and the handlers ready
 * before the thread starts. Code under test therefore has to connect after construction, and the
 * destructor joins the thread before it closes the bus.
 */
#pragma once
// A stand-in for bluetoothd on a private bus: one adapter and the device objects a test puts
// there, GetManagedObjects, the discovery methods, and the signals BlueZ sends while it
// discovers. Written against sd-bus directly, because its object-manager and property replies
// must be able to leave a property out (a device BlueZ did not hear has no RSSI), which a
// vtable cannot. The bus is a dbus-daemon of our own; DBUS_SYSTEM_BUS_ADDRESS points at it.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_env.hpp"

// POSIX leaves this declaration to the program; it is passed on so that the daemon inherits the
// test's environment.
extern char** environ;

namespace pv::test {

class FakeBluez {
 public:
  static constexpr const char* kAdapter = "/org/bluez/hci0";

  // A bonded device with what BlueZ last learnt of it. Put there quietly, it is one BlueZ
  // remembers but does not hear; an rssi then is one left from before the test's scan.
  struct Device {
    std::string address;
    std::optional<std::string> name;
    std::vector<std::string> uuids;
    // Sixteen bits signed, to match the D-Bus type "n" under which it is sent. Without a value the
    // property is left out of listings.
    std::optional<std::int16_t> rssi;
    std::string adapter = kAdapter;
  };
  // What a PropertiesChanged carries.
  struct Change {
    std::optional<std::int16_t> rssi = std::nullopt;
    std::optional<std::string> name = std::nullopt;
    bool manufacturerData = false;
    bool connected = false;  // Connected = true
    // If rssi is set as well, the signal carries both, but the stored value ends up cleared.
    bool rssiLost = false;   // RSSI invalidated
  };

  FakeBluez() {
    startDaemon();
    // A constructor that throws gets no destructor call, so the daemon and the connection must be
    // released here.
    try {
      // Possible only now, since the address is known once the daemon has printed it.
      env_.emplace("DBUS_SYSTEM_BUS_ADDRESS", address_);
      check(sd_bus_new(&bus_), "sd_bus_new");
      check(sd_bus_set_address(bus_, address_.c_str()), "sd_bus_set_address");
      // Makes sd-bus say Hello to the daemon when it starts. A bus daemon requires that before it
      // gives out a name or routes messages, unlike a direct peer.
      check(sd_bus_set_bus_client(bus_, 1), "sd_bus_set_bus_client");
      check(sd_bus_start(bus_), "sd_bus_start");
      // This call waits for the daemon's answer, so org.bluez is already owned when the
      // constructor returns.
      check(sd_bus_request_name(bus_, "org.bluez", 0), "sd_bus_request_name");
      check(sd_bus_add_object(bus_, nullptr, "/", &FakeBluez::onRoot, this), "add /");
      check(sd_bus_add_object(bus_, nullptr, kAdapter, &FakeBluez::onAdapter, this), "add adapter");
    } catch (...) {
      shutDown();
      throw;
    }
    // Started last: until here the constructing thread uses the bus, and from here on the new
    // thread does.
    thread_ = std::thread([this] { loop(); });
  }
  ~FakeBluez() {
    // The loop looks at the flag once per turn and waits at most 10 ms in between, so the join is
    // short. The bus must not be closed while that thread may still be using it.
    stop_ = true;
    thread_.join();
    shutDown();
  }

  // Sets what GetManagedObjects reports for a device, quietly.
  void put(const std::string& path, Device d) {
    // Capturing by reference is sound because run does not return before the task is done.
    run([&] { devices_[path] = std::move(d); });
  }
  // A device BlueZ meets for the first time: the object appears with InterfacesAdded.
  void appear(const std::string& path, Device d) {
    run([&] {
      // Stored before the signal goes out, so a client that reacts to it with GetManagedObjects
      // finds the device in the listing.
      devices_[path] = std::move(d);
      sd_bus_message* m = nullptr;
      check(sd_bus_message_new_signal(bus_, &m, "/", "org.freedesktop.DBus.ObjectManager",
                                      "InterfacesAdded"),
            "new signal");
      check(sd_bus_message_append(m, "o", path.c_str()), "append");
      appendInterfaces(m, devices_[path]);
      send(m);
    });
  }
  // A PropertiesChanged on the device; what it changes is also what later listings report,
  // except manufacturer data, which nobody here lists.
  void change(const std::string& path, Change c) {
    run([&] {
      // A path that was not put there before is created here with an empty address, and later
      // listings include it.
      auto& d = devices_[path];
      if (c.rssi) d.rssi = c.rssi;
      if (c.name) d.name = c.name;
      if (c.rssiLost) d.rssi.reset();
      sd_bus_message* m = nullptr;
      check(sd_bus_message_new_signal(bus_, &m, path.c_str(), "org.freedesktop.DBus.Properties",
                                      "PropertiesChanged"),
            "new signal");
      // The signal's body is the interface name, the changed properties and the names of the
      // invalidated ones, in this order.
      check(sd_bus_message_append(m, "s", "org.bluez.Device1"), "append");
      check(sd_bus_message_open_container(m, 'a', "{sv}"), "open");
      if (c.rssi) check(sd_bus_message_append(m, "{sv}", "RSSI", "n", *c.rssi), "rssi");
      if (c.name) check(sd_bus_message_append(m, "{sv}", "Name", "s", c.name->c_str()), "name");
      // Goes out in the signal alone: appendDevice lists Connected as 0 whatever was sent here.
      if (c.connected) check(sd_bus_message_append(m, "{sv}", "Connected", "b", 1), "connected");
      // The dictionary entry is built by hand, with a variant that itself holds a dictionary. In
      // the append below, the 1 counts the entries and the 2 counts the bytes of the array.
      if (c.manufacturerData) {
        check(sd_bus_message_open_container(m, 'e', "sv"), "open");
        check(sd_bus_message_append(m, "s", "ManufacturerData"), "append");
        check(sd_bus_message_open_container(m, 'v', "a{qv}"), "open");
        check(sd_bus_message_append(m, "a{qv}", 1, std::uint16_t{0x2c97}, "ay", 2, 0x01, 0x02),
              "manufacturer data");
        check(sd_bus_message_close_container(m), "close");
        check(sd_bus_message_close_container(m), "close");
      }
      check(sd_bus_message_close_container(m), "close");
      // The array has to be there even when it is empty, or the body would not have the signature
      // sa{sv}as.
      if (c.rssiLost)
        check(sd_bus_message_append(m, "as", 1, "RSSI"), "invalidated");
      else
        check(sd_bus_message_append(m, "as", 0), "invalidated");
      send(m);
    });
  }
  // The adapter methods called so far.
  std::vector<std::string> calls() {
    std::vector<std::string> out;
    // The copy is made on the bus thread, so it cannot run into a handler that is adding a call.
    run([&] { out = calls_; });
    return out;
  }

 private:
  void shutDown() {
    // The pointer is still null if sd_bus_new failed. Closing comes before the kill, while the
    // daemon can still take pending messages, and waitpid then reaps the child so that no zombie
    // stays behind.
    if (bus_) sd_bus_flush_close_unref(bus_);
    ::kill(daemon_, SIGTERM);
    ::waitpid(daemon_, nullptr, 0);
  }

  // sd-bus reports failure as a negative errno value; zero and positive results pass.
  static void check(int r, const char* what) {
    if (r < 0) throw std::runtime_error(std::string("fake BlueZ: ") + what + " failed");
  }

  void startDaemon() {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the write end of the pipe, which is where
    // --print-address=1 sends the address.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::string listen = "--address=unix:path=" + (dir_.path() / "bus").string();
    // With --nofork the spawned process is the daemon itself, so daemon_ stays the right pid for
    // kill and waitpid.
    const char* argv[] = {"dbus-daemon",  "--session",         "--nofork", "--nopidfile",
                          listen.c_str(), "--print-address=1", nullptr};
    const int r = posix_spawnp(&daemon_, "dbus-daemon", &actions, nullptr,
                               const_cast<char* const*>(argv), environ);
    // The parent's write end is closed next. While it stayed open, the read loop would block for
    // good, instead of seeing end of file, if the daemon exited without printing a line.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (r != 0) {
      ::close(out[0]);
      throw std::runtime_error("cannot start dbus-daemon");
    }
    // Reading up to the newline also waits for the daemon to come up, so the connection made
    // afterwards finds it listening.
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') address_ += c;
    ::close(out[0]);
    if (address_.empty()) throw std::runtime_error("dbus-daemon printed no address");
  }

  // Runs f on the bus thread, which alone touches the bus, and waits for it.
  void run(std::function<void()> f) {
    // The task stores an exception thrown by f, such as one from check, and get() rethrows it in
    // the calling thread. Calling run from the bus thread would deadlock, because that thread
    // would wait for itself.
    std::packaged_task<void()> task(std::move(f));
    auto done = task.get_future();
    {
      // The lock is released before the wait below, as the loop needs the mutex to fetch the task.
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    done.get();
  }

  void loop() {
    while (!stop_) {
      std::deque<std::packaged_task<void()>> tasks;
      {
        std::lock_guard lock(mutex_);
        // Swapping takes the whole queue in one short lock, so the tasks run in order without
        // holding the mutex.
        tasks.swap(tasks_);
      }
      for (auto& t : tasks) t();
      // A positive result means that something was handled and more may be waiting, so this drains
      // the messages before sleeping.
      while (sd_bus_process(bus_, nullptr) > 0) {
      }
      // The time is in microseconds, so 10 ms. Bus traffic ends the wait early but a newly queued
      // task does not, so a call to run can take about that long.
      sd_bus_wait(bus_, 10'000);
    }
  }

  // Takes over the caller's reference. It is dropped before the result is checked, so the message
  // is released even when sending fails; sd-bus holds its own reference to what it has queued.
  void send(sd_bus_message* m) {
    const int r = sd_bus_send(bus_, m, nullptr);
    sd_bus_message_unref(m);
    check(r, "send");
  }

  static void appendDevice(sd_bus_message* m, const Device& d) {
    check(sd_bus_message_open_container(m, 'a', "{sv}"), "open");
    check(sd_bus_message_append(m, "{sv}", "Address", "s", d.address.c_str()), "address");
    check(sd_bus_message_append(m, "{sv}", "Adapter", "o", d.adapter.c_str()), "adapter");
    check(sd_bus_message_append(m, "{sv}", "Paired", "b", 1), "paired");
    check(sd_bus_message_append(m, "{sv}", "Connected", "b", 0), "connected");
    // Absent values are skipped rather than sent as empty ones, so a client sees no such property.
    if (d.name) check(sd_bus_message_append(m, "{sv}", "Name", "s", d.name->c_str()), "name");
    if (d.rssi) check(sd_bus_message_append(m, "{sv}", "RSSI", "n", *d.rssi), "rssi");
    // The number of services varies, so the containers are opened one by one. The four closings
    // below end the string array, the variant, the dictionary entry and the property dictionary,
    // in that order. Without services the property is still sent, as an empty array.
    check(sd_bus_message_open_container(m, 'e', "sv"), "open");
    check(sd_bus_message_append(m, "s", "UUIDs"), "append");
    check(sd_bus_message_open_container(m, 'v', "as"), "open");
    check(sd_bus_message_open_container(m, 'a', "s"), "open");
    for (const auto& u : d.uuids) check(sd_bus_message_append(m, "s", u.c_str()), "uuid");
    check(sd_bus_message_close_container(m), "close");
    check(sd_bus_message_close_container(m), "close");
    check(sd_bus_message_close_container(m), "close");
    check(sd_bus_message_close_container(m), "close");
  }

  // Builds the a{sa{sv}} part, with Device1 as its one interface. InterfacesAdded and
  // GetManagedObjects share it, so both describe a device in the same way.
  static void appendInterfaces(sd_bus_message* m, const Device& d) {
    check(sd_bus_message_open_container(m, 'a', "{sa{sv}}"), "open");
    check(sd_bus_message_open_container(m, 'e', "sa{sv}"), "open");
    check(sd_bus_message_append(m, "s", "org.bluez.Device1"), "append");
    appendDevice(m, d);
    check(sd_bus_message_close_container(m), "close");
    check(sd_bus_message_close_container(m), "close");
  }

  // Returning 0 tells sd-bus that the message was not handled here, and 1 that it was answered.
  static int onRoot(sd_bus_message* m, void* self, sd_bus_error*) {
    if (!sd_bus_message_is_method_call(m, "org.freedesktop.DBus.ObjectManager",
                                       "GetManagedObjects"))
      return 0;
    auto& f = *static_cast<FakeBluez*>(self);
    sd_bus_message* reply = nullptr;
    check(sd_bus_message_new_method_return(m, &reply), "reply");
    check(sd_bus_message_open_container(reply, 'a', "{oa{sa{sv}}}"), "open");
    check(sd_bus_message_open_container(reply, 'e', "oa{sa{sv}}"), "open");
    check(sd_bus_message_append(reply, "o", kAdapter), "append");
    // Each number 1 before a key counts the entries of its dictionary: one interface with one
    // property.
    check(sd_bus_message_append(reply, "a{sa{sv}}", 1, "org.bluez.Adapter1", 1, "Discovering", "b",
                                f.discovering_ ? 1 : 0),
          "adapter");
    check(sd_bus_message_close_container(reply), "close");
    // Devices of other adapters are listed too, in path order, so telling them apart is left to
    // the client.
    for (const auto& [path, d] : f.devices_) {
      check(sd_bus_message_open_container(reply, 'e', "oa{sa{sv}}"), "open");
      check(sd_bus_message_append(reply, "o", path.c_str()), "append");
      appendInterfaces(reply, d);
      check(sd_bus_message_close_container(reply), "close");
    }
    check(sd_bus_message_close_container(reply), "close");
    f.send(reply);
    return 1;
  }

  static int onAdapter(sd_bus_message* m, void* self, sd_bus_error*) {
    auto& f = *static_cast<FakeBluez*>(self);
    if (sd_bus_message_is_method_call(m, "org.freedesktop.DBus.Properties", "Get")) {
      const char* iface = nullptr;
      const char* name = nullptr;
      // The strings point into the message and are valid as long as it is. The interface comes
      // first and has to be read to get to the property name.
      check(sd_bus_message_read(m, "ss", &iface, &name), "read");
      if (std::string(name) != "Discovering") return 0;
      return sd_bus_reply_method_return(m, "v", "b", f.discovering_ ? 1 : 0);
    }
    for (const char* method : {"SetDiscoveryFilter", "StartDiscovery", "StopDiscovery"}) {
      if (!sd_bus_message_is_method_call(m, "org.bluez.Adapter1", method)) continue;
      // Recorded in the order of arrival, repeats included. The arguments are not looked at, so a
      // filter's content leaves no trace here.
      f.calls_.push_back(method);
      if (std::string(method) == "StartDiscovery") f.discovering_ = true;
      if (std::string(method) == "StopDiscovery") f.discovering_ = false;
      return sd_bus_reply_method_return(m, "");
    }
    return 0;
  }

  // Declared first and so destroyed last: the daemon, whose socket is in this directory, has been
  // stopped by then.
  TempDir dir_;
  pid_t daemon_ = 0;
  std::string address_;
  std::optional<ScopedEnv> env_;
  sd_bus* bus_ = nullptr;
  std::thread thread_;
  // Atomic because the destroying thread sets it while the bus thread reads it without the mutex.
  std::atomic<bool> stop_ = false;
  std::mutex mutex_;
  // Guarded by mutex_, as both the calling threads and the bus thread reach it.
  std::deque<std::packaged_task<void()>> tasks_;
  // Bus thread only.
  std::map<std::string, Device> devices_;
  // Set by StartDiscovery and cleared by StopDiscovery; both the property read and the object
  // listing report it.
  bool discovering_ = false;
  std::vector<std::string> calls_;
};

}  // namespace pv::test
