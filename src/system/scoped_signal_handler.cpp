#include "system/scoped_signal_handler.h"

namespace nublo {

ScopedSignalHandler::ScopedSignalHandler(int signal, InfoHandler handler, int flags)
    : signal_(signal) {
  installed_ = set_signal_info_handler(signal_, handler, flags, &old_) == 0;
}

ScopedSignalHandler::~ScopedSignalHandler() {
  if (!installed_) return;
  // Ignoring the signal discards one that is pending, which the old handler
  // (often the default: end the process) must not receive.
  set_signal_handler(signal_, SIG_IGN, 0);
  put_signal_action(signal_, old_);
}

}  // namespace nublo
