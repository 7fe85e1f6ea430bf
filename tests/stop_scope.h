// For tests that ask for a stop: the stop is forgotten when the scope ends,
// so that the tests after it run as without one.
#pragma once

#include "system/stop.h"

namespace nublo::testing {

struct StopForgottenAtEnd {
  StopForgottenAtEnd() = default;
  StopForgottenAtEnd(const StopForgottenAtEnd&) = delete;
  StopForgottenAtEnd& operator=(const StopForgottenAtEnd&) = delete;
  ~StopForgottenAtEnd() { forget_stop(); }
};

}  // namespace nublo::testing
