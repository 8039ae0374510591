#pragma once

#include <cstdint>
#include <exception>

namespace nss {

// Result codes the object server and the platform give; the values are COM's, so that log
// lines read as they would on Windows.
constexpr uint32_t kOk = 0;
constexpr uint32_t kErrFail = 0x80004005;           // unspecified failure
constexpr uint32_t kErrPointer = 0x80004003;        // an object the caller needs is absent
constexpr uint32_t kErrBadIndex = 0x8002000B;       // a collection index outside 1..count
constexpr uint32_t kErrMemberNotFound = 0x80020003; // no such setting position
constexpr uint32_t kErrClassNotRegistered = 0x80040154;
constexpr uint32_t kErrNotInitialized = 0x800401F0; // the thread has not entered the apartment
constexpr uint32_t kErrWrongThread = 0x8001010E;    // used from a thread other than the apartment's

// A failed call into the object server or the catalog.
class NssComError : public std::exception {
public:
    explicit NssComError(uint32_t code) noexcept : _code(code) {}
    uint32_t code() const noexcept { return _code; }
    const char* what() const noexcept override { return "NSS call failed"; }

private:
    uint32_t _code;
};

} // namespace nss
