/*
 * A value type around a sorted set of names, so two objects compare equal whatever order their
 * names were added in.
 */
#pragma once

#include <set>
#include <string>

namespace kest {
namespace lon_ltip_config_server {

// The status names of a member ("normal", "out", ...), in name order.
class Status {
public:
    Status() = default;
    virtual ~Status() = default;
    Status(const Status&) = default;
    Status& operator=(const Status&) = default;

    // Adding a name twice keeps one entry, and removing an absent name does nothing.
    void add(const std::string& name) { m_names.insert(name); }
    void remove(const std::string& name) { m_names.erase(name); }
    bool contains(const std::string& name) const { return m_names.count(name) != 0; }
    void clear() { m_names.clear(); }
    bool empty() const { return m_names.empty(); }
    // The reference follows later changes and must not outlive this object.
    const std::set<std::string>& names() const { return m_names; }

    bool operator==(const Status& other) const { return m_names == other.m_names; }
    bool operator!=(const Status& other) const { return !(*this == other); }

private:
    std::set<std::string> m_names;
};

} // namespace lon_ltip_config_server
} // namespace kest
