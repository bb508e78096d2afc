// Must not compile under -Wthread-safety -Werror: it writes a guarded member without its lock. The test
// that compiles it proves that the annotations reach the compiler.
#include "Mutex.h"

class Counter {
 public:
  void Increment() { ++count_; }

 private:
  thread_safety::Mutex mutex_;
  int count_ GUARDED_BY(mutex_) = 0;
};

int main() {
  Counter counter;
  counter.Increment();
}
