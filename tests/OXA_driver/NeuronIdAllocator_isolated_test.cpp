// Neuron IDs from the outside allocator: the project's macs found on PATH, the answers of
// fakes that fail in every way, and the driver's fallback to its table and fixed base.
// PATH, MACS_STATE and MACS_PROGRAM are this program's to change.

#include "OXA_driver/LonDriverTestSupport.h"

#include "OXA_driver/DriverUtil.h"
#include "kest/LogCapture.h"
#include "kest/ProcessGuards.h"
#include "kest/QuietLog.h"
#include "kest/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kest;
using namespace kest::testing;
using lon_driver::DriverUtil;
using lon_driver::NeuronId;

namespace {

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// PATH holds only a folder of the test's own, where a fake or the project's macs is put; so
// the fakes name the programs they run by their path.
class AllocatorTest : public LonDriverFixture {
protected:
    void putFake(const std::string& script, const std::string& name = "macs") { putScript(bin.file(name), script); }
    static void putScript(const std::string& path, const std::string& script)
    {
        std::ofstream(path, std::ios::binary) << "#!/bin/sh\n" << script << "\n";
        ::chmod(path.c_str(), 0700);
    }
    void putRealMacs() { ASSERT_EQ(0, ::symlink(KEST_MACS_PROGRAM, bin.file("macs").c_str())); }

    TempDir bin{"macs_bin"};
    TempDir work{"macs_work"};
    const std::string statePath = work.file("macs.state");
    EnvGuard path{"PATH", bin.path().c_str()};
    EnvGuard state{"MACS_STATE", statePath.c_str()};
    EnvGuard program{DriverUtil::str_allocatorVariable, nullptr};
};

TEST_F(AllocatorTest, TheProjectsMacsReservesAndReleases)
{
    putRealMacs();
    {
        LogCapture log(base::Logger::DEBUG);
        EXPECT_EQ("02 00 00 00 00 01", DriverUtil::getNeuronId(3).toString());
        const std::string text = log.text();
        EXPECT_NE(std::string::npos, text.find("[DriverUtil::getNeuronId] Call 'macs -g 3'\n")) << text;
        EXPECT_NE(std::string::npos, text.find("[DriverUtil::getNeuronId] Call 'macs -g 3' returns '02:00:00:00:00:01'\n"))
            << text;
    }
    QuietLog quiet;
    EXPECT_EQ("02 00 00 00 00 01", DriverUtil::getNeuronId(3).toString());
    EXPECT_EQ("02 00 00 00 00 02", DriverUtil::getNeuronId(4).toString());
    EXPECT_EQ("3 020000000001\n4 020000000002\n", readAll(statePath));
    DriverUtil::freeNeuronId(3);
    EXPECT_EQ("4 020000000002\n", readAll(statePath));
    // The released id goes to the next number that asks.
    EXPECT_EQ("02 00 00 00 00 01", DriverUtil::getNeuronId(5).toString());
}

TEST_F(AllocatorTest, AnAnswerThatIsNotAWholeIdFromASuccessfulRunIsNone)
{
    const struct {
        const char* name;
        const char* script;
    } fakes[] = {
        {"silent", "exit 0"},
        {"no hex pairs", "echo deadbeef"},
        {"text around the id", "echo ID=0A1B2C3D4E5F"},
        {"seven bytes", "echo 02:00:00:00:00:01:02"},
        {"the id on its second line", "echo; echo 02:00:00:00:00:01"},
        {"failed with an id", "echo 02:00:00:00:00:07; exit 1"},
        {"killed by a signal", "echo 02:00:00:00:00:07; kill -9 $$"},
        {"not executable", nullptr},
    };
    QuietLog quiet;
    for (const auto& fake : fakes) {
        if (fake.script) {
            putFake(fake.script);
        } else {
            putFake("echo 02:00:00:00:00:01");
            ::chmod(bin.file("macs").c_str(), 0600);
        }
        EXPECT_FALSE(DriverUtil::getNeuronId(3).isValid()) << fake.name;
        // The driver falls back to its fixed base.
        std::string port = "LON1";
        EXPECT_EQ(0xFE, driver->getFreeNeuronId(3, port, "t").getData()[0]) << fake.name;
        ::unlink(bin.file("macs").c_str());
    }
    // None at all.
    EXPECT_FALSE(DriverUtil::getNeuronId(3).isValid());
    EXPECT_EQ("", DriverUtil::findAllocator());
}

TEST_F(AllocatorTest, AnswersInTheirAcceptedForms)
{
    const struct {
        const char* line;
        const char* id;
    } answers[] = {
        {"02:00:00:00:00:05", "02 00 00 00 00 05"},
        {"  0a-1b-2c-3d-4e-5f  ", "0A 1B 2C 3D 4E 5F"},
        {"0A1B2C3D4E5F", "0A 1B 2C 3D 4E 5F"},
        {"0A 1B 2C 3D 4E 5F\\r", "0A 1B 2C 3D 4E 5F"},
    };
    QuietLog quiet;
    for (const auto& answer : answers) {
        putFake(std::string("printf '") + answer.line + "\\nmore lines follow\\n'");
        EXPECT_EQ(answer.id, DriverUtil::getNeuronId(8).toString()) << answer.line;
    }
    // The device number is handed over as the argument, nothing else.
    putFake("[ \"$1\" = -g ] && [ \"$2\" = 42 ] && [ $# -eq 2 ] && echo 02:00:00:00:00:2A");
    EXPECT_EQ("02 00 00 00 00 2A", DriverUtil::getNeuronId(42).toString());
}

TEST_F(AllocatorTest, ASlowAllocatorIsKilledAfterItsTime)
{
    const std::string pidFile = work.file("sleeper.pid");
    putFake("echo $$ > " + pidFile + "; exec /bin/sleep 30");
    QuietLog quiet;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(DriverUtil::getNeuronId(3).isValid());
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(DriverUtil::allocatorTimeoutMs - 100));
    EXPECT_LT(took, std::chrono::milliseconds(DriverUtil::allocatorTimeoutMs + 3000));
    const pid_t sleeper = static_cast<pid_t>(std::atoi(readAll(pidFile).c_str()));
    ASSERT_GT(sleeper, 0);
    // Killed and reaped: no such process and no child left.
    EXPECT_EQ(-1, ::kill(sleeper, 0));
    EXPECT_EQ(ESRCH, errno);
    EXPECT_EQ(-1, ::waitpid(-1, nullptr, WNOHANG));
    EXPECT_EQ(ECHILD, errno);
}

