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
                                                 OutputLinks links) {
  switch (target) {
    case WriteTarget::file:
      break;
    case WriteTarget::named_pipe:
      return std::make_unique<PipeOutput>(handle, *links.waits);
    case WriteTarget::device:
      return std::make_unique<DeviceOutput>(handle, *links.waits);
    case WriteTarget::console:
      return std::make_unique<ConsoleOutput>(handle, std::move(links.show));
    case WriteTarget::null_device:
      return std::make_unique<NullDeviceOutput>(handle);
  }
  return std::make_unique<FileOutput>(handle);
}

}  // namespace

std::unique_ptr<OutputTarget> output_target(int handle, WriteTarget target, OutputLinks links) {
  try {
    return make_output_target(handle, target, std::move(links));
  } catch (const std::bad_alloc&) {
    throw RunFailure{failure_code::out_of_memory};
  }
}

ChannelWriter::ChannelWriter(std::unique_ptr<OutputTarget> target)
    : target_(std::move(target)), queue_(*target_) {}

}  // namespace nublo
