// Seeded fuzz test of the stack's callbacks into the LON driver; tests/fuzz/LonCallbackFuzz.cpp
// checks the same for libFuzzer.
#include "fuzz/LonCallbackProperties.h"
#include "kest/FuzzText.h"

#include <gtest/gtest.h>

#include <string>

// One rig serves the seeds and the mutated inputs alike. A faulty seed ends the test at once, so
// mutation starts only from seeds that pass.
TEST(LonCallbackFuzz, AnySequenceOfCallbacksIsHandledAndEndsTheRequestsItAnswers)
{
    kest::testing::QuietLog quiet;
    kest::fuzz::LonCallbackRig rig;
    for (const std::string& seed : kest::fuzz::lonCallbackInputs().seeds)
        ASSERT_EQ("", kest::fuzz::lonCallbackFault(rig, seed));
    // The result pairs an input with its fault text; an empty text means that no fault was found.
    const auto found = kest::testing::firstFault(kest::testing::TextMutator(kest::fuzz::lonCallbackInputs()), 20261227u,
                                                 3000, [&rig](const std::string& input) {
                                                     return kest::fuzz::lonCallbackFault(rig, input);
                                                 });
    // An input may hold unprintable bytes, so a failure shows it as hex: byte 0x1F becomes "1F".
    // The unsigned cast prevents sign extension of bytes from 0x80 up.
    std::string hexInput;
    for (const char c : found.first) {
        static const char digits[] = "0123456789ABCDEF";
        hexInput += digits[(static_cast<unsigned char>(c) >> 4) & 0xF];
        hexInput += digits[static_cast<unsigned char>(c) & 0xF];
    }
    EXPECT_EQ(found.second, "") << hexInput;
}