TEST_F(AllocatorTest, TheWorkingFolderIsNeverSearched)
{
    const std::string marker = work.file("ran");
    putScript(work.file("macs"), "echo > " + marker + "; echo 02:00:00:00:00:01");
    const std::filesystem::path here = std::filesystem::current_path();
    std::filesystem::current_path(work.path());
    QuietLog quiet;
    const std::string sideways = "../" + std::filesystem::path(work.path()).filename().string();
    for (const std::string& searched : {std::string("."), std::string(), std::string("::"), std::string("./"), sideways}) {
        EnvGuard relative("PATH", (searched + ":" + bin.path()).c_str());
        EXPECT_FALSE(DriverUtil::getNeuronId(3).isValid()) << searched;
    }
    EXPECT_NE(0, ::access(marker.c_str(), F_OK));
    // Named by its path, a program anywhere runs.
    EnvGuard byPath(DriverUtil::str_allocatorVariable, work.file("macs").c_str());
    EXPECT_EQ("02 00 00 00 00 01", DriverUtil::getNeuronId(3).toString());
    std::filesystem::current_path(here);
}

// ---------------------------------------------------------------- the driver's fallback

class NeuronIdFallback : public AllocatorTest {
protected:
    NeuronId freeId(int32_t number, std::string& port, const std::string& type)
    {
        return driver->getFreeNeuronId(number, port, type);
    }
    NeuronId freeId(int32_t number, const std::string& type)
    {
        std::string port = "LON1";
        return freeId(number, port, type);
    }
    QuietLog quiet;
};

