// The configuration server's channel model: storing and loading a full channel, building its
// membership packet, the memory a member takes, and a debug-log call while the log is off
// beside an empty call.
#include "BenchSupport.h"

#include "OXA_driver/lon_ltip_config_server/CArchive.h"
#include "OXA_driver/lon_ltip_config_server/CLtipChannel.h"
#include "OXA_driver/lon_ltip_config_server/CLtipDev.h"
#include "OXA_driver/lon_ltip_config_server/DebugLog.h"
#include "OXA_driver/lon_ltip_config_server/ModelTestSupport.h"

#include <malloc.h>

#include <memory>
#include <vector>

namespace {

const int kMembers = 256;

// A channel of 256 members, each with the packet copies a registered member holds.
std::unique_ptr<CLtipChannel> fullChannel(bool copies)
{
    auto channel = std::make_unique<CLtipChannel>();
    channel->m_strName = "Channel";
    channel->m_strDescription = "This could be your channel";
    channel->m_u32IpAddress = 0xC0A8010A;
    channel->m_u16Port = 1629;
    for (int i = 0; i < kMembers; ++i) {
        auto* d = new CLtipDev(channel.get());
        d->m_strName.Format("Router %d", i);
        // The index is added to the address and the date-time, so the 256 members differ in both,
        // from +0 up to +255.
        d->m_u32IpAddress = 0x0A000000u + static_cast<uint32_t>(i);
        d->m_u16Port = 1628;
        d->m_u32RoutingDateTime = 3900000000u + static_cast<uint32_t>(i);
        // Without copies the members carry just name, address, port and date-time. The
        // packet-building benchmarks use that form; storing and loading use the full one.
        if (copies) {
            d->m_registration.assign(120, 3);
            d->m_nRegistrationLength = 120;
            d->m_routing.assign(80, 8);
            d->m_iChnlRoutingPktSize = 80;
            d->m_nRoutingSizeValue = 12;
        }
        channel->m_members.Add(d);
    }
    return channel;
}

// The channel is built before the loop, so a pass covers a new file, a new archive and one
// Serialize into it. The counter holds the length from the last pass.
void BM_StoreChannel256(benchmark::State& state)
{
    const auto channel = fullChannel(true);
    size_t bytes = 0;
    for (auto _ : state) {
        CFile file;
        CArchive ar(file, true);
        channel->Serialize(ar);
        bytes = file.GetLength();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["archive_bytes"] = static_cast<double>(bytes);
}
KEST_BENCH(BM_StoreChannel256)->Unit(benchmark::kMicrosecond);

// The bytes are made once from a temporary channel. Every pass loads them into a channel that dies
// at the end of the loop body, so its destruction counts in the time too.
void BM_LoadChannel256(benchmark::State& state)
{
    const std::vector<uint8_t> bytes = cs_test::storeChannel(*fullChannel(true));
    for (auto _ : state) {
        const std::unique_ptr<CLtipChannel> channel = cs_test::loadChannel(bytes.data(), bytes.size());
        benchmark::DoNotOptimize(channel->m_members.GetSize());
    }
}
KEST_BENCH(BM_LoadChannel256)->Unit(benchmark::kMicrosecond);

void BM_BuildMembersPacket256Unchanged(benchmark::State& state)
{
    const auto channel = fullChannel(false);
    // Built once before the loop, so that in the timed calls no member has changed since the
    // packet was last made.
    channel->BuildMembersPacket();
    for (auto _ : state) {
        channel->BuildMembersPacket();
        benchmark::DoNotOptimize(channel->m_nMembersPacketLength);
    }
}
KEST_BENCH(BM_BuildMembersPacket256Unchanged)->Unit(benchmark::kMicrosecond);

void BM_BuildMembersPacket256Changed(benchmark::State& state)
{
    const auto channel = fullChannel(false);
    CLtipDev* last = channel->m_members.GetAt(kMembers - 1);
    for (auto _ : state) {
        // Moves the date-time of the member at index 255 before every build, so no pass meets the
        // same member data as the one before.
        ++last->m_u32RoutingDateTime;
        channel->BuildMembersPacket();
        benchmark::DoNotOptimize(channel->m_nMembersPacketLength);
    }
}
KEST_BENCH(BM_BuildMembersPacket256Changed)->Unit(benchmark::kMicrosecond);

// Heap and object bytes of one member as the model creates it, without packet copies.
void BM_MemoryPerMember(benchmark::State& state)
{
    CLtipChannel channel;
    double perMember = 0;
    for (auto _ : state) {
        // The reading is taken before the vector exists, so the vector's pointer array is counted
        // as well: 256 pointers of 8 bytes add about 8 bytes per member.
        const size_t before = mallinfo2().uordblks;
        std::vector<std::unique_ptr<CLtipDev>> members;
        for (int i = 0; i < kMembers; ++i) {
            // The vector owns these members; they are not added to the channel. They are freed at
            // the end of the pass, after the second reading.
            members.push_back(std::make_unique<CLtipDev>(&channel));
            members.back()->m_strName.Format("Router %d", i);
        }
        const size_t after = mallinfo2().uordblks;
        perMember = static_cast<double>(after - before) / kMembers;
        benchmark::DoNotOptimize(members.data());
    }
    state.counters["bytes_per_member"] = perMember;
    // This is the object alone; bytes_per_member also includes what the object allocates, such as
    // a name kept on the heap.
    state.counters["sizeof_CLtipDev"] = static_cast<double>(sizeof(CLtipDev));
}
KEST_BENCH(BM_MemoryPerMember)->Unit(benchmark::kMicrosecond)->Iterations(20);

// noinline keeps a real call with its variadic arguments, and DoNotOptimize keeps the body from
// vanishing. Without them there would be no call cost to compare with.
__attribute__((noinline)) void emptyCall(int, const char* format, ...)
{
    benchmark::DoNotOptimize(format);
}

void BM_EmptyCall(benchmark::State& state)
{
    int i = 0;
    for (auto _ : state) emptyCall(0, "Number of router: %i", ++i);
}
KEST_BENCH(BM_EmptyCall);

void BM_DebugLogOff(benchmark::State& state)
{
    // With the log on, the figure would be the cost of logging. After the skip, the loop below
    // runs no pass.
    if (DebugLogStarter::instance().isOn()) state.SkipWithError("the debug log is on (UseDebugLog here)");
    int i = 0;
    for (auto _ : state) DebugLog(0, "Number of router: %i", ++i);
}
KEST_BENCH(BM_DebugLogOff);

// Takes the same arguments as the DebugLog and empty-call benchmarks, so the three times can be
// compared directly.
void BM_DebugTraceOff(benchmark::State& state)
{
    int i = 0;
    for (auto _ : state) CS_TRACE(0, "Number of router: %i", ++i);
}
KEST_BENCH(BM_DebugTraceOff);

} // namespace
