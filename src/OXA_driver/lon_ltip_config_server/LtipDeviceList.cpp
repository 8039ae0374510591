/*
 * Keeps an ordered list of device pointers, where each operation holds the list's own lock, its
 * base class, from entry to return. Nothing is held between two calls, so an index from IndexOf
 * may name another entry by the time RemoveAt uses it.
 */
#include "OXA_driver/lon_ltip_config_server/LtipDeviceList.h"

#include <algorithm>

namespace {

// Holds a list's lock for one access.
class Held {
public:
    explicit Held(kest::lon_ltip_config_server::Lock& lock) : m_lock(lock) { m_lock.Acquire(); }
    ~Held() { m_lock.Release(); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

private:
    kest::lon_ltip_config_server::Lock& m_lock;
};

} // namespace

int LtipDeviceList::GetSize()
{
    Held held(*this);
    return static_cast<int>(m_devices.size());
}

CLtipDev* LtipDeviceList::GetAt(int index)
{
    Held held(*this);
    if (index < 0 || index >= static_cast<int>(m_devices.size())) return nullptr;
    return m_devices[static_cast<size_t>(index)];
}

// Neither null nor a repeated pointer is refused. A stored null would look like the end of the
// list to a walk with GetAt.
void LtipDeviceList::Add(CLtipDev* dev)
{
    Held held(*this);
    m_devices.push_back(dev);
}

bool LtipDeviceList::Remove(CLtipDev* dev)
{
    Held held(*this);
    auto it = std::find(m_devices.begin(), m_devices.end(), dev);
    if (it == m_devices.end()) return false;
    // Later entries move down one place: after entry 2 goes, the former entry 3 is found at 2.
    m_devices.erase(it);
    return true;
}

bool LtipDeviceList::RemoveAt(int index)
{
    Held held(*this);
    if (index < 0 || index >= static_cast<int>(m_devices.size())) return false;
    m_devices.erase(m_devices.begin() + index);
    return true;
}

int LtipDeviceList::IndexOf(CLtipDev* dev)
{
    Held held(*this);
    auto it = std::find(m_devices.begin(), m_devices.end(), dev);
    return it == m_devices.end() ? -1 : static_cast<int>(it - m_devices.begin());
}

void LtipDeviceList::RemoveAll()
{
    Held held(*this);
    m_devices.clear();
}

std::vector<CLtipDev*> LtipDeviceList::Snapshot()
{
    Held held(*this);
    // The returned copy is built before held is destroyed, so the copying still runs under the
    // lock.
    return m_devices;
}
