/*
 * Throws launch failures through c10, so the launch headers need no tensor library.
 */
#include <c10/util/Exception.h>

#include "launch_host.h"

namespace polyvane {

void raise_launch_failure(const char* function, const char* message) {
  TORCH_CHECK(false, function, ": kernel launch failed: ", message);
}

}  // namespace polyvane
