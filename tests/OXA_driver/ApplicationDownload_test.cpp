// Application-image downloads into simulated devices through the commissioning task: the
// checks before anything is written, the records as they land in the device's memory, the
// status messages, and a checksum that is never recalculated.

#include "OXA_driver/ApbImage.h"
#include "OXA_driver/CommissionTaskSupport.h"
#include "OXA_driver/DadDevice.h"
#include "OXA_driver/DeviceApplicationDownloadMessage.h"
#include "OXA_driver/DeviceApplicationDownloadStatusMessage.h"
#include "OXA_driver/Download.h"
#include "kest/LogCapture.h"
#include "kest/TempDir.h"

#include <gtest/gtest.h>

#include <regex>

using namespace kest;
using namespace kest::testing;
using namespace kest::lon_driver;

namespace {

// dl1 a configured device of model 36, version 19, with default buffer codes (chunks of 32
// bytes); dl2 with buffer codes for chunks of 11; dl3 write-protected.
constexpr const char* kDownloadNet = R"({
    "segments": {"tp1": {}},
    "interfaces": {"LON1": {"segment": "tp1", "xcvrId": 4}},
    "nodes": [
        {"name": "dl1", "neuronId": "0A0000000051", "programId": "9000010203040506", "attach": {"segment": "tp1"},
         "state": 4, "model": 36, "version": 19, "fullVersion": [19, 0, 0, 1, 2],
         "domains": [{"id": "11", "subnet": 1, "node": 51}],
         "nvs": [{"index": 0, "name": "nviA", "dir": "in", "len": 2, "value": "0000", "selector": "3FFF"},
                 {"index": 1, "name": "nvoB", "dir": "out", "len": 2, "value": "0000", "selector": "3FFE"}]},
        {"name": "dl2", "neuronId": "0A0000000052", "programId": "9000010203040506", "attach": {"segment": "tp1"},
         "state": 4, "model": 36, "version": 19, "fullVersion": [19, 0, 0, 1, 2],
         "domains": [{"id": "11", "subnet": 1, "node": 52}], "readOnly": [{"offset": 24, "hex": "0500000000"}]},
        {"name": "dl3", "neuronId": "0A0000000053", "programId": "9000010203040506", "attach": {"segment": "tp1"},
         "state": 4, "model": 36, "version": 19,
         "domains": [{"id": "11", "subnet": 1, "node": 53}], "readOnly": [{"offset": 10, "hex": "80"}]}
    ]
})";

// These ids must equal the neuronId entries of dl1, dl2 and dl3 in the net above, since the
// downloads address a device by its id.
const NeuronId kDl1("0A0000000051");
const NeuronId kDl2("0A0000000052");
const NeuronId kDl3("0A0000000053");

// The system-image-build record of model 36, firmware 19.1.2.
ApbRecord sysImageBuild() { return {0, 0x20, {2, 36, 19, 1, 2}}; }

