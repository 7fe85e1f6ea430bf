#include "channels/channel_writer.h"

#include <new>
#include <utility>

#include "base/run_failure.h"
#include "channels/device_output.h"
#include "channels/file_output.h"
#include "channels/pipe_output.h"

namespace nublo {
namespace {

std::unique_ptr<OutputTarget> make_output_target(int handle, WriteTarget target,
                                                 bool console_output, PipeWaits* pipe) {
  switch (target) {
    case WriteTarget::file:
      if (pipe) return std::make_unique<PipeOutput>(handle, *pipe);
      return std::make_unique<FileOutput>(handle);
    case WriteTarget::null_device:
      return std::make_unique<NullDeviceOutput>(handle);
    case WriteTarget::device:
      break;
  }
  if (console_output) return std::make_unique<ConsoleOutput>(handle);
  return std::make_unique<DeviceOutput>(handle);
}

}  // namespace

std::unique_ptr<OutputTarget> output_target(int handle, WriteTarget target, bool console_output,
                                            PipeWaits* pipe) {
  try {
    return make_output_target(handle, target, console_output, pipe);
  } catch (const std::bad_alloc&) {
    throw RunFailure{failure_code::out_of_memory};
  }
}

ChannelWriter::ChannelWriter(std::unique_ptr<OutputTarget> target)
    : target_(std::move(target)), queue_(*target_) {}

}  // namespace nublo
