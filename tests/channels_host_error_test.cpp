// The host errors that the channels tell apart, and the failure each gives
// in each kind of call.
#include <gtest/gtest.h>

#include <cerrno>

#include "channels/host_error.h"

namespace nublo {
namespace {

struct MappingCase {
  HostCall call;
  int error;
  std::uint16_t failure;
};

TEST(HostErrorTest, EachErrorGivesItsFailureInEachCall) {
  const MappingCase cases[] = {
      // Opening: a missing directory, refusals, a lock or busy file, no handle.
      {HostCall::open, ENOTDIR, 76},
      {HostCall::open, ENOENT, 53},  // only the reopen after a create meets this
      {HostCall::open, EACCES, 75},
      {HostCall::open, EPERM, 75},
      {HostCall::open, EROFS, 70},
      {HostCall::open, EWOULDBLOCK, 70},
      {HostCall::open, ETXTBSY, 70},
      {HostCall::open, EMFILE, 75},
      {HostCall::open, ENFILE, 75},
      {HostCall::open, EISDIR, 75},
      {HostCall::open, ENXIO, 68},
      {HostCall::open, ENODEV, 68},
      {HostCall::open, EIO, 57},
      // Creating: no room for the entry, write protection, refusal, the rest.
      {HostCall::create, ENOSPC, 67},
      {HostCall::create, EDQUOT, 67},
      {HostCall::create, EROFS, 70},
      {HostCall::create, EACCES, 75},
      {HostCall::create, ENOENT, 53},
      {HostCall::create, EMFILE, 75},
      // A file's reads, writes and close.
      {HostCall::file_io, ENOSPC, 61},
      {HostCall::file_io, EFBIG, 61},
      {HostCall::file_io, EDQUOT, 61},
      {HostCall::file_io, EIO, 57},
      {HostCall::file_io, EBADF, 75},
      {HostCall::file_io, EACCES, 75},
      {HostCall::file_io, EROFS, 70},
      {HostCall::file_io, ENOMEDIUM, 71},
      {HostCall::file_io, EMEDIUMTYPE, 72},
      // A device: its own conditions, and a device error for the rest.
      {HostCall::device_io, ETIMEDOUT, 24},
      {HostCall::device_io, ENXIO, 68},
      {HostCall::device_io, EIO, 57},
      {HostCall::device_io, ENOSPC, 57},
      {HostCall::device_io, EBADF, 57},
      {HostCall::device_io, EAGAIN, 70},
  };
  for (const MappingCase& c : cases) {
    EXPECT_EQ(host_failure(c.call, c.error), c.failure)
        << "call " << static_cast<int>(c.call) << " errno " << c.error;
  }
}

TEST(HostErrorTest, RefusalsAndShortWritesAreTheirOwnErrors) {
  for (const int error : {EACCES, EPERM, EROFS, ETXTBSY}) {
    EXPECT_TRUE(is_access_refusal(error)) << error;
  }
  for (const int error : {ENOENT, ENOTDIR, EISDIR, EMFILE, EIO}) {
    EXPECT_FALSE(is_access_refusal(error)) << error;
  }
  for (const int error : {ENOSPC, EFBIG, EDQUOT}) EXPECT_TRUE(is_short_write(error)) << error;
  for (const int error : {EIO, EACCES, EBADF}) EXPECT_FALSE(is_short_write(error)) << error;
}

}  // namespace
}  // namespace nublo
