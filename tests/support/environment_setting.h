#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace tessan::test {

// An environment variable set (or, with nothing, removed) for one test and
// put back as it was when the test ends.
class EnvironmentSetting {
 public:
  EnvironmentSetting(const char* name, const std::optional<std::string>& value) : name(name) {
    if (const char* old = std::getenv(name)) before = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~EnvironmentSetting() {
    if (before)
      ::setenv(name, before->c_str(), 1);
    else
      ::unsetenv(name);
  }
  EnvironmentSetting(const EnvironmentSetting&) = delete;
  EnvironmentSetting& operator=(const EnvironmentSetting&) = delete;

 private:
  const char* name;
  std::optional<std::string> before;
};

}  // namespace tessan::test
