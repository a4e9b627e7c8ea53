#pragma once
// How many user-started device operations are running: the idle lock and the device polling
// loops hold off while it is above zero.

namespace pv::app {

class BusyCounter {
 public:
  class Guard {
   public:
    explicit Guard(BusyCounter& c) : c_(&c) { ++c_->count_; }
    Guard(Guard&& o) noexcept : c_(o.c_) { o.c_ = nullptr; }
    Guard(const Guard&) = delete;
    ~Guard() {
      if (c_) --c_->count_;
    }

   private:
    BusyCounter* c_;
  };
  Guard hold() { return Guard(*this); }
  bool busy() const { return count_ > 0; }

 private:
  int count_ = 0;
};

}  // namespace pv::app
