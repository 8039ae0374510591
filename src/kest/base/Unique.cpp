#include "kest/base/Unique.h"

#include <mutex>
#include <unordered_map>

#include "kest/base/Logger.h"

namespace kest {
namespace base {

namespace {

struct Registry {
    std::mutex mutex;
    uint64_t counter = 0;
    // Every data point, block and document has an entry: a hashed node is 24 bytes
    // smaller than an ordered one, and nothing walks them in order.
    std::unordered_map<int64_t, Unique*> objects;
};

// Never destroyed, so that objects with static storage may still unregister at exit.
Registry& registry()
{
    static Registry* instance = new Registry();
    return *instance;
}

int64_t enter(Unique* object)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    const int64_t rid = static_cast<int64_t>(++r.counter);
    r.objects[rid] = object;
    return rid;
}

} // namespace

constexpr int64_t Unique::InvalidRID;

Unique::Unique() : _rid(enter(this))
{
    if (Logger::_logLevel >= Logger::TRACE)
        Logger::trace("[Unique::Unique] create %lld\n", static_cast<long long>(_rid));
}

Unique::Unique(const Unique&) : Unique() {}

Unique& Unique::operator=(const Unique&) { return *this; }

Unique::~Unique()
{
    if (Logger::_logLevel >= Logger::TRACE)
        Logger::trace("[Unique::~Unique] destroy %lld\n", static_cast<long long>(_rid));
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.objects.erase(_rid);
}

Unique* Unique::find(int64_t rid)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto found = r.objects.find(rid);
    return found == r.objects.end() ? nullptr : found->second;
}

} // namespace base
} // namespace kest
