// BatchOutput: the copy's way to the output's batches (room, write, hand
// over, wait, take back): the output channel's OutputQueue itself, reached
// from its writer as BatchOutput(writer).
#pragma once

#include "channels/output_queue.h"

namespace nublo {

using BatchOutput = OutputQueue&;

}  // namespace nublo
