#pragma once

#include <functional>
#include <memory>

namespace parlune {

// A scheduled callback on the main loop. Dropping the handle cancels it;
// cancelling from inside its own callback is allowed.
class Timer {
 public:
  virtual ~Timer() = default;
  virtual void cancel() = 0;
  virtual bool valid() const = 0;
};

// Timers and the main queue. Every callback runs on the main thread, also
// while a menu is open or a modal dialog runs.
class Timers {
 public:
  virtual ~Timers() = default;
  // Fires once, `seconds` from now.
  virtual std::unique_ptr<Timer> after(double seconds, std::function<void()> fire) = 0;
  // Fires every `interval` seconds, the first time `interval` from now.
  virtual std::unique_ptr<Timer> every(double interval, std::function<void()> fire) = 0;
  // Fires first after `first` seconds, then every `interval` seconds.
  virtual std::unique_ptr<Timer> every(double first, double interval, std::function<void()> fire) = 0;
  // Runs on the next turn of the main loop; cannot be cancelled.
  virtual void post(std::function<void()> work) = 0;
  // Runs on the main loop `seconds` from now; cannot be cancelled.
  virtual void postAfter(double seconds, std::function<void()> work) = 0;
};

// Held by a controller; callbacks keep a weak reference and do nothing once
// the owner is gone.
class Liveness {
 public:
  Liveness() : token_(std::make_shared<char>(0)) {}
  Liveness(const Liveness&) = delete;
  Liveness& operator=(const Liveness&) = delete;

  // Wraps `fn` so that it runs only while the owner of this token exists.
  template <typename Fn>
  auto guard(Fn fn) const {
    return [weak = std::weak_ptr<char>(token_), fn = std::move(fn)](auto&&... args) mutable {
      if (auto alive = weak.lock()) fn(std::forward<decltype(args)>(args)...);
    };
  }
  std::weak_ptr<char> weak() const { return token_; }

 private:
  std::shared_ptr<char> token_;
};

}  // namespace parlune
