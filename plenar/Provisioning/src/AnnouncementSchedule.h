// When a provisioning server announces: 50 announcements every 200 ms, then 50 every 400 ms, then 50 every
// 800 ms, then every 1600 ms for as long as it runs. Only successful sends move the schedule on. Not
// thread-safe; used by the announcing thread alone.
#ifndef PLENAR_PROVISIONING_ANNOUNCEMENT_SCHEDULE_H
#define PLENAR_PROVISIONING_ANNOUNCEMENT_SCHEDULE_H

#include <cstdint>

namespace plenar {

class AnnouncementSchedule {
 public:
  static constexpr uint32_t FIRST_PERIOD_MS = 200;
  static constexpr int SENDS_PER_STEP = 50;
  static constexpr int LAST_COUNTED_STEP = 2;

  // Milliseconds to wait before the next announcement.
  uint32_t PeriodMs() const { return periodMs_; }

  // Counts one successful announcement; after 50 at a period the period doubles, three times in all.
  void CountSuccessfulSend() {
    if (step_ > LAST_COUNTED_STEP) {
      return;
    }
    if (++sends_ >= SENDS_PER_STEP) {
      sends_ = 0;
      periodMs_ *= 2;
      ++step_;
    }
  }

 private:
  uint32_t periodMs_ = FIRST_PERIOD_MS;
  int sends_ = 0;
  int step_ = 0;
};

}  // namespace plenar

#endif
