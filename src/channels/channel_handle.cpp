/*
 * Puts a channel's terminal into raw transfer and undoes that at close.
 */
#include "channels/channel_handle.h"

#include "channels/host_io.h"

namespace nublo {

void ChannelHandle::set_raw_transfer() { saved_terminal_ = nublo::set_raw_transfer(fd_.get()); }

int ChannelHandle::close() {
  // The destructor's call after an explicit close() ends here.
  if (!fd_.owns()) return 0;
  if (saved_terminal_) restore_terminal(fd_.get(), *saved_terminal_);
  saved_terminal_.reset();
  return fd_.close();
}

}  // namespace nublo