// Runs downloads through the commissioning task and turns the posted status messages into short
// texts that a test can compare. Requests are read back from the simulated network as hex text,
// the code first and then the data, as in 6C 0303.
class ApplicationDownloadTest : public CommissionTaskFixture {
protected:
    void SetUp() override
    {
        CommissionTaskFixture::SetUp();
        startHeldWithNi(kDownloadNet);
    }
    // The download's status messages, in the order posted: "<progress>/<total> done? <text>".
    std::vector<std::string> download(const NeuronId& id, const std::string& bytes, std::string* printed = nullptr,
                                      uint64_t stepMs = 64)
    {
        // The file is rewritten at the same path on each call, so a test can run several images
        // one after another.
        const std::string path = writeApb(_dir.path() + "/image.apb", bytes);
        DeviceApplicationDownloadMessage message(false, id, path, 512, 3, 0);
        ::testing::internal::CaptureStdout();
        runTask(message, stepMs);
        // Ends the capture, which has to happen before the next download starts one, because gtest
        // allows one stdout capture at a time.
        const std::string out = ::testing::internal::GetCapturedStdout();
        if (printed) *printed = out;
        return statuses();
    }
    std::vector<std::string> statuses()
    {
        std::vector<std::string> out;
        // Takes messages until none is left, so the list of a later download does not begin with
        // statuses of an earlier one.
        while (auto status = takeResult<DeviceApplicationDownloadStatusMessage>())
            out.push_back(std::to_string(status->progress) + "/" + std::to_string(status->total) +
                          (status->done ? " done " : " ") + status->status);
        return out;
    }
    // Keeps the messages marked done and cuts off their progress: "21/21 done " becomes " done ",
    // while a failure keeps its text behind it. Tests can then compare endings without knowing how
    // far the download came.
    static std::vector<std::string> finals(const std::vector<std::string>& all)
    {
        std::vector<std::string> out;
        for (const auto& s : all)
            if (s.find(" done") != std::string::npos) out.push_back(s.substr(s.find(" done")));
        return out;
    }
    size_t count(const std::string& node, const std::string& request, size_t from = 0)
    {
        size_t n = 0;
        // Compares just the start of the request, so "6E" counts memory writes in whatever mode
        // and "6C 0303" one particular state change. The from position skips requests of earlier
        // downloads.
        for (const auto& r : requestsTo(node, from)) n += r.compare(0, request.size(), request) == 0;
        return n;
    }

    TempDir _dir{"apb_test"};
};

TEST_F(ApplicationDownloadTest, AGoodImageLandsInMemoryAndTheDeviceComesBackConfigured)
{
    // 20 + 20 contiguous bytes at 0x4000 (merged: one chunk of 32, then the rest of 8), a
    // gap, 4 bytes at 0x4100, and the configuration of variable 1.
    const std::vector<ApbRecord> records = {
        {0x4000, 0x00, patternBytes(20, 0x10)},
        {0x4014, 0x00, patternBytes(20, 0x30)},
        {0x4100, 0x00, {0xAA, 0xBB, 0xCC, 0xDD}},
        {0x0001, 0x02, {0x40, 0x21, 0x03}},
    };
    const std::string bytes = apbImage(36, 19, records);
    LogCapture log(base::Logger::INFO);
    const auto all = download(kDl1, bytes);
    const std::string text = log.text();

    ASSERT_FALSE(all.empty());
    // A download that succeeds posts one final message, with an empty text; the failing downloads
    // below post two equal ones.
    EXPECT_EQ(std::vector<std::string>{" done "}, finals(all)) << ::testing::PrintToString(all);
    // The 12 header bytes and records of 25, 25, 9 and 8 bytes (5 before the data of each) make
    // 79, so the last message reads "79/79 done ".
    EXPECT_EQ(std::to_string(bytes.size()) + "/" + std::to_string(bytes.size()) + " done ", all.back());
    EXPECT_NE(std::string::npos, text.find("[DeviceCommissionTask::download]Running ...\n"));
    EXPECT_NE(std::string::npos, text.find("[DeviceCommissionTask::download]Done\n"));
    EXPECT_EQ(std::string::npos, text.find("Download failed"));

    lonstack::sim::SimNode* node = net.node("dl1");
    ASSERT_NE(nullptr, node);
    std::vector<uint8_t> expected = patternBytes(20, 0x10);
    const auto second = patternBytes(20, 0x30);
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(expected, node->memory(0x4000, 40));
    EXPECT_EQ((std::vector<uint8_t>{0xAA, 0xBB, 0xCC, 0xDD}), node->memory(0x4100, 4));
    const auto writes = requestsTo("dl1");
    std::vector<std::string> memoryWrites;
    // Picks the writes in mode 00 and keeps the ten hex digits after the code: mode, address,
    // count and one more byte. 0040002000 is thus 32 bytes to 0x4000 and 0040200800 the other 8 to
    // 0x4020, although the first record ended at 0x4013.
    for (const auto& w : writes)
        if (w.compare(0, 5, "6E 00") == 0) memoryWrites.push_back(w.substr(3, 10));
    EXPECT_EQ((std::vector<std::string>{"0040002000", "0040200800", "0041000400"}), memoryWrites);

    // The variable's configuration, the checksum, and the device configured and online.
    lonstack::LtUniqueId id = kDl1.toLtUniqueId();
    lonstack::LtNetworkVariableConfiguration nv(1, lonstack::LtNetworkVariableConfigurationBase::NV_KIND, 0);
    ASSERT_TRUE(callHostNi([&](HostNI& n) { return n.queryNvConfig(&id, 512, 3, nv, false); }));
    // The record's bytes 40 21 03 come back as fields. In the first byte 0x40 marks an output and
    // the low six bits are the top of the selector, here 0; the second byte completes it to
    // 0x0021; the low four bits of the third are the address table index 3. The selector was 3FFE
    // before, so the old configuration cannot pass.
    EXPECT_EQ(0x0021, nv.getSelector());
    EXPECT_TRUE(nv.getOutput());
    EXPECT_EQ(3, nv.getAddressTableIndex());
    EXPECT_GE(count("dl1", "6F"), 1u);
    lonstack::LtStatus status;
    ASSERT_TRUE(callHostNi([&](HostNI& n) { return n.queryStatus(&id, 512, 3, status, false); }));
    // The low three bits hold the state; 4 is the one the device had before the download.
    EXPECT_EQ(4, status.getNodeState() & 0x07);
    // Made applicationless first (a configured device: 7), then back to configured.
    EXPECT_EQ(1u, count("dl1", "6C 0303"));
    EXPECT_EQ(1u, count("dl1", "6C 0304"));
}

