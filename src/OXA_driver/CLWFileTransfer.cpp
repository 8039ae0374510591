#include "OXA_driver/CLWFileTransfer.h"

#include "OXA_driver/DriverDevice.h"
#include "OXA_driver/FileTransferContext.h"

namespace kest {
namespace lon_driver {

CLWFileTransfer::CLWFileTransfer() = default;
CLWFileTransfer::~CLWFileTransfer() = default;

// Until transfers run, each ends at once as failed, so no data point waits for it.
void CLWFileTransfer::StartFileTransfer(DriverDevice* device, const FileTransferContext& context)
{
    if (!device) return;
    const bool write = !context.writeRanges.empty();
    device->EndFileTransferLMFile(context.fileIndex, false, write, write ? context.writeRanges : context.readRanges,
                                  base::Buffer());
}

void CLWFileTransfer::HandleMsgArrives(const lonstack::LtMsgIn&) { ++_arrived; }

void CLWFileTransfer::HandleMsgComplete(bool) { ++_completed; }

void CLWFileTransfer::HandleRespArrives(int32_t) { ++_responses; }

} // namespace lon_driver
} // namespace kest
