/*
 * Models a bus channel as a document whose settings sit in a nested meta class. The settings added
 * here come in three kinds: plain values with a fixed default that always count as present,
 * numbers with a presence flag, and owned values handed out by pointer. Each has a getter, a
 * setter, a clear and a has method, and callers use the last to tell an absent value from a stored
 * one. JSON reading and writing, assignment and comparison go through the virtual methods
 * inherited from the schema base.
 */
#pragma once

#include "kest/schema/Object.h"
#include "kest/schema/fragment/PortControl.h"

#include <cstdint>
#include <string>

namespace kest {
namespace schema {

// One physical bus channel: its settings live in the meta part.
class KEST_API Channel : public Object {
public:
    // Port control, retry and timing settings and the proxy-chain mode. Every
    // number with a presence flag is absent with value 0 unless set; getters
    // return the stored value either way.
    class KEST_API Meta : public Object::Meta {
    public:
        // The numbers start at 1, so a zeroed value is no mode and toString() gives the empty text
        // for it. In JSON the mode travels as text, not as these numbers.
        enum E_Mode : int32_t {
            M_RepeatingDisabled = 1,
            M_OptimizedProxyChain = 2,
            M_StaticProxyChain = 3,
        };

        // Keys and mode texts declared here are this class's own; other keys, such as those of
        // handle, driver and timeout, come from SchemaKeys. The last three are values of the mode
        // and not keys.
        static const std::string str_minOfflineTime;
        static const std::string str_offlineDelay;
        static const std::string str_maxAge;
        static const std::string str_maxMembers;
        static const std::string str_prioritySlots;
        static const std::string str_roundTrip;
        static const std::string str_numberOfSlots;
        static const std::string str_slotWidth;
        static const std::string str_repeatingDisabled;
        static const std::string str_optimizedProxyChain;
        static const std::string str_staticProxyChain;

        // Exact texts; any other text is repeatingDisabled.
        static E_Mode toMode(const std::string& text);
        // The empty text for a value outside the enumeration.
        static const std::string& toString(E_Mode mode);

        // Starts with handle -1 and mode M_RepeatingDisabled; the owned values and the flagged
        // numbers start absent.
        Meta();
        KEST_SCHEMA_META
        KEST_SCHEMA_MEMBERS(Object::Meta)

        Meta& assign(const base::JsonSchema& other) override;
        bool equals(const base::JsonSchema& other) const override;
        void toJson(json::Value& target) const override;
        // Fails only through the port control's own read.
        bool fromJson(const json::Value& source, base::JsonParsingStack& stack) override;

        int32_t getHandle() const { return _handle; }
        void setHandle(int32_t handle) { _handle = handle; }
        // Goes back to the constructor's -1. There is no absent state, so a caller that needs to
        // know whether a handle was assigned compares with -1.
        void clearHandle() { _handle = -1; }
        // Constant, because the handle has no presence flag; it says nothing about whether the
        // value is still -1.
        bool hasHandle() const { return true; }

        // The text stays owned by this meta, so the pointer must not be deleted or kept beyond
        // clearDriver() or the life of the meta. Check hasDriver() before using it.
        const std::string* getDriver() const { return _driver.get(); }
        void setDriver(const std::string& text) { _driver.set(text); }
        bool hasDriver() const { return _driver.has(); }
        void clearDriver() { _driver.clear(); }

        // Handed out like the driver text: owned here, and to be used only while hasHardwareType()
        // is true.
        const std::string* getHardwareType() const { return _hardwareType.get(); }
        void setHardwareType(const std::string& text) { _hardwareType.set(text); }
        bool hasHardwareType() const { return _hardwareType.has(); }
        void clearHardwareType() { _hardwareType.clear(); }

        // Lets the caller change the port control in place while ownership stays here. The pointer
        // ends with clearPortControl(), with the setter that takes a pointer, and with reading a
        // document, since the read empties the field before it creates a new port control.
        fragment::PortControl* getPortControl() { return _portControl.get(); }
        const fragment::PortControl* getPortControl() const { return _portControl.get(); }
        // Assigned into the existing port control (its own assign), or copied.
        void setPortControl(const fragment::PortControl& portControl) { _portControl.set(portControl); }
        // Takes ownership; the previous one is deleted.
        void setPortControl(fragment::PortControl* portControl) { _portControl.reset(portControl); }
        bool hasPortControl() const { return _portControl.has(); }
        // Also the way to change the concrete class: the copying setter assigns into an existing
        // port control, whose class stays as it is. Clearing first, or passing a new object by
        // pointer, replaces the object itself.
        void clearPortControl() { _portControl.clear(); }

        // A result of 0 is ambiguous: it is returned both for a new meta and after
        // setRetryCount(0). Only hasRetryCount() tells them apart, being false in the first case
        // and true in the second.
        uint32_t getRetryCount() const { return _retryCount.get(); }
        void setRetryCount(uint32_t value) { _retryCount.set(value); }
        bool hasRetryCount() const { return _retryCount.has(); }
        void clearRetryCount() { _retryCount.clear(); }

