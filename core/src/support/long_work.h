// Work that gives up a caller's lock only once it proves long.
//
// A caller that holds a lock other threads wait for (the binding's interpreter lock) pays for
// handing it over and taking it back, twice a thread switch when another thread is waiting. For a
// call of a few microseconds that costs more than it frees. So the caller keeps the lock, and the
// core reports its progress at points where it uses nothing of the caller's; once the reported work
// passes the caller's budget, the caller's release runs, once, on the reporting thread:
//
//   void release(void* me) { static_cast<Call*>(me)->saved = PyEval_SaveThread(); }
//   {
//     support::LongWork work(1024, release, &call);   // active on this thread until destroyed
//     run_the_core();                                 // calls LongWork::report(units) as it goes
//   }
//   if (call.saved != nullptr) PyEval_RestoreThread(call.saved);
//
// A unit is about one data element's reading (a few to a few tens of nanoseconds); reporting with no
// LongWork active costs a thread-local load.
#pragma once

#include <cstddef>

namespace morva::support {

class LongWork {
 public:
  using Release = void (*)(void* context);

  // Active on this thread until destroyed (an outer one is suspended meanwhile).
  LongWork(std::size_t budget, Release release, void* context)
      : left_(budget), release_(release), context_(context), outer_(current_) {
    current_ = this;
  }
  ~LongWork() { current_ = outer_; }
  // Not copyable or movable: the thread's pointer names this object.
  LongWork(const LongWork&) = delete;
  LongWork& operator=(const LongWork&) = delete;

  // Counts `units` of work against the active budget; runs the release when it is spent.
  static void report(std::size_t units) {
    LongWork* w = current_;
    if (w == nullptr || w->released_) return;
    if (units < w->left_) {
      w->left_ -= units;
      return;
    }
    w->released_ = true;
    w->release_(w->context_);
  }
  bool released() const { return released_; }

 private:
  static inline thread_local LongWork* current_ = nullptr;
  std::size_t left_;
  Release release_;
  void* context_;
  LongWork* outer_;
  bool released_ = false;
};

}  // namespace morva::support
