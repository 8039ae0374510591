#include "OXA_driver/CLWFileTransfer.h"

namespace kest {
namespace lon_driver {

CLWFileTransfer::CLWFileTransfer() = default;
CLWFileTransfer::~CLWFileTransfer() = default;

void CLWFileTransfer::HandleMsgArrives(const lonstack::LtMsgIn&) { ++_arrived; }

void CLWFileTransfer::HandleMsgComplete(bool) { ++_completed; }

void CLWFileTransfer::HandleRespArrives(int32_t) { ++_responses; }

} // namespace lon_driver
} // namespace kest
