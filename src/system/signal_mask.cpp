/*
 * Changes the calling thread's signal mask; the destructor sets the saved mask whole, so nested
 * AllSignalsBlocked objects must end in reverse order.
 */
#include "system/signal_mask.h"

#include <pthread.h>

namespace nublo {

AllSignalsBlocked::AllSignalsBlocked() noexcept {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &before_);
}

AllSignalsBlocked::~AllSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }

void unblock_signal(int signal) noexcept {
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signal);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
}

}  // namespace nublo
