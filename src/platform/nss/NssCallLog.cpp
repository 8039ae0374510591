/*
 * Records calls in one growing list and counts, filters or prints them by scanning it from the
 * start, so the results keep the order in which the calls were added.
 */
#include "platform/nss/NssCallLog.h"

#include <utility>

namespace nss {

void NssCallLog::add(std::string path, std::vector<std::string> arguments)
{
    _calls.push_back(NssCall{std::move(path), std::move(arguments)});
}

size_t NssCallLog::count(const std::string& path) const
{
    size_t n = 0;
    for (const NssCall& call : _calls) if (call.path == path) ++n;
    return n;
}

std::vector<NssCall> NssCallLog::withOperation(const std::string& operation) const
{
    const std::string tail = "." + operation;
    std::vector<NssCall> found;
    for (const NssCall& call : _calls) {
        const std::string& p = call.path;
        // The size test comes first because the subtraction would wrap for a path shorter than the
        // tail. With "handle", "a.handle" matches and "a.xhandle" does not.
        const bool ends = p.size() >= tail.size() && p.compare(p.size() - tail.size(), tail.size(), tail) == 0;
        if (p == operation || ends) found.push_back(call);
    }
    return found;
}

std::string NssCallLog::dump() const
{
    std::string text;
    for (const NssCall& call : _calls) {
        text += call.path;
        for (size_t i = 0; i < call.arguments.size(); ++i) text += (i == 0 ? " " : ", ") + call.arguments[i];
        text += "\n";
    }
    return text;
}

} // namespace nss
