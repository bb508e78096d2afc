// Answers of plenar kept by the plugin between two change notifications. Bounded: when full it starts
// afresh, which costs a few questions and never a wrong answer.
#ifndef MOSQUITTO_PLENAR_ANSWER_CACHE_H
#define MOSQUITTO_PLENAR_ANSWER_CACHE_H

#include <cstddef>
#include <string>
#include <unordered_map>

namespace mosquitto_plenar {

class AnswerCache {
 public:
  explicit AnswerCache(std::size_t capacity = 65536) : capacity_(capacity) {}

  // The key of a question: action, client identity and topic.
  static std::string Key(const std::string& action, const std::string& identity, const std::string& topic);

  // True with `allowed` set when the answer is known.
  bool Find(const std::string& key, bool& allowed) const;
  void Store(const std::string& key, bool allowed);
  void Clear() { answers_.clear(); }
  std::size_t Size() const { return answers_.size(); }

 private:
  std::size_t capacity_;
  std::unordered_map<std::string, bool> answers_;
};

}  // namespace mosquitto_plenar

#endif
