/*
 * Writes the configuration server's reports and looks up their texts by number. The three public
 * functions differ only in the level they pass on: each opens its argument list and hands it to
 * one shared routine, which formats the text once and sends it to the debug channel and then to
 * the process log. The event table is separate from that path: a caller gets a format from it with
 * IdsToFormat and passes it on together with matching arguments. No state is kept between calls.
 */
#include "OXA_driver/lon_ltip_config_server/CSReport.h"

#include "OXA_driver/lon_ltip_config_server/DebugLog.h"
#include "kest/base/Logger.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <iterator>

namespace {

// Counts the closing NUL.
const int kReportSize = 2080;

// One row of the event table. The arguments that go with a format must match it in number, type
// and order; 260, for example, needs a text and then two ints. The compiler cannot check this for
// a format that is looked up at run time.
struct EventText {
    unsigned int id;
    const char* format;
};

// Sorted by id.
const EventText kEventTexts[] = {
    {252, "Unknown packet type received from %s"},
    {253, "Failed authentication on packet from %s"},
    {254, "(unknown device)"},
    {255, "Packet received from unknown address/port %s"},
    {256, "Runt packet (%d bytes) received from %s"},
    {257, "Runt or Missing authentication code on packet from %s"},
    {258, "Foreign vendor-specific packet received from %s"},
    {259, "Device %s moved to the disabled router list by channel %s"},
    {260, "Failed segmentation packet received from %s, req. ID %d, segment %d"},
    {261, "Segmented payload size %d larger than max %d, packet ignored"},
    {262, "Segmented payload failed to parse from %s"},
    {281, "Detected an incompatible device %s (type: %s) in channel %s"},
    {282, "Device (%s) is automatically put into disabled mode!"},
    {294, "# # # Unable to Diagnose device %s. (Device is disabled!) # # #"},
    {295, "# # # Unable to Diagnose device %s. (IP not configured!) # # #"},
    {296, "# # # Unable to Diagnose device %s. (External IP not configured!) # # #"},
    {297, "# # # Starting Diagnostics for device %s # # #"},
    {298, "No members exist for channel '%s'."},
    {299, "# # # Completed Diagnostics for device %s # # #"},
    {301, "Missing secure bit in header for authenticated packet %s"},
    {302, "Packet received from disabled device %s"},
    {303, "Accepting stale device %s packet from %s"},
    {304, "Received stale device %s packet from %s"},
    {307, "Received other device's Channel Routing packet from %s"},
    {308, "Accepting stale Channel Routing packet from %s"},
    {309, "Received stale Channel Routing packet from %s"},
    {310, "Received new Channel Routing packet from %s"},
    {311, "Received current Channel Routing packet from %s"},
    {312, "Failed to parse Channel Routing packet from %s"},
    {313, "Failed to parse Channel Members packet from %s"},
    {314, "Received a Channel Members packet from %s, count: %d"},
    {315, "Received Device %s from %s, updating"},
    {316, "Failed to parse Device Configure packet from %s"},
    {317, "Sending Channel Membership packet to %s per request"},
    {318, "No Channel Membership packet to send to %s"},
    {319, "Sending Channel Routing packet for %s to %s"},
    {320, "Failed to parse Time Synch. packet from %s"},
    {321, "Sending Request Channel Routing to %s to satisfy %s"},
    {322, "Request for Channel Routing for unknown device %s from %s"},
    {323, "Failed to parse Request Channel Routing from %s"},
    {324, "Received Request Device Configuration packet from %s (?)"},
    {325, "Received Device Statistics packet from %s"},
    {326, "Failed to parse Device Statistics packet from %s"},
    {327, "Received GW Configuration packet from %s"},
    {328, "Failed to parse GW Configuration packet from %s"},
    {329, "Received Send List packet from %s"},
    {330, "Received Request Send List packet from %s"},
    {332, "Sending Request GW Configuration to %s"},
    {333, "Sending Vendor Configuration packet to %s"},
    {334, "Sending Vendor Mode packet to %s"},
    {335, "# # # Cancelling Diagnostics due to timeout for device %s # # #"},
    {336, "Re-sending request to %s"},
    {337, "Sending Request Device Configuration packet to %s"},
    {339, "Received Vendor Version packet from %s"},
    {340, "Received Vendor Mode packet from %s"},
    {341, "Failed to set proper Vendor Mode on %s:%d"},
    {342, "Incorrect Vendor Mode on %s:%d, resetting"},
    {343, "Received Request Vendor Version packet from %s"},
    {344, "Received Request Vendor Device ID packet from %s"},
    {345, "Received Segmented packet from %s (!)"},
    {346, "Received a LonTalk Data packet from %s (!)"},
    {347, "Received invalid or unknown packet from %s"},
    {348, "UDP: Socket write error: %d"},
    {349, "UDP: Socket read error: %d"},
    {350, "UDP: Socket creation error: %d"},
    {351, "Failed to create outgoing segmented packet"},
    {352, "Received ACK %sResponse packet from %s with request Id. %d"},
    {353, "Sending Device Configuration packet to %s"},
    {354, "Sending empty Channel Membership packet to %s"},
    {355, "Sending Request Channel Routing to %s for %s"},
    {356, "\r\n    actual    0x"},
    {357, "\r\n    expected  0x"},
    {359, "Sending Request Device Mode packet to %s"},
    {360, "Sending Request Device Version packet to %s"},
    {361, "Received Vendor Device ID packet from %s"},
    {362, "%s MISMATCH Device IP address: %s, configured IP address: %s."},
    {363, "Sending Request Channel Membership packet to %s"},
    {367, "Wrong authentication algorithm used by %s"},
    {370, "Sending REBOOT to %s"},
    {371, "Sending ReqTimesync packet to %s"},
    {372, "The device %s is out of time sync."},
    {373, "The channel %s is out of time sync."},
    {374, "%s MISMATCH Device Config Channel Membership date/time: %s, Device: %s"},
    {375, "%s MISMATCH Device CS IP address: %s, Channel IP address: %s"},
    {376, "%s MISMATCH Device NTP address #1: %s, configured NTP address: %s"},
    {377, "%s MISMATCH Device NTP address #2: %s, configured NTP address: %s"},
    {378, "Received correct Device Configuration packet from %s"},
    {379, "%s There is no Channel Membership packet for channel %s"},
    {380, "%s MISMATCH Local Channel Membership date/time: %s, Device: %s"},
    {381, "Config Server's Channel Membership date/time has been updated to %s"},
    {382, "%s MISMATCH Channel Membership contents."},
    {383, "Received correct Channel Membership packet from %s"},
    {384, "Bad parse on local Channel Membership packet from %s"},
    {385, "Received Channel Routing packet for unwanted device %s"},
    {386, "%s MISMATCH local Channel Routing packet for device %s"},
    {387, "The correct packet is:"},
    {388, "Received correct Channel Routing packet from %s for %s"},
    {389, "There is no local Channel Routing packet for %s"},
    {390, "Received TimeSynchResponse packet from %s\r\n  Time offset: %d ms (Timestamp difference: %d ms, Round-trip time: %d ms)"},
    {406, "Failed authentication on packet %s from %s but continue processing.."},
    {407, "Fixed up extended header for stored Channel Routing packet %s"},
    {408, "Customized Channel Routing packet for %s"},
    {409, "Customized Channel Membership packet for %s"},
    {410, "Incorrect Vendor Mode on %s:%d"},
    {411, "Received correct Vendor Mode packet from %s"},
    {412, "Failed to parse GW Configuration packet from %s"},
    {413, "Received Device %s from %s"},
    {414, "Updating %s Config Server IP/Port to %s"},
};

// Formats once and sends the same text to both outputs. It uses up the argument list, so the
// caller may do nothing more with that list than end it.
void report(kest::base::Logger::Level level, const char* format, va_list arguments)
{
    // A buffer on the stack gives each call its own text, so reports from several threads do not
    // overwrite one another. The price is about 2 KB of stack for every report.
    char text[kReportSize];
    // vsnprintf never writes past the given size and still ends the text with a NUL: a result of
    // 3000 characters keeps its first 2079.
    std::vsnprintf(text, sizeof text, format, arguments);
    // The finished text goes through "%s" here and in the log call below. Passed as the format
    // itself, a percent sign that came in with a device name would be read as a conversion.
    CS_TRACE(0, "%s", text);
    // An error passes whatever log level is set; any other report needs the set level to reach its
    // own. The debug channel above gets the text in both cases.
    if (level == kest::base::Logger::ERROR || kest::base::Logger::_logLevel >= level)
        kest::base::Logger::log(level, "%s\n", text);
}

} // namespace

