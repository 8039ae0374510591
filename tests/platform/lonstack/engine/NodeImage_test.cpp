// When a node's files are written, read and deleted, on their own: a
// snapshot of the test's, the manual clock and a folder of the test's.
#include "platform/lonstack/engine/NodeImage.h"

#include "platform/lonstack/LonStackTestUtil.h"
#include "platform/lonstack/platform/TimerService.h"
#include "kest/Eventually.h"
#include "kest/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>

namespace lonstack_test {
namespace {

using namespace lonstack;
using kest::testing::eventually;

// Drives a NodeImage through its save cycle: changed() starts a delay, the callback given to
// begin() reports that a save is due, and save() or end() asks the snapshot for the files to
// write. The callback only counts, so each test makes the save itself. Announced saves are counted
// in _due and snapshots taken in _snapshots, while stored() reads back what reached the image file
// of the same index.
constexpr int kIndex = 7;

class NodeImageTest : public ::testing::Test {
protected:
    NodeImageTest() { LtPlatform::setPersistPath(_folder.path().c_str()); }
    // The body runs before the members are destroyed, so the path has already been changed when
    // _folder goes.
    ~NodeImageTest() override { LtPlatform::setPersistPath(""); }

    // A started image whose saves are due when dueCount says.
    void start(bool persistent = true)
    {
        _image.configure(kIndex, persistent);
        _image.begin([this] { _due.fetch_add(1); });
    }
    NodeImage::Snapshot snapshot(byte mark)
    {
        // The mark fills both image bytes, so a test can tell from the file which save wrote it.
        // The one dynamic variable is what storedDynamicNvs() later finds.
        return [this, mark] {
            ++_snapshots;
            NodeImage::Files files;
            files.image = {mark, mark};
            files.nodeDefinition = NodeTables::toNodeDefinition({{3, 4, 2, 0, "nviDyn"}});
            return files;
        };
    }
    std::vector<byte> stored()
    {
        std::vector<byte> bytes;
        LtPlatform::readFile(LtPlatform::getPersistFile(LtPlatform::IMAGE_FILE, kIndex), bytes);
        return bytes;
    }

    // Members are destroyed in reverse order, so the manual clock outlasts the image that runs on
    // it.
    ManualClockScope _clock;
    kest::testing::TempDir _folder{"node_image"};
    NodeImage _image;
    std::atomic<int> _due{0};
    int _snapshots = 0;
};

TEST_F(NodeImageTest, changesAreSavedOnceWhenTheDelayIsOverAndOnlyWhatChanged)
{
    start();
    _image.changed();
    // The two later changes come 1 ms before the end, yet the save is due 1 ms on: the delay runs
    // from the first change and is not restarted.
    _clock.clock().advance(NodeImage::SAVE_DELAY_MS - 1);
    _image.changed();
    _image.changed();
    _clock.clock().advance(1);
    ASSERT_TRUE(eventually([this] { return _due.load() == 1; }));
    _clock.clock().advance(NodeImage::SAVE_DELAY_MS);
    // A timer of our own is passed through the service before the count is read, so a second save
    // would have had its chance to be counted.
    ASSERT_TRUE(passedThrough([](std::function<void()> done) {
        TimerService::instance().schedule(0, done);
        return true;
    }));
    EXPECT_EQ(_due.load(), 1) << "one save for the run of changes";
    _image.save(snapshot(0x11));
    EXPECT_EQ(stored(), std::vector<byte>({0x11, 0x11}));
    _image.save(snapshot(0x22));
    EXPECT_EQ(_snapshots, 1) << "nothing changed since";
    EXPECT_EQ(_image.storedDynamicNvs().size(), 1u);
}

TEST_F(NodeImageTest, aStopSavesWhatIsPendingAndLaterChangesAreNotSaved)
{
    start();
    _image.changed();
    // The clock has not moved, so this write comes from end() itself and not from the timer.
    _image.end(snapshot(0x33));
    EXPECT_EQ(stored(), std::vector<byte>({0x33, 0x33}));
    _image.changed();
    _clock.clock().advance(NodeImage::SAVE_DELAY_MS * 2);
    _image.save(snapshot(0x44));
    EXPECT_EQ(_due.load(), 0) << "the pending save's timer was cancelled";
    EXPECT_EQ(stored(), std::vector<byte>({0x33, 0x33}));
}

TEST_F(NodeImageTest, loadingTellsANodeThatLostItsFilesFromOneThatHadNone)
{
    start();
    int taken = 0;
    auto take = [&taken](bool ok) {
        // The argument ok plays the node's verdict on the bytes, and taken counts how often the
        // image asked for it.
        return [&taken, ok](bool read, const std::vector<byte>& bytes) {
            ++taken;
            return ok && read && bytes == std::vector<byte>({0x55, 0x55});
        };
    };
    EXPECT_TRUE(_image.load(take(true))) << "no file: nothing lost";
    EXPECT_EQ(taken, 0);
    _image.changed();
    _image.save(snapshot(0x55));
    EXPECT_TRUE(_image.load(take(true)));
    EXPECT_FALSE(_image.load(take(false))) << "a file the node cannot take";
    EXPECT_EQ(taken, 2);

    // Deleting forgets a pending change too.
    _image.changed();
    _image.deleteFiles();
    _image.save(snapshot(0x66));
    EXPECT_TRUE(stored().empty());
    EXPECT_TRUE(_image.storedDynamicNvs().empty());
    // The callback would refuse any bytes, so the true result shows that it is not consulted once
    // the file is gone.
    EXPECT_TRUE(_image.load(take(false)));
}

TEST_F(NodeImageTest, aNodeThatIsNotPersistentTouchesNoFile)
{
    start(false);
    _image.changed();
    _image.save(snapshot(0x77));
    _image.end(snapshot(0x77));
    EXPECT_EQ(_snapshots, 0);
    EXPECT_TRUE(stored().empty());
    EXPECT_EQ(_due.load(), 0);

    NodeImage notStarted;
    notStarted.configure(kIndex, true);
    notStarted.changed();
    notStarted.save(snapshot(0x77));
    EXPECT_EQ(_snapshots, 0) << "changes before the start are not saved";
}

} // namespace
} // namespace lonstack_test
