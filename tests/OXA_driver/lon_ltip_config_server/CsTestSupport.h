#pragma once

// What the configuration server's tests share: the lines written to the debug log, and the
// lines of a protocol viewer.

#include "OXA_driver/lon_ltip_config_server/DebugLog.h"
#include "OXA_driver/lon_ltip_config_server/ProtocolViewer.h"

#include <mutex>
#include <string>
#include <vector>

namespace cs_test {

// Collects the debug-log lines of every channel while it lives, whether the log is on or not.
class DebugLines : private DebugLogStarter::Tap {
public:
    DebugLines() { DebugLogStarter::setTap(this); }
    ~DebugLines() override { DebugLogStarter::setTap(nullptr); }
    DebugLines(const DebugLines&) = delete;
    DebugLines& operator=(const DebugLines&) = delete;

    std::vector<std::string> of(int channel)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> out;
        for (const auto& l : m_lines)
            if (l.first == channel) out.push_back(l.second);
        return out;
    }
    // Lines of the channel that hold the text.
    size_t count(int channel, const std::string& text)
    {
        size_t n = 0;
        for (const std::string& l : of(channel))
            if (l.find(text) != std::string::npos) ++n;
        return n;
    }
    // Every line of every channel, one text.
    std::string all()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::string out;
        for (const auto& l : m_lines) out += l.second + "\n";
        return out;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.clear();
    }

private:
    void line(int channel, const char* text) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.emplace_back(channel, text);
    }

    std::mutex m_mutex;
    std::vector<std::pair<int, std::string>> m_lines;
};

// A protocol viewer that keeps its lines.
class ViewerLines : public LtIpProtocolViewer {
public:
    std::vector<std::string> lines;

    bool has(const std::string& line) const
    {
        for (const std::string& l : lines)
            if (l == line) return true;
        return false;
    }
    // The line that begins with the label, or "" when there is none.
    std::string starting(const std::string& label) const
    {
        for (const std::string& l : lines)
            if (l.compare(0, label.size(), label) == 0) return l;
        return std::string();
    }

protected:
    void Show(const char* line) override { lines.emplace_back(line); }
};

} // namespace cs_test
