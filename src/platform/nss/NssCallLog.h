#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace nss {

// One operation on the stand-in: its path ("networks[Office].channels[TP1].handle") and its
// arguments as texts.
struct NssCall {
    std::string path;
    std::vector<std::string> arguments;
};

// Every operation made on the stand-in, in order.
class NssCallLog {
public:
    void add(std::string path, std::vector<std::string> arguments = {});
    void clear() { _calls.clear(); }

    const std::vector<NssCall>& calls() const { return _calls; }
    size_t count(const std::string& path) const;
    // The calls whose path ends with "." + operation (or is it).
    std::vector<NssCall> withOperation(const std::string& operation) const;
    // The paths, one a line: for failure messages.
    std::string dump() const;

private:
    std::vector<NssCall> _calls;
};

} // namespace nss
