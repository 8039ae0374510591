/*
 * Converts one configuration entry between its fields and two byte forms. Form 1 is compact: a
 * 4-bit address index and a primary of one or three bytes; form 2 uses fixed 16-bit fields, low
 * byte first. Neither form carries the entry's own index, so the readers keep the one already set.
 * The readers tell an alias from a network variable only by the extra bytes, and derive the in-use
 * flag from the result.
 */
#include "platform/lonstack/values/LtNetworkVariableConfiguration.h"

#include "platform/lonstack/values/ByteCodec.h"

namespace lonstack {

namespace {

constexpr int kNoAddressCode = 15;       // [S] 4-bit address index meaning none
constexpr byte kWidePrimary = 0xFF;      // [S] a 16-bit primary follows

// Form 2 stores its 16-bit fields low byte first, the reverse of the u16 call used for form 1:
// 0x0102 goes out as 02 01.
void putLittle16(ByteWriter& w, int value)
{
    w.u8(static_cast<unsigned>(value) & 0xFFu);
    w.u8((static_cast<unsigned>(value) >> 8) & 0xFFu);
}

int little16(const byte* p) { return p[0] | (p[1] << 8); }

} // namespace

// The selector starts above MAX_BOUND_SELECTOR, so a default entry counts as unbound.
LtNetworkVariableConfigurationBase::LtNetworkVariableConfigurationBase()
    : _index(0), _nvIndex(0), _secondIndex(0), _selector(MAX_SELECTOR), _output(false), _priority(false),
      _turnaround(false), _service(0), _authenticated(false), _addressIndex(NONE), _alias(0), _inUse(false)
{
}

LtNetworkVariableConfigurationBase::LtNetworkVariableConfigurationBase(int index, int kind, int /*unused*/)
    : LtNetworkVariableConfigurationBase()
{
    _index = index;
    // Must follow the assignment of the index, from which the selector is computed.
    initSelector();
    if (kind == ALIAS_KIND) {
        // The in-use flag stays false from the delegated constructor until a primary is given.
        _alias = 1;
        _nvIndex = NONE;
        _secondIndex = NONE;
    } else {
        init(kind);
    }
}

// The two init overloads forward to each other on opposite tests of kind, so a call hops at most
// once. Selector and index are left alone.
void LtNetworkVariableConfigurationBase::init(int kind)
{
    if (kind == ALIAS_KIND) {
        init(NONE, NONE, kind);
        return;
    }
    _alias = 0;
    _inUse = true;
}

void LtNetworkVariableConfigurationBase::init(int primary, int second, int kind)
{
    if (kind != ALIAS_KIND) {
        init(kind);
        return;
    }
    _alias = 1;
    _nvIndex = primary;
    _secondIndex = second;
    _inUse = primary != NONE;
}

// Index 5 gives 0x3FFA; the mask keeps the result within 14 bits.
void LtNetworkVariableConfigurationBase::initSelector() { _selector = (MAX_SELECTOR - _index) & MAX_SELECTOR; }

int LtNetworkVariableConfigurationBase::toLonTalk(byte* out, int capacity, int layout, int form, int) const
{
    if (layout != 1 || (form != 1 && form != 2)) return -1;
    // Two bits could also hold 3, but only 0 to 2 are written.
    if (_service < 0 || _service > 2) return -1;
    ByteWriter w(out, capacity);
    const unsigned selector = static_cast<unsigned>(_selector) & 0x3FFFu;
    if (form == 1) {
        unsigned address = 0;
        if (_addressIndex == NONE)
            address = kNoAddressCode;
        else if (_addressIndex >= 0 && _addressIndex < kNoAddressCode)
            address = static_cast<unsigned>(_addressIndex);
        else
            return -1;
        // With priority and output set, selector 0x2123 gives the bytes E1 23.
        w.u8((_priority ? 0x80u : 0u) | (_output ? 0x40u : 0u) | (selector >> 8)); // [P image-download] prio, out, sel hi
        w.u8(selector & 0xFFu);                                                     // [P image-download] selector low
        w.u8((_turnaround ? 0x80u : 0u) | (static_cast<unsigned>(_service) << 5) | // [P image-download] turnaround, service,
             (_authenticated ? 0x10u : 0u) | address);                             //   authenticated, address index
        if (isAlias()) {
            // The value 0xFF is taken by the escape, so 254 is written as FE, but 255 as FF 00 FF
            // and NONE as FF FF FF.
            if (_nvIndex >= 0 && _nvIndex < kWidePrimary) {
                w.u8(static_cast<unsigned>(_nvIndex));                 // [S] primary, one byte
            } else if (_nvIndex >= 0 && _nvIndex <= NONE) {
                w.u8(kWidePrimary);                                    // [S] escape
                w.u16(static_cast<unsigned>(_nvIndex));                // [S] primary, high byte first
            } else {
                return -1;
            }
        }
        return w.result();
    }
    // With 16 bits available, NONE is written as it is and needs no special code.
    if (_addressIndex < 0 || _addressIndex > NONE) return -1;
    w.u8((_priority ? 0x80u : 0u) | (_output ? 0x40u : 0u) | (selector >> 8)); // [P binding-tables] out, sel hi; prio [D]
    w.u8(selector & 0xFFu);                                                     // [P binding-tables] selector low
    w.u8(_turnaround ? 0x80u : 0u);                                             // [P binding-tables] turnaround
    w.u8((static_cast<unsigned>(_service) << 5) | (_authenticated ? 0x10u : 0u)); // [P binding-tables] service; auth [D]
    putLittle16(w, _addressIndex);                                             // [P binding-tables] address index, LE
    if (isAlias()) {
        if (_nvIndex < 0 || _nvIndex > NONE || _secondIndex < 0 || _secondIndex > NONE) return -1;
        putLittle16(w, _nvIndex);     // [P binding-tables] primary NV index, LE
        putLittle16(w, _secondIndex); // [P binding-tables] second NV index, LE
    }
    return w.result();
}

bool LtNetworkVariableConfigurationBase::fromLonTalk(const byte* data, int length, int layout, int)
{
    if (layout != 1) return false;
    ByteReader in(data, length);
    const byte b0 = in.u8();
    const byte b1 = in.u8();
    const byte b2 = in.u8();
    if (!in.ok()) return false;
    // Without a primary in the data, the current one is kept.
    int primary = _nvIndex;
    const bool alias = in.remaining() > 0;
    if (alias) {
        primary = in.u8();
        if (primary == kWidePrimary) primary = in.u16();
        if (!in.ok()) return false;
    }
    // Fields change only from here on, after the last check, so a failed read alters nothing.
    _priority = (b0 & 0x80) != 0;
    _output = (b0 & 0x40) != 0;
    _selector = ((b0 & 0x3F) << 8) | b1;
    _turnaround = (b2 & 0x80) != 0;
    _service = (b2 >> 5) & 0x03;
    _authenticated = (b2 & 0x10) != 0;
    _addressIndex = (b2 & 0x0F) == kNoAddressCode ? NONE : (b2 & 0x0F);
    _alias = alias ? 1 : 0;
    _nvIndex = primary;
    _inUse = !alias || primary != NONE;
    return true;
}

bool LtNetworkVariableConfigurationBase::fromLonTalkForm2(const byte* data, int length)
{
    ByteReader in(data, length);
    const byte* e = in.view(FORM2_NV_SIZE);
    if (e == nullptr) return false;
    // The tail is optional: a null view means a network variable's own entry, and both stored
    // indexes then keep their values.
    const byte* alias = in.view(FORM2_ALIAS_SIZE - FORM2_NV_SIZE);
    _priority = (e[0] & 0x80) != 0;
    _output = (e[0] & 0x40) != 0;
    _selector = ((e[0] & 0x3F) << 8) | e[1];
    _turnaround = (e[2] & 0x80) != 0;
    _service = (e[3] >> 5) & 0x03;
    _authenticated = (e[3] & 0x10) != 0;
    _addressIndex = little16(e + 4);
    _alias = alias != nullptr ? 1 : 0;
    if (alias != nullptr) {
        _nvIndex = little16(alias);
        _secondIndex = little16(alias + 2);
    }
    _inUse = alias == nullptr || _nvIndex != NONE;
    return true;
}

// The index and in-use flag count too, so entries that encode to the same bytes can still differ.
bool LtNetworkVariableConfigurationBase::operator==(const LtNetworkVariableConfigurationBase& o) const
{
    return _index == o._index && _nvIndex == o._nvIndex && _secondIndex == o._secondIndex &&
           _selector == o._selector && _output == o._output && _priority == o._priority &&
           _turnaround == o._turnaround && _service == o._service && _authenticated == o._authenticated &&
           _addressIndex == o._addressIndex && _alias == o._alias && _inUse == o._inUse;
}

} // namespace lonstack
