#pragma once

#include "OXA_driver/lon_ltip_config_server/CsLocks.h"

#include <vector>

class CLtipDev;

// A list of members that does not own them. Each access takes the list's lock for itself
// alone, so a walk goes by index and asks again at every step:
//   for (int i = 0; CLtipDev* d = list.GetAt(i); ++i)
// and a member removed meanwhile ends the walk early instead of being read out of range.
class LtipDeviceList : public kest::lon_ltip_config_server::Lock {
public:
    LtipDeviceList() = default;
    ~LtipDeviceList() override = default;

    int GetSize();
    // Null for an index out of range.
    CLtipDev* GetAt(int index);
    void Add(CLtipDev* dev);
    // The first entry equal to dev; false when there is none.
    bool Remove(CLtipDev* dev);
    // False (nothing changed) for an index out of range, -1 included.
    bool RemoveAt(int index);
    int IndexOf(CLtipDev* dev);
    bool Contains(CLtipDev* dev) { return IndexOf(dev) >= 0; }
    void RemoveAll();
    // A copy taken under one lock.
    std::vector<CLtipDev*> Snapshot();

private:
    std::vector<CLtipDev*> m_devices;
};
