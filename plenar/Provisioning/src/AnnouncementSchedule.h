// When a provisioning server announces. Regular announcements: 50 every 200 ms, then 50 every 400 ms, then
// 50 every 800 ms, then every 1600 ms for as long as it runs; only successful sends move this progression
// on. Besides them, a change of the local collection is announced at once, at most once per 200 ms; such
// a change announcement leaves the regular ones as they are (neither their period nor their next time).
// Not thread-safe; used by the announcing thread alone.
#ifndef PLENAR_PROVISIONING_ANNOUNCEMENT_SCHEDULE_H
#define PLENAR_PROVISIONING_ANNOUNCEMENT_SCHEDULE_H

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace plenar {

class AnnouncementSchedule {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr uint32_t FIRST_PERIOD_MS = 200;
  static constexpr int SENDS_PER_STEP = 50;
  static constexpr int LAST_COUNTED_STEP = 2;
  // Shortest time between two change announcements.
  static constexpr uint32_t CHANGE_GAP_MS = 200;

  enum class Due { kNothing, kRegular, kChange };

  // `firstPeriodMs`: the period of the first step (tests choose a long one); each later step doubles it.
  explicit AnnouncementSchedule(uint32_t firstPeriodMs = FIRST_PERIOD_MS) : periodMs_(firstPeriodMs) {}

  // Milliseconds between regular announcements at present.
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

  // What is due at `now`: the regular announcement once its time has come (the first at once), else the
  // announcement of a pending change once CHANGE_GAP_MS have passed since the last one.
  Due DueAt(Clock::time_point now, bool changePending) const {
    if (now >= regularDue_) {
      return Due::kRegular;
    }
    return changePending && now >= changeAllowed_ ? Due::kChange : Due::kNothing;
  }
  // When DueAt may next answer other than kNothing.
  Clock::time_point NextDue(bool changePending) const {
    return changePending ? std::min(regularDue_, changeAllowed_) : regularDue_;
  }

  // A regular announcement was made at `now`: counted when `sent`, the next due one period later.
  void RegularMade(Clock::time_point now, bool sent) {
    if (sent) {
      CountSuccessfulSend();
    }
    regularDue_ = now + std::chrono::milliseconds(periodMs_);
  }
  // A change announcement was made (or tried) at `now`.
  void ChangeMade(Clock::time_point now) { changeAllowed_ = now + std::chrono::milliseconds(CHANGE_GAP_MS); }

 private:
  uint32_t periodMs_;
  int sends_ = 0;
  int step_ = 0;
  Clock::time_point regularDue_{};     // the steady clock's epoch: the first is due at once
  Clock::time_point changeAllowed_{};  // likewise
};

}  // namespace plenar

#endif
