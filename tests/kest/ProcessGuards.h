#pragma once

// Guards for what the whole process shares: the environment, the time zone, the locale and
// the working folder.
// Only programs of their own (Foo_isolated_test.cpp) change these, as other threads of a
// test program read them while it runs.

#ifndef KEST_TEST_OWN_PROCESS
#error "ProcessGuards.h changes process-wide state: include it from a *_isolated_test.cpp file only"
#endif

#include <unistd.h>

#include <climits>
#include <clocale>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

namespace kest {
namespace testing {

// Sets an environment variable (unsets it for a null value) while it lives.
class EnvGuard {
public:
    EnvGuard(const char* name, const char* value) : _name(name)
    {
        const char* old = std::getenv(name);
        _had = old != nullptr;
        if (_had) _old = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~EnvGuard()
    {
        if (_had)
            setenv(_name.c_str(), _old.c_str(), 1);
        else
            unsetenv(_name.c_str());
    }
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

private:
    std::string _name;
    bool _had = false;
    std::string _old;
};

// Makes the folder the working folder while it lives; ok() is false when it could not.
class CwdGuard {
public:
    explicit CwdGuard(const std::string& folder)
    {
        char old[PATH_MAX];
        _had = getcwd(old, sizeof old) != nullptr;
        if (_had) _old = old;
        _ok = _had && chdir(folder.c_str()) == 0;
    }
    ~CwdGuard()
    {
        if (_ok && chdir(_old.c_str()) != 0) std::abort();
    }
    CwdGuard(const CwdGuard&) = delete;
    CwdGuard& operator=(const CwdGuard&) = delete;
    bool ok() const { return _ok; }

private:
    bool _had = false;
    bool _ok = false;
    std::string _old;
};

// Sets TZ while it lives.
class ZoneGuard {
public:
    explicit ZoneGuard(const char* zone) : _zone(new EnvGuard("TZ", zone)) { tzset(); }
    ~ZoneGuard()
    {
        _zone.reset();
        tzset();
    }
    ZoneGuard(const ZoneGuard&) = delete;
    ZoneGuard& operator=(const ZoneGuard&) = delete;

private:
    std::unique_ptr<EnvGuard> _zone;
};

// Switches the process to a locale with a decimal comma while it lives; isSet() is false
// when none is installed (scripts/setup.sh generates de_DE.UTF-8).
class DecimalCommaLocale {
public:
    DecimalCommaLocale()
    {
        const char* old = std::setlocale(LC_ALL, nullptr);
        _saved = old ? old : "C";
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"}) {
            if (std::setlocale(LC_ALL, name) != nullptr) {
                _set = true;
                break;
            }
        }
    }
    ~DecimalCommaLocale() { std::setlocale(LC_ALL, _saved.c_str()); }
    DecimalCommaLocale(const DecimalCommaLocale&) = delete;
    DecimalCommaLocale& operator=(const DecimalCommaLocale&) = delete;

    bool isSet() const { return _set; }
    // The test suite run by scripts/test.sh sets KEST_REQUIRE_LOCALES: a missing locale is
    // then a failure, not a reason to skip.
    static bool required() { return std::getenv("KEST_REQUIRE_LOCALES") != nullptr; }

private:
    std::string _saved;
    bool _set = false;
};

} // namespace testing
} // namespace kest

// Skips, or fails under the test script, when no decimal-comma locale is installed.
#define KEST_REQUIRE_DECIMAL_COMMA(guard)                                                          \
    do {                                                                                           \
        if (!(guard).isSet()) {                                                                    \
            if (::kest::testing::DecimalCommaLocale::required())                                   \
                FAIL() << "no decimal-comma locale installed; run scripts/setup.sh";               \
            GTEST_SKIP() << "no locale with a decimal comma installed";                            \
        }                                                                                          \
    } while (false)
