#include "channels/channel_handle.h"

#include <cerrno>
#include <utility>

#include "channels/host_io.h"

namespace nublo {

ChannelHandle::ChannelHandle(ChannelHandle&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      saved_terminal_(std::exchange(other.saved_terminal_, std::nullopt)) {}

void ChannelHandle::set_raw_transfer() { saved_terminal_ = nublo::set_raw_transfer(fd_); }

int ChannelHandle::close() {
  if (fd_ < 0) return 0;
  if (saved_terminal_) restore_terminal(fd_, *saved_terminal_);
  saved_terminal_.reset();
  const int result = host_close(std::exchange(fd_, -1));
  return result == 0 ? 0 : errno;
}

}  // namespace nublo
