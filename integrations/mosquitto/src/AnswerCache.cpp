#include "AnswerCache.h"

namespace mosquitto_plenar {

std::string AnswerCache::Key(const std::string& action, const std::string& identity,
                             const std::string& topic) {
  // A newline never occurs in a text that passed TextProblem, so the parts cannot run into each other.
  std::string key;
  key.reserve(action.size() + identity.size() + topic.size() + 2);
  key.append(action).append(1, '\n').append(identity).append(1, '\n').append(topic);
  return key;
}

bool AnswerCache::Find(const std::string& key, bool& allowed) const {
  const auto found = answers_.find(key);
  if (found == answers_.end()) {
    return false;
  }
  allowed = found->second;
  return true;
}

void AnswerCache::Store(const std::string& key, bool allowed) {
  if (answers_.size() >= capacity_) {
    answers_.clear();
  }
  answers_[key] = allowed;
}

}  // namespace mosquitto_plenar