TEST_F(ApplicationDownloadTest, RecordsWithAGapAreWrittenAtTheirOwnOffsets)
{
    const auto all = download(kDl1, apbImage(36, 19, {{0x0010, 0, {1, 2, 3, 4}}, {0x0020, 0, {5, 6, 7, 8}}}));
    EXPECT_EQ(std::vector<std::string>{" done "}, finals(all));
    std::vector<std::string> memoryWrites;
    for (const auto& w : requestsTo("dl1"))
        if (w.compare(0, 5, "6E 00") == 0) memoryWrites.push_back(w.substr(3));
    // The first record ends at 0x0013 and the second starts at 0x0020, so they cannot be merged.
    // The whole request is compared, data included: mode 00, address 0010, count 04, a 00 byte,
    // then 01020304.
    EXPECT_EQ((std::vector<std::string>{"000010040001020304", "000020040005060708"}), memoryWrites);
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 4}), net.node("dl1")->memory(0x10, 4));
    EXPECT_EQ((std::vector<uint8_t>{5, 6, 7, 8}), net.node("dl1")->memory(0x20, 4));
}

TEST_F(ApplicationDownloadTest, ParagraphRecordsGoOutInWholeBlocks)
{
    // 20 bytes of paragraph 0x0400: one write of two 16-byte blocks in mode 7, the rest zeros.
    const auto all = download(kDl1, apbImage(36, 19, {{0x0400, 0x40, patternBytes(20, 1)}}));
    EXPECT_EQ(std::vector<std::string>{" done "}, finals(all));
    std::vector<std::string> blockWrites;
    for (const auto& w : requestsTo("dl1"))
        if (w.compare(0, 5, "6E 07") == 0) blockWrites.push_back(w.substr(3, 10));
    // Mode 07 counts blocks, not bytes: 07, address 0400, count 02, then 00. The same 32 bytes in
    // mode 00 would have the count 20 hex.
    EXPECT_EQ(std::vector<std::string>{"0704000200"}, blockWrites);
    std::vector<uint8_t> expected = patternBytes(20, 1);
    // 20 data bytes round up to two blocks of 16, which leaves 12 zeros at the end.
    expected.resize(32, 0);
    EXPECT_EQ(expected, net.node("dl1")->memory(0x0400, 32));
}