TEST_F(NeuronIdFallback, WithoutAllocatorIdsCountUpFromTheFixedBase)
{
    EXPECT_EQ("FE 12 34 56 78 00", freeId(1, "t").toString());
    EXPECT_EQ("FE 12 35 56 78 00", freeId(2, "t").toString());
    EXPECT_EQ(2, driver->getNeuronIdTable().at(NeuronId(std::string("FE 12 35 56 78 00"))).deviceNumber);

    // Past FE 12 FF the carry goes into byte 1.
    lon_driver::NeuronIdRecord held;
    held.deviceNumber = 9;
    for (int b = 0x36; b <= 0xFF; ++b) {
        char text[32];
        std::snprintf(text, sizeof text, "FE 12 %02X 56 78 00", b);
        driver->getNeuronIdTable()[NeuronId(std::string(text))] = held;
    }
    EXPECT_EQ("FE 13 00 56 78 00", freeId(3, "t").toString());
}

TEST_F(NeuronIdFallback, FreeRecordsAreReusedBeforeNewIdsAreMade)
{
    lon_driver::NeuronIdRecord record;
    record.deviceNumber = -1;
    auto put = [&](const char* nid, const char* port, const char* type) {
        record.ifacePort = port;
        record.type = type;
        driver->getNeuronIdTable()[NeuronId(std::string(nid))] = record;
    };
    put("01 00 00 00 00 01", "LON2", "router");
    put("01 00 00 00 00 02", "LON1", "other");
    put("01 00 00 00 00 03", "LON1", "router");
    put("01 00 00 00 00 04", "A", "other");

    // Same type, same port.
    EXPECT_EQ("01 00 00 00 00 03", freeId(1, "router").toString());
    // Same type on another port does not do; then any type on the same port, first in key
    // order, or with a short port.
    EXPECT_EQ("01 00 00 00 00 02", freeId(2, "router").toString());
    EXPECT_EQ("01 00 00 00 00 04", freeId(3, "router").toString());
    // Nothing that fits is left: a new id.
    EXPECT_EQ("FE 12 34 56 78 00", freeId(4, "router").toString());
    EXPECT_EQ(-1, driver->getNeuronIdTable().at(NeuronId(std::string("01 00 00 00 00 01"))).deviceNumber);

    // A device that asks without a port takes the reused record's.
    put("01 00 00 00 00 05", "B7", "nic");
    std::string port;
    EXPECT_EQ("01 00 00 00 00 05", freeId(5, port, "nic").toString());
    EXPECT_EQ("B7", port);
}

TEST_F(NeuronIdFallback, AReusedRecordTakesItsOldPortsAlong)
{
    lon_driver::NeuronIdRecord record;
    record.ifacePort = "AB";
    record.type = "t";
    record.deviceNumber = -1;
    driver->getNeuronIdTable()[NeuronId(std::string("01 00 00 00 00 01"))] = record;
    record.deviceNumber = 4;
    driver->getNeuronIdTable()[NeuronId(std::string("01 00 00 00 00 02"))] = record;
    // A short port fits any device: the device on LON5 takes it, and the other record of
    // "AB" moves along.
    std::string port = "LON5";
    EXPECT_EQ("01 00 00 00 00 01", freeId(6, port, "t").toString());
    EXPECT_EQ("LON5", driver->getNeuronIdTable().at(NeuronId(std::string("01 00 00 00 00 02"))).ifacePort);
}

TEST_F(NeuronIdFallback, TheAllocatorsIdComesFirstAndIsEnteredInTheTable)
{
    putRealMacs();
    std::string port = "LON1";
    EXPECT_EQ("02 00 00 00 00 01", freeId(7, port, "t").toString());
    const auto& entry = driver->getNeuronIdTable().at(NeuronId(std::string("02 00 00 00 00 01")));
    EXPECT_EQ(7, entry.deviceNumber);
    EXPECT_EQ("LON1", entry.ifacePort);
    EXPECT_EQ("t", entry.type);
    EXPECT_EQ("02 00 00 00 00 01", driver->getNeuronIdIndex(7, "t").toString());
    driver->freeNeuronId(7);
    EXPECT_EQ("", readAll(statePath));
    // The table keeps its record.
    EXPECT_EQ(1u, driver->getNeuronIdTable().count(NeuronId(std::string("02 00 00 00 00 01"))));
}

} // namespace
