// EnvironmentScope: one environment variable as it was when the object was
// made (its value, or its absence), put back when the object goes, so that a
// test case that sets it leaves the process as it found it. Header-only,
// test-only; the name must outlive nothing (it is copied).
#pragma once

#include <cstdlib>
#include <string>

class EnvironmentScope {
 public:
  explicit EnvironmentScope(const char* name) : m_Name(name) {
    const char* value = std::getenv(name);
    m_Had = value != nullptr;
    if (m_Had) m_Value = value;
  }
  ~EnvironmentScope() {
    if (m_Had)
      setenv(m_Name.c_str(), m_Value.c_str(), 1);
    else
      unsetenv(m_Name.c_str());
  }
  EnvironmentScope(const EnvironmentScope&) = delete;
  EnvironmentScope& operator=(const EnvironmentScope&) = delete;

 private:
  std::string m_Name;
  std::string m_Value;
  bool m_Had = false;
};