TEST_F(ApplicationDownloadTest, AnImageThatDoesNotFitIsRefusedBeforeAnyWrite)
{
    // The code gives both the logged error number and the final text. The attempts are the number
    // of abort lines printed: refusals of an image with a complete header are tried three times,
    // while a header of 11 of its 12 bytes ends the download at once. A model-255 image names its
    // real target in the system-image-build record: {2, 36, 19, 9, 2} differs from dl1 in the 9,
    // where the device has 1.
    const struct {
        const char* what;
        NeuronId id;
        std::string bytes;
        int32_t code;
        const char* printed;
        size_t attempts;
    } cases[] = {
        {"model 255 without its record", kDl1, apbImage(255, 0, {{0x4000, 0, {1}}}), 18,
         "Download aborted because APB file Sys Image Build not found (18)\n", 3},
        {"another model", kDl1, apbImage(37, 19, {}), 10, "Download aborted because model number mismatch\n", 3},
        {"another firmware", kDl1, apbImage(36, 18, {}), 4, "Download aborted because firmware version mismatch\n",
         3},
        {"another minor version", kDl1, apbImage(255, 0, {{0, 0x20, {2, 36, 19, 9, 2}}}), 4,
         "Download aborted because firmware minor version mismatch\n", 3},
        {"chunks of 11 for a model-255 image", kDl2, apbImage(255, 0, {sysImageBuild()}), 13,
         "Download aborted because needed buffer size exceeds buffer size on device \n", 3},
        {"write-protected", kDl3, apbImage(36, 19, {}), 14,
         "Download aborted because read-write-protect flag is set \n", 3},
        {"a header cut short", kDl1, std::string(11, '\0'), 5, "Download aborted because APB file header not found (5)\n",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string node = c.id == kDl1 ? "dl1" : c.id == kDl2 ? "dl2" : "dl3";
        // Several cases use dl1, so the requests are counted from this position and earlier cases
        // do not add to them.
        const size_t mark = requestsTo(node).size();
        std::string printed;
        LogCapture log(base::Logger::INFO);
        const auto all = download(c.id, c.bytes, &printed);
        const std::string text = log.text();
        EXPECT_EQ(c.attempts, LogCapture::count(printed, c.printed)) << printed;
        // An abort line starts with a time such as [12:34:56]; its digits vary, so just their form
        // is checked.
        EXPECT_TRUE(std::regex_search(printed, std::regex("^\\[\\d\\d:\\d\\d:\\d\\d\\] Download aborted because ")))
            << printed;
        const std::string failure = std::string(" done ") + Download::resultText(c.code);
        EXPECT_EQ((std::vector<std::string>{failure, failure}), finals(all)) << ::testing::PrintToString(all);
        EXPECT_NE(std::string::npos,
                  text.find("[DeviceCommissionTask::process]Download failed. Error " + std::to_string(c.code) + "\n"));
        // Neither a memory write nor the change to applicationless has gone out, so a refused
        // image leaves the device as it was.
        EXPECT_EQ(0u, count(node, "6E", mark));
        EXPECT_EQ(0u, count(node, "6C 0303", mark));
    }
}

TEST_F(ApplicationDownloadTest, ABrokenRecordEndsAtOnceWithoutRetry)
{
    std::string bytes = apbImage(36, 19, {{0x4000, 0, patternBytes(8, 1)}});
    // The record still announces 8 data bytes but 5 are left. The header is intact, so the
    // download passes its first checks and breaks only after the device was made applicationless.
    bytes.resize(bytes.size() - 3);
    const auto all = download(kDl1, bytes);
    const std::string failure = std::string(" done ") + Download::resultText(5);
    EXPECT_EQ((std::vector<std::string>{failure, failure}), finals(all));
    EXPECT_EQ(1u, count("dl1", "6C 0303")) << "one attempt";

    std::vector<uint8_t> joined;
    // A joined block holds at most 10240 bytes: 10000 + 241 is refused with code 5 and leaves the
    // output empty, while 10000 + 240 just fits.
    EXPECT_EQ(5, Download::joinBlock(std::vector<uint8_t>(10000), std::vector<uint8_t>(241), joined));
    EXPECT_TRUE(joined.empty());
    EXPECT_EQ(0, Download::joinBlock(std::vector<uint8_t>(10000), std::vector<uint8_t>(240), joined));
    EXPECT_EQ(10240u, joined.size());
}

TEST_F(ApplicationDownloadTest, ACheckSumNeverRecalculatedFailsTheDownload)
{
    // The device answers no status poll between a checksum recalculation and the next state
    // change: every recalculation of an attempt runs out.
    const std::string path = writeApb(_dir.path() + "/image.apb", apbImage(36, 19, {{0x4000, 0, {1, 2, 3, 4}}}));
    DeviceApplicationDownloadMessage message(false, kDl1, path, 512, 3, 0);
    DeviceCommissionTask task;
    std::atomic<bool> done{false};
    ::testing::internal::CaptureStdout();
    // The task blocks until the download has ended, so it runs on its own thread while this one
    // moves the simulated clock and switches the fault on and off.
    std::thread caller([&] {
        task.process(message);
        done = true;
    });
    size_t seen = 0;
    bool failing = false;
    for (int step = 0; !done.load() && step < 20000; ++step) {
        // Selects what dl1 received: checksum recalculations (6F) and state changes (6C with 03 as
        // the first data byte). The list starts from the beginning on each pass, and seen marks
        // how much of it was handled.
        const auto records = net.calls([](const lonstack::sim::CallRecord& r) {
            return r.node == "dl1" && r.direction == "rx" && r.event == lonstack::sim::CallRecord::MESSAGE &&
                   (r.code == 0x6F || (r.code == 0x6C && r.data.compare(0, 2, "03") == 0));
        });
        for (; seen < records.size(); ++seen) {
            const bool checksum = records[seen].code == 0x6F;
            // The variable failing mirrors whether the fault is set, so just a switch between the
            // two kinds of request changes it. The second of two recalculations in a row, for
            // example, is skipped.
            if (checksum == failing) continue;
            failing = checksum;
            if (failing)
                setFault("dl1", R"({"code": "0x51", "do": "failCode"})");
            else
                net.clearFaults("dl1");
        }
        // The simulated time lets the task's waits run out, and the short real pause gives its
        // thread a chance to act. Without the pause the clock could run far ahead before the next
        // request is seen here.
        clock.clock().advance(250);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The thread must have ended before the capture is closed and the statuses are taken, or late
    // output and messages would be lost to the checks.
    caller.join();
    ::testing::internal::GetCapturedStdout();
    const std::string failure = std::string(" done ") + Download::resultText(22);
    EXPECT_EQ((std::vector<std::string>{failure, failure}), finals(statuses()));
    // Six recalculations of four rounds in the first attempt, and no state change after them.
    EXPECT_EQ(24u, count("dl1", "6F"));
    EXPECT_EQ(0u, count("dl1", "6C 0304"));
    EXPECT_EQ(0u, count("dl1", "6C 0302"));
}

// A device that asks the download to stop before the first record.
class StoppingDevice : public DadDevice {
public:
    using DadDevice::DadDevice;
    // The flag asked for is ignored: false for whichever one is enough to end the download with
    // code 3.
    bool GetFuncFlag(int32_t) override { return false; }
};

TEST_F(ApplicationDownloadTest, ADownloadAskedToStopEndsWithoutRetry)
{
    const std::string path = writeApb(_dir.path() + "/image.apb", apbImage(36, 19, {{0x4000, 0, {1, 2, 3, 4}}}));
    std::vector<std::unique_ptr<base::Message>> posted;
    // The job hands over raw pointers. The vector takes ownership and keeps the messages for the
    // checks after the job is done.
    Download job([&](base::Message* m) {
        posted.emplace_back(m);
        return true;
    });
    job.setFileName(path);
    // Any start value other than 3 will do; it makes the check below fail if DoDownload never ran.
    int32_t code = -2;
    EXPECT_TRUE(whileAdvancing([&] {
        // Declared before the device, so the lock is released after the device is destroyed and
        // covers all use of the host.
        CMutexLock guard;
        StoppingDevice device(HostNI::getHostNI(guard), kDl1, 512, 3, false);
        code = job.DoDownload(device);
        return true;
    }));
    EXPECT_EQ(3, code);
    ASSERT_EQ(2u, posted.size());
    for (const auto& m : posted) {
        auto* status = dynamic_cast<DeviceApplicationDownloadStatusMessage*>(m.get());
        ASSERT_NE(nullptr, status);
        EXPECT_TRUE(status->done);
        EXPECT_EQ("Download stopped", status->status);
    }
    // The single change to applicationless shows that the download had got that far when it
    // stopped, and that no second attempt followed.
    EXPECT_EQ(1u, count("dl1", "6C 0303"));
}

TEST_F(ApplicationDownloadTest, WithoutAHostNodeNothingIsSent)
{
    const std::string path = writeApb(_dir.path() + "/image.apb", apbImage(36, 19, {}));
    // Takes away the host node that the fixture started, so the first status query already fails
    // with code 21.
    ni.reset();
    const size_t before = messagesReceived();
    LogCapture log(base::Logger::INFO);
    DeviceApplicationDownloadMessage message(false, kDl1, path, 512, 3, 0);
    ::testing::internal::CaptureStdout();
    runTask(message);
    EXPECT_NE(std::string::npos, ::testing::internal::GetCapturedStdout().find("query status failed (21)"));
    // An unchanged count shows that the failure was found without a message reaching the simulated
    // network.
    EXPECT_EQ(before, messagesReceived());
    EXPECT_NE(std::string::npos, log.text().find("Download failed. Error 21\n"));
    const std::string failure = std::string(" done ") + Download::resultText(21);
    EXPECT_EQ((std::vector<std::string>{failure, failure}), finals(statuses()));
}

TEST(DownloadTexts, EveryCodeHasItsText)
{
    const struct {
        int32_t code;
        const char* text;
    } cases[] = {{-1, "Junk"},           {0, "No error"},      {1, "Success"},
                 {2, "Node not applicationless and unconfigured"},
                 {3, "Download stopped"}, {5, "Image CRC failure"}, {11, "Node not reachable"},
                 {12, "Node not reachabler agent"}, {18, "File EOF"}, {21, "NI host missing"},
                 {22, "Fail"},           {23, "Unknown Error"}, {99, "Unknown Error"},
                 {-2, "Unknown Error"}};
    // Compares the characters; EXPECT_EQ on two C strings would compare their addresses.
    for (const auto& c : cases) EXPECT_STREQ(c.text, Download::resultText(c.code)) << c.code;

    const DeviceApplicationDownloadStatusMessage quarter(NeuronId(), 1000, 250, false, "");
    // The constructor takes the total before the progress, the reverse of the "progress/total"
    // texts above: 250 of 1000 is 25 percent.
    EXPECT_DOUBLE_EQ(25.0, quarter.percent);
    const DeviceApplicationDownloadStatusMessage none(NeuronId(), 0, 250, true, "");
    // With a total of 0 there is no ratio to form, so the percentage is 0 even with a progress of
    // 250.
    EXPECT_DOUBLE_EQ(0.0, none.percent);
}

} // namespace
