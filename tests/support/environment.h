#pragma once

// What a test does when the machine lacks something it needs (a display, a
// program, a server): skip with the reason, or — where the whole suite is
// meant to run, as in CI (PARLUNE_REQUIRE_TEST_ENVIRONMENT=1) — fail with it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace parlune::testsupport {

inline bool testEnvironmentRequired() {
  const char* value = std::getenv("PARLUNE_REQUIRE_TEST_ENVIRONMENT");
  return value && std::string(value) == "1";
}

}  // namespace parlune::testsupport

// Ends the current test: a failure when the environment is required, a skip otherwise.
#define PARLUNE_ENVIRONMENT_MISSING(why)                                        \
  do {                                                                          \
    if (::parlune::testsupport::testEnvironmentRequired()) {                    \
      GTEST_FAIL() << "the test environment lacks something it needs: " << why; \
    } else {                                                                    \
      GTEST_SKIP() << why;                                                      \
    }                                                                           \
  } while (0)