// The variable arguments cannot be forwarded as they are, so this function and its two siblings
// turn them into a va_list, and each must end its list before it returns.
void CSReportDebug(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    report(kest::base::Logger::DEBUG, format, arguments);
    va_end(arguments);
}

// Passes DEBUG just as CSReportDebug does, so turning on the INFO level alone does not bring these
// reports into the process log.
void CSReportInfo(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    report(kest::base::Logger::DEBUG, format, arguments);
    va_end(arguments);
}

// Passes ERROR, the one level that the shared routine lets through without looking at the log
// level.
void CSReportError(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    report(kest::base::Logger::ERROR, format, arguments);
    va_end(arguments);
}

// Searches by halving, which works only while the table stays sorted by id; a row put in the wrong
// place could make its own id or others unfindable. The returned text is a literal, so the caller
// must not free it and may keep it.
const char* IdsToFormat(unsigned int id)
{
    const EventText* end = std::end(kEventTexts);
    // Gives the first row whose id is not below the key. For 260 that is the row itself; for 263,
    // which has no row, it is the row of 281; for 415 it is the end of the table.
    const EventText* found =
        std::lower_bound(std::begin(kEventTexts), end, id, [](const EventText& e, unsigned int key) { return e.id < key; });
    // The end must be ruled out before the id is read, since there is no row to read there. The id
    // is then compared because the search also stops at the next higher row, as it does for 263.
    if (found != end && found->id == id) return found->format;
    // An unknown id gives an empty format instead of null, so the result can still be passed to a
    // report function, which then reports an empty text.
    CS_TRACE(0, "Unknown Message: %i", static_cast<int>(id));
    return "";
}