        // Signed, so a negative number is stored as given; the setter checks no range.
        int32_t getMinOfflineTime() const { return _minOfflineTime.get(); }
        void setMinOfflineTime(int32_t value) { _minOfflineTime.set(value); }
        bool hasMinOfflineTime() const { return _minOfflineTime.has(); }
        void clearMinOfflineTime() { _minOfflineTime.clear(); }

        // The one setting here held as a floating-point number, so a fraction such as 0.5 is kept.
        double getOfflineDelay() const { return _offlineDelay.get(); }
        void setOfflineDelay(double value) { _offlineDelay.set(value); }
        bool hasOfflineDelay() const { return _offlineDelay.has(); }
        void clearOfflineDelay() { _offlineDelay.clear(); }

        uint32_t getAggregationTime() const { return _aggregationTime.get(); }
        void setAggregationTime(uint32_t value) { _aggregationTime.set(value); }
        bool hasAggregationTime() const { return _aggregationTime.has(); }
        void clearAggregationTime() { _aggregationTime.clear(); }

        // Unsigned: a negative int passed to the setter wraps to a large value before it is
        // stored, -1 becoming 4294967295.
        uint32_t getTimeout() const { return _timeout.get(); }
        void setTimeout(uint32_t value) { _timeout.set(value); }
        bool hasTimeout() const { return _timeout.has(); }
        void clearTimeout() { _timeout.clear(); }

        int32_t getMaxAge() const { return _maxAge.get(); }
        void setMaxAge(int32_t value) { _maxAge.set(value); }
        bool hasMaxAge() const { return _maxAge.has(); }
        void clearMaxAge() { _maxAge.clear(); }

        int32_t getMaxMembers() const { return _maxMembers.get(); }
        void setMaxMembers(int32_t value) { _maxMembers.set(value); }
        bool hasMaxMembers() const { return _maxMembers.has(); }
        void clearMaxMembers() { _maxMembers.clear(); }

        int32_t getPrioritySlots() const { return _prioritySlots.get(); }
        void setPrioritySlots(int32_t value) { _prioritySlots.set(value); }
        bool hasPrioritySlots() const { return _prioritySlots.has(); }
        void clearPrioritySlots() { _prioritySlots.clear(); }

        int32_t getRoundTrip() const { return _roundTrip.get(); }
        void setRoundTrip(int32_t value) { _roundTrip.set(value); }
        bool hasRoundTrip() const { return _roundTrip.has(); }
        void clearRoundTrip() { _roundTrip.clear(); }

        int32_t getNumberOfSlots() const { return _numberOfSlots.get(); }
        void setNumberOfSlots(int32_t value) { _numberOfSlots.set(value); }
        bool hasNumberOfSlots() const { return _numberOfSlots.has(); }
        void clearNumberOfSlots() { _numberOfSlots.clear(); }

        int32_t getSlotWidth() const { return _slotWidth.get(); }
        void setSlotWidth(int32_t value) { _slotWidth.set(value); }
        bool hasSlotWidth() const { return _slotWidth.has(); }
        void clearSlotWidth() { _slotWidth.clear(); }

        // Usable without a check, since a mode is always stored.
        E_Mode getMode() const { return _mode; }
        void setMode(E_Mode mode) { _mode = mode; }
        // Selects the same mode as the constructor and as an unknown text in toMode().
        void clearMode() { _mode = M_RepeatingDisabled; }
        bool hasMode() const { return true; }

    private:
        // A field added to this group also needs an entry in Meta::members(), the place in
        // Channel.cpp where keys and fields are paired.
        int32_t _handle;
        // Owned and not a plain string, so that an absent text differs from an empty one.
        base::Owned<std::string> _driver;
        base::Owned<fragment::PortControl> _portControl;
        // The flag beside the number keeps an explicit 0 distinct from a value that was not given.
        base::Opt<uint32_t> _retryCount;
        base::Opt<int32_t> _minOfflineTime;
        base::Opt<double> _offlineDelay;
        base::Opt<uint32_t> _aggregationTime;
        base::Opt<uint32_t> _timeout;
        base::Opt<int32_t> _maxAge;
        base::Owned<std::string> _hardwareType;
        base::Opt<int32_t> _maxMembers;
        base::Opt<int32_t> _prioritySlots;
        base::Opt<int32_t> _roundTrip;
        base::Opt<int32_t> _numberOfSlots;
        base::Opt<int32_t> _slotWidth;
        // Held without a flag, so the constructor has to initialise it.
        E_Mode _mode;
    };

    // Supplies the base with a Channel::Meta, so the meta part has the settings above and not just
    // those of Object::Meta.
    Channel();
    KEST_SCHEMA_PLAIN_DOCUMENT(Channel)
    // Also requires the other to be a channel document.
    bool equals(const base::JsonSchema& other) const override { return equalsSameClass<Channel>(other); }
};

} // namespace schema
} // namespace kest
