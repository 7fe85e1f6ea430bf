/*
 * Chooses the output object for an open handle and feeds write requests into the queue built on
 * it. The request rule, read once from that object at construction, decides whether the queue is
 * written out before the new bytes, after them, or left to manage its own room.
 */
#include "channels/channel_writer.h"

#include <new>
#include <utility>

#include "base/run_failure.h"
#include "channels/device_output.h"
#include "channels/file_open.h"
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

// The initializers run in the order the members are declared: the rule and the queue both use
// target_, so it has to stay declared first.
ChannelWriter::ChannelWriter(std::unique_ptr<OutputTarget> target)
    : target_(std::move(target)), rule_(target_->request_rule()), queue_(*target_) {}

void ChannelWriter::put_request(std::string_view text, bool line_end) {
  switch (rule_.way) {
    case RequestWay::as_room_says:
      put_bytes(text, line_end);
      return;
    case RequestWay::whole:
      // Making room before the first byte keeps the request whole: if the write-out throws, none
      // of it has been queued. A 10-byte text with a line end needs room for 12.
      if (queue_.waiting() > 0 && !queue_.has_room(text.size() + (line_end ? 2 : 0))) {
        queue_.write_out();
      }
      put_bytes(text, line_end);
      return;
    case RequestWay::when_it_ends:
      // Bytes left over from an earlier request go first, which keeps the order; a throw here
      // leaves this request unput.
      if (queue_.waiting() > 0) queue_.write_out();
      put_bytes(text, line_end);
      queue_.write_out();
      return;
  }
}

void ChannelWriter::put_bytes(std::string_view text, bool line_end) {
  for (const char byte : text) {
    if (byte != end_of_file_mark || !rule_.drops_end_of_file_mark) queue_.put(byte);
  }
  if (line_end) queue_.put_line_end();
}

}  // namespace nublo
