// Golden vectors of every byte form, each checked three ways: the encoder
// gives the golden bytes, a reference decoder written here from the field
// table reads the expected field values from them, and the library's decoder
// reads the same values. A layout error that encoder and decoder share fails
// against the reference table.
#include "platform/lonstack/ip852/LtIpPackets.h"
#include "platform/lonstack/ip852/LtIpVendorPackets.h"
#include "platform/lonstack/values/LtAddressConfiguration.h"
#include "platform/lonstack/values/LtApdu.h"
#include "platform/lonstack/values/LtDomainConfiguration.h"
#include "platform/lonstack/values/LtNetworkVariableConfiguration.h"
#include "platform/lonstack/values/LtStatus.h"
#include "platform/lonstack/values/LtTimerCode.h"
#include "platform/lonstack/wire/LtFrame.h"

#include "platform/lonstack/LonStackTestUtil.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace lonstack;
using lonstack_test::hex;
using lonstack_test::toHex;

namespace {

using Fields = std::map<std::string, long>;
using Bytes = std::vector<byte>;

// One field of a layout: bytes at an offset (big-endian unless little), then
// bits [shift, shift + bits).
struct Field {
    // Key under which referenceDecode stores the value. It has to be spelled the same in the
    // expected map, and in the decoder's output if the field is to be compared there too.
    const char* name;
    // Counted from the first byte of the whole form, so packet fields count from the start of the
    // IP-852 header and not from the end of it.
    int offset;
    // Width of the window that is read before shifting. A packed field needs a window wide enough
    // for its highest bit: the 14-bit selector uses two bytes.
    int bytes;
    // Counted from the least significant bit of the assembled value, after byte order has been
    // applied.
    int shift;
    int bits;
    // Only the 10-byte network-variable entry uses little-endian fields, and there just for the
    // words from offset 4 on; its selector is still big-endian.
    bool little;
};

// Whole bytes, so the mask covers the full window: be("count", 32, 2) gives shift 0 and 16 bits.
Field be(const char* name, int offset, int bytes) { return {name, offset, bytes, 0, bytes * 8, false}; }
Field le(const char* name, int offset, int bytes) { return {name, offset, bytes, 0, bytes * 8, true}; }
// Reaches into one byte only. A field that crosses a byte boundary, such as the selector, has to
// be written out as a Field with its own byte count.
Field bitsOf(const char* name, int offset, int shift, int bits) { return {name, offset, 1, shift, bits, false}; }

// Interprets the golden bytes from the layout table alone and calls no library code, which keeps
// its result independent of the classes under test. Two layout entries with the same name would
// leave only the later value in the map.
Fields referenceDecode(const Bytes& data, const std::vector<Field>& layout)
{
    Fields out;
    for (const Field& f : layout) {
        // A field that does not fit is reported and left out, so the loop still covers the
        // remaining fields and no byte past the end is read. The map comparison in the test then
        // fails as well, because the name is missing.
        if (f.offset + f.bytes > static_cast<int>(data.size())) {
            ADD_FAILURE() << f.name << " lies past the golden bytes";
            continue;
        }
        unsigned long value = 0;
        for (int i = 0; i < f.bytes; ++i) {
            // Bytes are always folded in from the most significant one, so little-endian fields
            // are walked from their last byte down. For the bytes 03 00 at offset 4, the first
            // pass reads offset 5 (00) and the second offset 4 (03), which gives 3.
            const int at = f.little ? f.offset + f.bytes - 1 - i : f.offset + i;
            value = (value << 8) | data[static_cast<size_t>(at)];
        }
        // Shifting a 64-bit one by 64 is undefined, so a full 64-bit field takes the all-ones mask
        // instead; the 8-byte product field needs this branch. For a smaller one, service in 0x55
        // is (0x55 >> 5) & 3 = 2.
        value = (value >> f.shift) & (f.bits >= 64 ? ~0ul : (1ul << f.bits) - 1);
        out[f.name] = static_cast<long>(value);
    }
    return out;
}

// One vector with all that is needed to check it in both directions. The two callbacks hide which
// library class is involved, so the test loop can treat configuration entries, frames and packets
// alike.
struct Golden {
    const char* name;
    // Printed in brackets after the name when a check fails; no code branches on it.
    const char* mark;
    // Hex text that the test turns into bytes. The spaces mostly follow field borders, which makes
    // it easier to count offsets against the layout.
    std::string bytes;
    std::vector<Field> layout;
    // Must hold exactly the names in the layout, no more and no fewer, because the reference
    // result is compared with it as a whole map.
    Fields expected;
    // Builds the object afresh with its setters and returns its encoding. It runs after goldens()
    // has returned, so it must not refer to locals of that function.
    std::function<Bytes()> encode;
    // Returns false when the library rejects the bytes or a property outside the field map is
    // wrong. Names it leaves out of the map are not compared, so leaving one out weakens the
    // vector without failing it.
    std::function<bool(const Bytes&, Fields&)> decode;
};

// Works for value classes whose toLonTalk takes a buffer, its capacity and a form number. The 64
// bytes are scratch space; the result is cut to the length the encoder returns, so a wrong length
// shows up as a byte mismatch.
template <typename T>
Bytes encodeWith(const T& value, int form)
{
    Bytes out(64);
    const int n = value.toLonTalk(out.data(), static_cast<int>(out.size()), form);
    // A negative result becomes an empty vector. Cast directly to size_t it would turn into a huge
    // size, and the test would die in resize instead of reporting a mismatch.
    out.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return out;
}

// Network-variable entries need their own helper because their toLonTalk takes five arguments. The
// 1 before the form and the 0 after it are the same values that nvDecoder passes to fromLonTalk.
// Sixteen bytes leave room for the longest entry used here, which has ten.
Bytes encodeNv(const LtNetworkVariableConfiguration& nv, int form)
{
    Bytes out(16);
    const int n = nv.toLonTalk(out.data(), 16, 1, form, 0);
    out.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return out;
}

// Holds just the fields that the short and the 10-byte entry name alike. The address index and the
// primary are added by each vector, because their width and their names differ between the forms.
Fields nvFields(const LtNetworkVariableConfiguration& nv)
{
    return {{"priority", nv.getPriority()},
            {"output", nv.getOutput()},
            {"selector", nv.getSelector()},
            {"turnaround", nv.getTurnaround()},
            {"service", nv.getServiceType()},
            {"authenticated", nv.getAuthenticated()}};
}

// Starts from a plain entry. The alias vectors call the three-argument init on the result
// afterwards, and their golden bytes expect the values set here to survive that call.
LtNetworkVariableConfiguration nvEntry(bool priority, bool output, int selector, bool turnaround, int service,
                                       bool authenticated, int address)
{
    LtNetworkVariableConfiguration nv;
    nv.init(1);
    nv.setPriority(priority);
    nv.setOutput(output);
    nv.setSelector(selector);
    nv.setTurnaround(turnaround);
    nv.setServiceType(service);
    nv.setAuthenticated(authenticated);
    nv.setAddressTableIndex(address);
    return nv;
}

// Layout of the three leading bytes. For D2 34 55, the top two bits of D2 give priority 1 and
// output 1, and 0xD234 & 0x3FFF leaves selector 0x1234. The last byte, 0101 0101, splits into
// turnaround 0, service 2, authenticated 1 and address code 5.
const std::vector<Field> kNvLayout = {bitsOf("priority", 0, 7, 1),   bitsOf("output", 0, 6, 1),
                                      {"selector", 0, 2, 0, 14, false}, bitsOf("turnaround", 2, 7, 1),
                                      bitsOf("service", 2, 5, 2),    bitsOf("authenticated", 2, 4, 1),
                                      bitsOf("addressCode", 2, 0, 4)};

// Takes the layout by value, so the shared base tables stay unchanged and can be extended
// differently by the next vector.
std::vector<Field> withFields(std::vector<Field> layout, std::initializer_list<Field> more)
{
    layout.insert(layout.end(), more);
    return layout;
}

// Sets what the address types have in common. Timers are given in milliseconds, while the wire
// holds 4-bit codes. Fields that depend on the type, such as subnet, node, group or backlog, are
// left to the caller.
LtAddressConfiguration addressEntry(int type, int domain, int rptMs, int retry, int rcvMs, int txMs)
{
    LtAddressConfiguration a(0);
    a.setAddressType(type);
    a.setDomainIndex(domain);
    a.setRptTimer(rptMs);
    a.setRetry(retry);
    a.setRcvTimer(rcvMs);
    a.setTxTimer(txMs);
    return a;
}

// Timers are turned back into codes because the golden tables list the codes found on the wire,
// not milliseconds. The receive code is left to the group vector: a broadcast entry uses the same
// four bits for its maximum response count.
Fields addressFields(const LtAddressConfiguration& a)
{
    return {{"type", a.getAddressType()},
            {"domain", a.getDomainIndex()},
            {"rptCode", LtTimerCode::encodeTx(a.getRptTimer())},
            {"retry", a.getRetry()},
            {"txCode", LtTimerCode::encodeTx(a.getTxTimer())}};
}

// The IP-852 header fields at their offsets. [P ip852-packets]
const std::vector<Field> kHeader = {be("packetSize", 0, 2), bitsOf("version", 2, 0, 5), be("type", 3, 1),
                                    be("extended", 4, 1),   be("flags", 5, 1),          be("vendor", 6, 2),
                                    be("session", 8, 4),    be("sequence", 12, 4),      be("stamp", 16, 4)};

// Only the membership vector calls this, with 7, 9 and 11, three different values that would
// expose swapped fields. The other packets leave these fields alone and expect zeros.
template <typename P>
void setHeader(P& p, uint32_t session, uint32_t sequence, uint32_t stamp)
{
    p.setSession(session);
    p.setSequence(sequence);
    p.setTimeStamp(stamp);
}

// Reads the header through the LtIpPktHeader base, so one function serves the different packet
// classes. The packet size comes from the parsed object and is compared with the size in the
// golden bytes.
Fields headerFields(const LtIpPktHeader& h)
{
    return {{"packetSize", h.getPacketSize()}, {"version", h.getVersion()},
            {"type", h.getType()},             {"extended", h.getExtHdrSize()},
            {"flags", h.getProtocolFlags()},   {"vendor", h.getVendorCode()},
            {"session", static_cast<long>(h.getSession())},
            {"sequence", static_cast<long>(h.getSequence())},
            {"stamp", static_cast<long>(h.getTimeStamp())}};
}

// The buffer is exactly as long as p.size() claims, so size() and build() are tested against each
// other: a size() that is too small leaves build() without room, and a result of another length
// than the golden bytes fails the comparison.
template <typename P>
Bytes buildPacket(const P& p)
{
    Bytes out(static_cast<size_t>(p.size()));
    const int n = p.build(out.data(), static_cast<int>(out.size()));
    out.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return out;
}

// map::insert keeps the entry that is already there, so on a duplicate name the value from the
// first map wins. A vector's extra fields can therefore add to the common ones but not replace
// them.
Fields merge(Fields a, const Fields& b)
{
    a.insert(b.begin(), b.end());
    return a;
}

using Decode = std::function<bool(const Bytes&, Fields&)>;

// Either leaves the alias state unchecked; Yes and No make the decoder fail when isAlias()
// disagrees.
enum class Alias { Either, Yes, No };

// Reads an NV entry (form 2: the 10-byte entry) into its common fields and `more`; the
// entry must be an alias or not as asked.
Decode nvDecoder(int form, Alias alias, std::function<Fields(const LtNetworkVariableConfiguration&)> more)
{
    // Captures by value, because the returned function outlives the call to nvDecoder that made it
    // and is run later from the test loop.
    return [=](const Bytes& b, Fields& out) {
        LtNetworkVariableConfiguration nv;
        const int length = static_cast<int>(b.size());
        // Form 2 has a parser of its own; any other number goes to fromLonTalk, which is not told
        // the form.
        if (!(form == 2 ? nv.fromLonTalkForm2(b.data(), length) : nv.fromLonTalk(b.data(), length, 1, 0))) return false;
        out = merge(nvFields(nv), more(nv));
        // The map is already filled at this point. A wrong alias state still fails the vector,
        // since the test asserts on the returned value before it looks at the fields.
        return alias == Alias::Either || nv.isAlias() == (alias == Alias::Yes);
    };
}

// Reads an address entry of the form into its common fields and `more`; of the address
// type given unless that is negative.
Decode addressDecoder(int form, int type, std::function<Fields(const LtAddressConfiguration&)> more)
{
    // The form goes straight to fromLonTalk here, unlike in nvDecoder. The type is checked on the
    // object itself, which is what allows the vectors to list their type byte as a constant.
    return [=](const Bytes& b, Fields& out) {
        LtAddressConfiguration a;
        if (!a.fromLonTalk(b.data(), static_cast<int>(b.size()), form)) return false;
        out = merge(addressFields(a), more(a));
        // A negative type skips this check; the 10-byte vector passes -1.
        return type < 0 || a.getAddressType() == type;
    };
}

// Brings the decoded frame back to the raw header bits. The domain length maps to its 2-bit code
// as 0 to 0, 1 to 1, 3 to 2 and 6 to 3. The source bit is 0 only for a group response. The version
// is a constant here, so the reference table is what checks those two bits.
Fields frameFields(const LtFrame& f)
{
    return Fields{{"priority", f.priority}, {"backlog", f.deltaBacklog}, {"version", 0}, {"format", f.pduFormat},
                  {"addressFormat", f.addressFormat},
                  {"domainCode", f.domainLength == 6 ? 3 : (f.domainLength == 3 ? 2 : f.domainLength)},
                  {"srcSubnet", f.sourceSubnet}, {"srcBit", f.groupResponse ? 0 : 1}, {"srcNode", f.sourceNode}};
}

// Reads a frame into its NPDU fields and `more`; it must carry an APDU or not as asked.
Decode frameDecoder(bool carriesApdu, std::function<Fields(const LtFrame&)> more)
{
    return [=](const Bytes& b, Fields& out) {
        LtFrame f;
        if (!LtFrameCodec::decode(b.data(), static_cast<int>(b.size()), f)) return false;
        // Tested before the extra fields are read, because the vectors that carry an APDU go on to
        // read f.apdu[0]. For the acknowledgement the same test demands that the pointer is null.
        if ((f.apdu != nullptr) != carriesApdu) return false;
        out = merge(frameFields(f), more(f));
        return true;
    };
}

// Builds the table anew on each call. A new vector needs a layout and an expected map with the
// same names, an encoder that sets the fields through the library, and a decoder that reads them
// back.
std::vector<Golden> goldens()
{
    std::vector<Golden> g;

    // ---- network-variable configuration --------------------------------------
    g.push_back({"nv entry", "P image-download", "D2 34 55", kNvLayout,
                 {{"priority", 1}, {"output", 1}, {"selector", 0x1234}, {"turnaround", 0}, {"service", 2},
                  {"authenticated", 1}, {"addressCode", 5}},
                 [] { return encodeNv(nvEntry(true, true, 0x1234, false, 2, true, 5), 1); },
                 nvDecoder(1, Alias::No, [](const LtNetworkVariableConfiguration& nv) {
                     return Fields{{"addressCode", nv.getAddressTableIndex()}};
                 })});
    // An address table index of 0xFFFF, meaning no address, has to fit into four bits and is
    // written as 15. The last byte 8F is 1000 1111: turnaround 1, service 0, authenticated 0,
    // address code 15.
    g.push_back({"nv entry without address", "P image-download, S", "00 05 8F", kNvLayout,
                 {{"priority", 0}, {"output", 0}, {"selector", 5}, {"turnaround", 1}, {"service", 0},
                  {"authenticated", 0}, {"addressCode", 15}},
                 [] { return encodeNv(nvEntry(false, false, 5, true, 0, false, 0xFFFF), 1); },
                 nvDecoder(1, Alias::Either, [](const LtNetworkVariableConfiguration& nv) {
                     // The decoder must widen code 15 back to 0xFFFF. Any other index yields -1,
                     // which can never equal the expected 15, so a decoder that returned a plain
                     // 15 would fail.
                     return Fields{{"addressCode", nv.getAddressTableIndex() == 0xFFFF ? 15 : -1}};
                 })});
    // An alias is the three-byte entry followed by its primary index. 0x23 is 0010 0011, which
    // gives service 1 and address 3, and the fourth byte holds primary 7.
    g.push_back({"alias, one-byte primary", "S", "01 02 23 07", withFields(kNvLayout, {be("primary", 3, 1)}),
                 {{"priority", 0}, {"output", 0}, {"selector", 0x0102}, {"turnaround", 0}, {"service", 1},
                  {"authenticated", 0}, {"addressCode", 3}, {"primary", 7}},
                 [] {
                     LtNetworkVariableConfiguration a = nvEntry(false, false, 0x0102, false, 1, false, 3);
                     // Has to come after nvEntry, which itself calls init(1) and would otherwise
                     // run over the alias setup.
                     a.init(7, 7, 2);
                     return encodeNv(a, 1);
                 },
                 nvDecoder(1, Alias::Yes, [](const LtNetworkVariableConfiguration& nv) {
                     return Fields{{"addressCode", nv.getAddressTableIndex()}, {"primary", nv.getPrimary()}};
                 })});
    // A primary of 300 does not fit into one byte. The entry then has FF in the fourth byte and
    // the index in two big-endian bytes after it: 01 2C is 256 + 44 = 300.
    g.push_back({"alias, wide primary", "S", "41 02 23 FF 01 2C",
                 withFields(kNvLayout, {be("escape", 3, 1), be("primary", 4, 2)}),
                 {{"priority", 0}, {"output", 1}, {"selector", 0x0102}, {"turnaround", 0}, {"service", 1},
                  {"authenticated", 0}, {"addressCode", 3}, {"escape", 0xFF}, {"primary", 300}},
                 [] {
                     LtNetworkVariableConfiguration a = nvEntry(false, true, 0x0102, false, 1, false, 3);
                     a.init(300, 300, 2);
                     return encodeNv(a, 1);
                 },
                 nvDecoder(1, Alias::Either, [](const LtNetworkVariableConfiguration& nv) {
                     // The escape byte is part of the encoding and not of the configuration, so it
                     // is given as a constant. The primary of 300 is what shows that the decoder
                     // followed the escape.
                     return Fields{{"addressCode", nv.getAddressTableIndex()}, {"escape", 0xFF}, {"primary", nv.getPrimary()}};
                 })});
    // The longer entry spreads the flags over two bytes: 80 at offset 2 holds turnaround, and 40
    // at offset 3 is service 2 at bits 5 and 6. From offset 4 on the words are little-endian, so
    // 03 00 is address 3, 07 00 primary 7 and 08 00 the second index 8.
    g.push_back({"alias, 10-byte entry", "P binding-tables, D", "41 02 80 40 03 00 07 00 08 00",
                 {bitsOf("priority", 0, 7, 1), bitsOf("output", 0, 6, 1), {"selector", 0, 2, 0, 14, false},
                  bitsOf("turnaround", 2, 7, 1), bitsOf("service", 3, 5, 2), bitsOf("authenticated", 3, 4, 1),
                  le("address", 4, 2), le("primary", 6, 2), le("second", 8, 2)},
                 {{"priority", 0}, {"output", 1}, {"selector", 0x0102}, {"turnaround", 1}, {"service", 2},
                  {"authenticated", 0}, {"address", 3}, {"primary", 7}, {"second", 8}},
                 [] {
                     LtNetworkVariableConfiguration a = nvEntry(false, true, 0x0102, true, 2, false, 3);
                     // The two indexes differ here, unlike in the short alias vectors, because
                     // this form stores both; equal values would hide a swap.
                     a.init(7, 8, 2);
                     return encodeNv(a, 2);
                 },
                 nvDecoder(2, Alias::Yes, [](const LtNetworkVariableConfiguration& nv) {
                     return Fields{{"address", nv.getAddressTableIndex()},
                                   {"primary", nv.getPrimary()},
                                   {"second", nv.getSecondIndex()}};
                 })});

    // ---- address table ------------------------------------------------------------
    const std::vector<Field> common = {be("typeByte", 0, 1), bitsOf("domain", 1, 7, 1), bitsOf("rptCode", 2, 4, 4),
                                       bitsOf("retry", 2, 0, 4), bitsOf("txCode", 3, 0, 4)};
    // 09 has its top bit clear, so domain 0 and node 9. 43 is repeat code 4 over retry 3, and 04
    // is transmit code 4. Both codes come from 64 ms.
    g.push_back({"address subnet/node", "P binding-tables", "01 09 43 04 03",
                 withFields(common, {bitsOf("node", 1, 0, 7), be("subnet", 4, 1)}),
                 {{"typeByte", 1}, {"domain", 0}, {"rptCode", 4}, {"retry", 3}, {"txCode", 4}, {"node", 9}, {"subnet", 3}},
                 [] {
                     // The receive time of 0 leaves the upper half of byte 3 at zero. No layout
                     // field covers those bits here; the byte-for-byte comparison does.
                     LtAddressConfiguration a = addressEntry(LT_ADDRESS_SUBNET_NODE, 0, 64, 3, 0, 64);
                     a.setSubnet(3);
                     a.setNode(9);
                     return encodeWith(a, 1);
                 },
                 addressDecoder(1, LT_ADDRESS_SUBNET_NODE, [](const LtAddressConfiguration& a) {
                     // The type byte can be a constant because addressDecoder has already compared
                     // the decoded type with LT_ADDRESS_SUBNET_NODE.
                     return Fields{{"typeByte", 1}, {"node", a.getNode()}, {"subnet", a.getSubnet()}};
                 })});
    // A group has the top bit of the first byte set and its size in the seven bits below, so 80 is
    // a group of size 0. 9A is receive code 9 over transmit code 10.
    g.push_back({"address group", "P binding-tables", "80 00 A3 9A 05",
                 withFields(common, {bitsOf("size", 0, 0, 7), bitsOf("member", 1, 0, 7), bitsOf("rcvCode", 3, 4, 4),
                                     be("group", 4, 1)}),
                 {{"typeByte", 0x80}, {"domain", 0}, {"rptCode", 10}, {"retry", 3}, {"txCode", 10}, {"size", 0},
                  {"member", 0}, {"rcvCode", 9}, {"group", 5}},
                 [] {
                     // 512 ms is expected as code 10 for both the repeat and the transmit timer,
                     // and 5 * 512 = 2560 ms as receive code 9. Different codes in the two halves
                     // of byte 3 show whether they were swapped.
                     LtAddressConfiguration a = addressEntry(LT_ADDRESS_GROUP, 0, 512, 3, 5 * 512, 512);
                     a.setGroup(5);
                     return encodeWith(a, 1);
                 },
                 addressDecoder(1, LT_ADDRESS_GROUP, [](const LtAddressConfiguration& a) {
                     // Rebuilt from the decoded size rather than written as a constant, since this
                     // byte changes with the group size.
                     return Fields{{"typeByte", 0x80 | a.getGroupSize()},
                                   {"size", a.getGroupSize()},
                                   {"member", a.getMember()},
                                   {"rcvCode", LtTimerCode::encodeRcv(a.getRcvTimer())},
                                   {"group", a.getGroup()}};
                 })});
    // 85 is domain 1 with backlog 5, and 2A is a maximum of 2 responses over transmit code 10.
    // This is the one address vector that uses domain 1, so it alone shows the domain bit being
    // set.
    g.push_back({"address broadcast", "P binding-tables, S", "03 85 A3 2A 07",
                 withFields(common, {bitsOf("backlog", 1, 0, 6), bitsOf("maxResponses", 3, 4, 4), be("subnet", 4, 1)}),
                 {{"typeByte", 3}, {"domain", 1}, {"rptCode", 10}, {"retry", 3}, {"txCode", 10}, {"backlog", 5},
                  {"maxResponses", 2}, {"subnet", 7}},
                 [] {
                     LtAddressConfiguration a = addressEntry(LT_ADDRESS_BROADCAST, 1, 512, 3, 0, 512);
                     a.setBacklog(5);
                     a.setMaxResponses(2);
                     a.setSubnet(7);
                     return encodeWith(a, 1);
                 },
                 addressDecoder(1, LT_ADDRESS_BROADCAST, [](const LtAddressConfiguration& a) {
                     return Fields{{"typeByte", 3},
                                   {"backlog", a.getBacklog()},
                                   {"maxResponses", a.getMaxResponses()},
                                   {"subnet", a.getSubnet()}};
                 })});
    // The second byte is 01 although no node is set. The field "one" reads that whole byte and so
    // overlaps the domain bit at its top, which stays 0.
    g.push_back({"address turnaround", "P binding-tables", "00 01 A3 0A 00", withFields(common, {be("one", 1, 1)}),
                 {{"typeByte", 0}, {"domain", 0}, {"rptCode", 10}, {"retry", 3}, {"txCode", 10}, {"one", 1}},
                 [] { return encodeWith(addressEntry(LT_ADDRESS_TURNAROUND, 0, 512, 3, 0, 512), 1); },
                 addressDecoder(1, LT_ADDRESS_TURNAROUND, [](const LtAddressConfiguration&) {
                     return Fields{{"typeByte", 0}, {"one", 1}};
                 })});
    // The first five bytes equal those of the subnet/node vector above. The longer form adds three
    // zero bytes, the proxies byte and a final zero.
    g.push_back({"address 10-byte entry", "P binding-tables", "01 09 43 04 03 00 00 00 12 00",
                 withFields(common, {bitsOf("node", 1, 0, 7), be("subnet", 4, 1), be("zeros", 5, 3), be("proxies", 8, 1),
                                     be("last", 9, 1)}),
                 {{"typeByte", 1}, {"domain", 0}, {"rptCode", 4}, {"retry", 3}, {"txCode", 4}, {"node", 9}, {"subnet", 3},
                  {"zeros", 0}, {"proxies", 0x12}, {"last", 0}},
                 [] {
                     LtAddressConfiguration a = addressEntry(LT_ADDRESS_SUBNET_NODE, 0, 64, 3, 0, 64);
                     a.setSubnet(3);
                     a.setNode(9);
                     a.setProxies(0x12);
                     // Form 2 selects the 10-byte layout; form 1 of the same entry ends after the
                     // subnet.
                     return encodeWith(a, 2);
                 },
                 addressDecoder(2, -1, [](const LtAddressConfiguration& a) {
                     // The two padding fields are constants, so the encoder comparison and the
                     // reference table are the checks that cover them.
                     return Fields{{"typeByte", 1}, {"node", a.getNode()}, {"subnet", a.getSubnet()},
                                   {"zeros", 0}, {"proxies", a.getProxies()}, {"last", 0}};
                 })});

    // ---- domain, status, APDU --------------------------------------------------
    const std::vector<Field> domainLayout = {be("id", 0, 6),          be("subnet", 6, 1), bitsOf("normal", 7, 7, 1),
                                             bitsOf("node", 7, 0, 7), be("length", 8, 1), be("key", 9, 6)};
    // The domain identifier has a fixed six-byte slot. A 3-byte one is padded on the right with
    // zeros, and the true length follows later in the form as 03. 85 is the normal bit with node
    // 5.
    g.push_back({"domain, style 0", "S", "11 22 33 00 00 00 04 85 03 A1 A2 A3 A4 A5 A6", domainLayout,
                 {{"id", 0x112233000000}, {"subnet", 4}, {"normal", 1}, {"node", 5}, {"length", 3}, {"key", 0xA1A2A3A4A5A6}},
                 [] {
                     LtDomain d;
                     const byte id[] = {0x11, 0x22, 0x33};
                     d.setDomain(id, 3);
                     // All twelve bytes differ, but the golden form has room for six. If any of B1
                     // to B6 appeared in the output, the encoder would have taken the wrong half
                     // of the key.
                     const byte key[12] = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6};
                     // The configuration is built and encoded within this one expression, so d and
                     // key are alive for as long as their addresses are in use.
                     return encodeWith(LtDomainConfiguration(0, &d, key, 4, 5, 0), 0);
                 },
                 [](const Bytes& b, Fields& out) {
                     LtDomainConfiguration c;
                     if (!c.fromLonTalk(b.data(), static_cast<int>(b.size()), 0)) return false;
                     long id = 0;
                     // Reads all six bytes although the length is 3, so the padding must come back
                     // as zeros too: 0x112233 shifted left by 24 bits.
                     for (int i = 0; i < 6; ++i) id = (id << 8) | c.getDomain().getData()[i];
                     byte key[12];
                     // The buffer has room for the full twelve-byte key even though this form
                     // carries six. Only the first six are compared.
                     c.getKey(key);
                     long k = 0;
                     for (int i = 0; i < 6; ++i) k = (k << 8) | key[i];
                     // The wire bit has the opposite sense of the accessor: a set bit means that
                     // the domain is not a clone domain.
                     out = {{"id", id}, {"subnet", c.getSubnet()}, {"normal", c.isCloneDomain() ? 0 : 1},
                            {"node", c.getNode()}, {"length", c.getDomain().getLength()}, {"key", k}};
                     return c.getDomain().inUse();
                 }});
    // Five big-endian 16-bit counters are followed by five single bytes. The tail 14 0C 13 00 24
    // is 20, 12, 19, 0 and 36 in decimal.
    g.push_back({"status", "P driver-utils order, S", "00 01 00 02 00 03 00 04 00 05 14 0C 13 00 24",
                 {be("txErrors", 0, 2), be("txTimeouts", 2, 2), be("rxFull", 4, 2), be("lost", 6, 2), be("missed", 8, 2),
                  be("reset", 10, 1), be("state", 11, 1), be("version", 12, 1), be("error", 13, 1), be("model", 14, 1)},
                 {{"txErrors", 1}, {"txTimeouts", 2}, {"rxFull", 3}, {"lost", 4}, {"missed", 5}, {"reset", 20},
                  {"state", 12}, {"version", 19}, {"error", 0}, {"model", 36}},
                 [] {
                     // The counters get the values 1 to 5, so a swapped pair changes the bytes.
                     // The error log is not set, and the expected 0 relies on its initial value.
                     LtStatus s;
                     s.setTransmitErrors(1);
                     s.setTransmitTimeouts(2);
                     s.setReceiveTransactionFulls(3);
                     s.setLostMessages(4);
                     s.setMissedMessages(5);
                     s.setResetCause(20);
                     s.setNodeState(12);
                     s.setVersionNumber(19);
                     s.setModelNumber(36);
                     Bytes out(15);
                     out.resize(static_cast<size_t>(s.toLonTalk(out.data(), 15)));
                     return out;
                 },
                 [](const Bytes& b, Fields& out) {
                     LtStatus s;
                     if (!s.fromLonTalk(b.data(), static_cast<int>(b.size()))) return false;
                     out = {{"txErrors", s.getTransmitErrors()}, {"txTimeouts", s.getTransmitTimeouts()},
                            {"rxFull", s.getReceiveTransactionFulls()}, {"lost", s.getLostMessages()},
                            {"missed", s.getMissedMessages()}, {"reset", s.getResetCause()}, {"state", s.getNodeState()},
                            {"version", s.getVersionNumber()}, {"error", s.getErrorLog()}, {"model", s.getModelNumber()}};
                     return true;
                 }});

    // ---- LonTalk frames ---------------------------------------------------------
    const std::vector<Field> npdu = {bitsOf("priority", 0, 7, 1),  bitsOf("backlog", 0, 0, 6), bitsOf("version", 1, 6, 2),
                                     bitsOf("format", 1, 4, 2),    bitsOf("addressFormat", 1, 2, 2),
                                     bitsOf("domainCode", 1, 0, 2), be("srcSubnet", 2, 1),     bitsOf("srcBit", 3, 7, 1),
                                     bitsOf("srcNode", 3, 0, 7)};
    // Shared by the frame vectors, whose encoders capture it by value because they run after this
    // function has returned. LtFrame::MAX_SIZE sizes the scratch buffer, and a negative result
    // becomes an empty vector.
    auto encodeFrame = [](const LtFrame& f) {
        Bytes out(LtFrame::MAX_SIZE);
        const int n = LtFrameCodec::encode(f, out.data(), static_cast<int>(out.size()));
        out.resize(n < 0 ? 0 : static_cast<size_t>(n));
        return out;
    };
    // Frames keep a pointer to these bytes, and the encoders run only after goldens() is done.
    // Static storage keeps the pointer valid; an ordinary local array would be gone by then.
    static const byte kQueryStatus[] = {0x51};
    // 39 is 0011 1001: version 0, format 3, address format 2, domain code 1. 85 and 89 are nodes 5
    // and 9 with the top bit set. The single domain byte 2A follows the addresses, and the APDU
    // starts right after it.
    g.push_back({"frame: unacknowledged APDU, subnet/node, 1-byte domain", "S", "80 39 01 85 03 89 2A 51",
                 withFields(npdu, {be("dstSubnet", 4, 1), bitsOf("dstBit", 5, 7, 1), bitsOf("dstNode", 5, 0, 7),
                                   be("domain", 6, 1), be("code", 7, 1)}),
                 {{"priority", 1}, {"backlog", 0}, {"version", 0}, {"format", 3}, {"addressFormat", 2}, {"domainCode", 1},
                  {"srcSubnet", 1}, {"srcBit", 1}, {"srcNode", 5}, {"dstSubnet", 3}, {"dstBit", 1}, {"dstNode", 9},
                  {"domain", 0x2A}, {"code", 0x51}},
                 [encodeFrame] {
                     // Fields not assigned here, such as the backlog, rely on the initial values
                     // of LtFrame and are expected as 0.
                     LtFrame f;
                     f.priority = true;
                     f.pduFormat = LT_PDU_APDU;
                     f.addressFormat = LT_FRAME_SUBNET_NODE;
                     f.sourceSubnet = 1;
                     f.sourceNode = 5;
                     f.destinationSubnet = 3;
                     f.destinationNode = 9;
                     f.domain[0] = 0x2A;
                     f.domainLength = 1;
                     f.apdu = kQueryStatus;
                     f.apduLength = 1;
                     return encodeFrame(f);
                 },
                 frameDecoder(true, [](const LtFrame& f) {
                     return Fields{{"dstSubnet", f.destinationSubnet}, {"dstBit", 1},
                                   {"dstNode", f.destinationNode}, {"domain", f.domain[0]},
                                   {"code", f.apdu[0]}};
                 })});
    // 1E is 0001 1110: format 1, address format 3, domain code 2 for three bytes. The six
    // identifier bytes follow the destination subnet, then come the domain and 0B, which holds
    // auth 0, type 0 and transaction 11.
    g.push_back({"frame: request to a Neuron ID, 3-byte domain", "S", "00 1E 02 87 00 01 02 03 04 05 06 11 22 33 0B 51",
                 withFields(npdu, {be("dstSubnet", 4, 1), be("neuronId", 5, 6), be("domain", 11, 3),
                                   bitsOf("auth", 14, 7, 1), bitsOf("type", 14, 4, 3), bitsOf("tid", 14, 0, 4),
                                   be("code", 15, 1)}),
                 {{"priority", 0}, {"backlog", 0}, {"version", 0}, {"format", 1}, {"addressFormat", 3}, {"domainCode", 2},
                  {"srcSubnet", 2}, {"srcBit", 1}, {"srcNode", 7}, {"dstSubnet", 0}, {"neuronId", 0x010203040506},
                  {"domain", 0x112233}, {"auth", 0}, {"type", 0}, {"tid", 11}, {"code", 0x51}},
                 [encodeFrame] {
                     LtFrame f;
                     f.pduFormat = LT_PDU_SPDU;
                     f.addressFormat = LT_FRAME_UNIQUE_ID;
                     f.sourceSubnet = 2;
                     f.sourceNode = 7;
                     // Gives 01 to 06, so a reversed or shifted identifier would show in the
                     // bytes.
                     for (int i = 0; i < 6; ++i) f.uniqueId[i] = static_cast<byte>(i + 1);
                     f.domain[0] = 0x11;
                     f.domain[1] = 0x22;
                     f.domain[2] = 0x33;
                     f.domainLength = 3;
                     f.pduType = LT_SPDU_REQUEST;
                     f.tid = 11;
                     f.apdu = kQueryStatus;
                     f.apduLength = 1;
                     return encodeFrame(f);
                 },
                 frameDecoder(true, [](const LtFrame& f) {
                     // Folds the six bytes into one number so that the identifier can be compared
                     // with the single big-endian field in the layout.
                     long id = 0;
                     for (byte v : f.uniqueId) id = (id << 8) | v;
                     return Fields{{"dstSubnet", f.destinationSubnet}, {"neuronId", id},
                                   {"domain", (f.domain[0] << 16) | (f.domain[1] << 8) | f.domain[2]},
                                   {"auth", f.authenticated}, {"type", f.pduType}, {"tid", f.tid},
                                   {"code", f.apdu[0]}};
                 })});
    // The source byte 03 has its top bit clear, which marks a group response; the other frames
    // have it set. Group 9 and member 2 then follow the destination. 26 is type 2 with transaction
    // 6, and as the domain code is 0, no domain bytes stand between.
    g.push_back({"frame: group acknowledgement (2b)", "S", "00 08 04 03 01 85 09 02 26",
                 withFields(npdu, {be("dstSubnet", 4, 1), bitsOf("dstNode", 5, 0, 7), be("group", 6, 1),
                                   be("member", 7, 1), bitsOf("type", 8, 4, 3), bitsOf("tid", 8, 0, 4)}),
                 {{"priority", 0}, {"backlog", 0}, {"version", 0}, {"format", 0}, {"addressFormat", 2}, {"domainCode", 0},
                  {"srcSubnet", 4}, {"srcBit", 0}, {"srcNode", 3}, {"dstSubnet", 1}, {"dstNode", 5}, {"group", 9},
                  {"member", 2}, {"type", 2}, {"tid", 6}},
                 [encodeFrame] {
                     // No APDU is assigned, so the frame ends after the type and transaction byte.
                     // The decoder is called with false to insist on that.
                     LtFrame f;
                     f.pduFormat = LT_PDU_TPDU;
                     f.addressFormat = LT_FRAME_SUBNET_NODE;
                     f.groupResponse = true;
                     f.sourceSubnet = 4;
                     f.sourceNode = 3;
                     f.destinationSubnet = 1;
                     f.destinationNode = 5;
                     f.group = 9;
                     f.member = 2;
                     f.pduType = LT_TPDU_ACK;
                     f.tid = 6;
                     return encodeFrame(f);
                 },
                 frameDecoder(false, [](const LtFrame& f) {
                     return Fields{{"dstSubnet", f.destinationSubnet}, {"dstNode", f.destinationNode},
                                   {"group", f.group}, {"member", f.member}, {"type", f.pduType},
                                   {"tid", f.tid}};
                 })});

    // ---- IP-852 packets -----------------------------------------------------------
    g.push_back({"channel membership, 2 entries", "P channel-model, ip852-packets",
                 "003C 01 04 00 00 0000 00000007 00000009 0000000B "
                 "E0000001 E0000002 00000000 0002 0000 "
                 "7F000003 065C 0000 E0000003 7F000004 065D 0000 00000001",
                 withFields(kHeader, {be("dateTime", 20, 4), be("sendList", 24, 4), be("mbz", 28, 4), be("count", 32, 2),
                                      be("mbz2", 34, 2), be("addr0", 36, 4), be("port0", 40, 2), be("date0", 44, 4),
                                      be("addr1", 48, 4), be("port1", 52, 2), be("date1", 56, 4)}),
                 {{"packetSize", 60}, {"version", 1}, {"type", 4}, {"extended", 0}, {"flags", 0}, {"vendor", 0},
                  {"session", 7}, {"sequence", 9}, {"stamp", 11}, {"dateTime", 0xE0000001}, {"sendList", 0xE0000002},
                  {"mbz", 0}, {"count", 2}, {"mbz2", 0}, {"addr0", 0x7F000003}, {"port0", 1628}, {"date0", 0xE0000003},
                  {"addr1", 0x7F000004}, {"port1", 1629}, {"date1", 1}},
                 [] {
                     LtIpChanMembers p;
                     setHeader(p, 7, 9, 11);
                     p.setDateTime(0xE0000001);
                     p.setSendListDateTime(0xE0000002);
                     // Each member takes 12 bytes: address, port, two zero bytes and date. The
                     // packet size is therefore 20 for the header, 16 for the fixed part and 2 *
                     // 12 for the members, which is 60 or 003C.
                     p.setMembers({{0x7F000003, 1628, 0xE0000003}, {0x7F000004, 1629, 1}});
                     return buildPacket(p);
                 },
                 [](const Bytes& b, Fields& out) {
                     LtIpChanMembers p;
                     // The count is checked before m[0] and m[1] are read, and this also justifies
                     // the constant count of 2 in the map below.
                     if (!p.parse(b.data(), static_cast<int>(b.size())) || p.getMembers().size() != 2) return false;
                     const auto& m = p.getMembers();
                     out = merge(headerFields(p),
                                 {{"dateTime", static_cast<long>(p.dateTime())},
                                  {"sendList", static_cast<long>(p.getSendListDateTime())},
                                  {"mbz", 0}, {"count", 2}, {"mbz2", 0},
                                  {"addr0", static_cast<long>(m[0].address)}, {"port0", m[0].port},
                                  {"date0", static_cast<long>(m[0].dateTime)}, {"addr1", static_cast<long>(m[1].address)},
                                  {"port1", m[1].port}, {"date1", static_cast<long>(m[1].dateTime)}});
                     return true;
                 }});
    // The extended header puts local address, NAT address, port and two zero bytes between the
    // common header and the body. That is 12 bytes, counted in the header as 3 words of four. The
    // date therefore stands at offset 32 here and not at 20 as in the other packets.
    g.push_back({"request channel routing, extended header", "P ip852-packets",
                 "0030 01 68 03 00 0000 00000000 00000000 00000000 0A000001 0A000002 065C 0000 "
                 "E0000001 04 0102 03 00000010 7F000005",
                 withFields(kHeader, {be("local", 20, 4), be("nat", 24, 4), be("port", 28, 2), be("dateTime", 32, 4),
                                      be("reason", 36, 1), be("requestId", 37, 2), be("segment", 39, 1),
                                      be("since", 40, 4), be("address", 44, 4)}),
                 {{"packetSize", 48}, {"version", 1}, {"type", 104}, {"extended", 3}, {"flags", 0}, {"vendor", 0},
                  {"session", 0}, {"sequence", 0}, {"stamp", 0}, {"local", 0x0A000001}, {"nat", 0x0A000002},
                  {"port", 1628}, {"dateTime", 0xE0000001}, {"reason", 4}, {"requestId", 0x102}, {"segment", 3},
                  {"since", 16}, {"address", 0x7F000005}},
                 [] {
                     LtIpRequest p(LT_IP_REQ_CHAN_ROUTING);
                     // Without the extended header the golden size of 48 could not be reached: 20
                     // for the header, 12 for this part and 16 for the body.
                     p.setExtendedHeader(true);
                     p.setLocalAddress(0x0A000001);
                     p.setNatAddress(0x0A000002);
                     p.setPort(1628);
                     p.setDateTime(0xE0000001);
                     p.setReason(4);
                     p.setRequestId(0x102);
                     p.setSegment(3);
                     p.setSince(16);
                     p.setIpAddress(0x7F000005);
                     return buildPacket(p);
                 },
                 [](const Bytes& b, Fields& out) {
                     // Built without a request type, so the expected type 104 must come from the
                     // parsed bytes.
                     LtIpRequest p;
                     if (!p.parse(b.data(), static_cast<int>(b.size()))) return false;
                     out = merge(headerFields(p),
                                 {{"local", static_cast<long>(p.getLocalAddress())},
                                  {"nat", static_cast<long>(p.getNatAddress())}, {"port", p.getPort()},
                                  {"dateTime", static_cast<long>(p.dateTime())}, {"reason", p.getReason()},
                                  {"requestId", p.getRequestId()}, {"segment", p.getSegment()},
                                  {"since", static_cast<long>(p.getSince())},
                                  {"address", static_cast<long>(p.getIpAddress())}});
                     return true;
                 }});
    // The packet ends in variable parts: six identifier bytes at offset 68, then a length byte and
    // the name. The size is 75 + 3 = 78, or 004E. Bytes that no layout field covers, such as those
    // at 24 to 26 and 52 to 59, are checked by the byte comparison alone.
    g.push_back({"device registration", "P cs-protocol, ip852-packets fields, D values",
                 "004E 01 03 00 00 0000 00000000 00000000 00000000 "
                 "E0000001 00 00 00 02 00 00 05DC 0006 065C 7F000002 E0000002 E0000003 7F00000A 00000000 00000000 "
                 "065D 0000 0000 0000 010203040506 03 6E 69 00",
                 withFields(kHeader, {be("dateTime", 20, 4), be("nodeType", 27, 1), be("mcCount", 28, 1),
                                      be("timeout", 30, 2), be("idCount", 32, 2), be("port", 34, 2), be("address", 36, 4),
                                      be("members", 40, 4), be("sendList", 44, 4), be("cs", 48, 4), be("csPort", 60, 2),
                                      be("uniqueId", 68, 6), be("nameLength", 74, 1), be("name", 75, 3)}),
                 {{"packetSize", 78}, {"version", 1}, {"type", 3}, {"extended", 0}, {"flags", 0}, {"vendor", 0},
                  {"session", 0}, {"sequence", 0}, {"stamp", 0}, {"dateTime", 0xE0000001}, {"nodeType", 2},
                  {"mcCount", 0}, {"timeout", 1500}, {"idCount", 6}, {"port", 1628}, {"address", 0x7F000002},
                  {"members", 0xE0000002}, {"sendList", 0xE0000003}, {"cs", 0x7F00000A}, {"csPort", 1629},
                  {"uniqueId", 0x010203040506}, {"nameLength", 3}, {"name", 0x6E6900}},
                 [] {
                     LtIpDevRegister p;
                     p.setDateTime(0xE0000001);
                     p.setNodeType(2);
                     p.setChannelTimeout(1500);
                     p.setIpPort(1628);
                     p.setIpAddress(0x7F000002);
                     p.setChanMembershipDateTime(0xE0000002);
                     p.setSendListDateTime(0xE0000003);
                     p.setConfigServer(0x7F00000A, 1629);
                     const byte id[] = {1, 2, 3, 4, 5, 6};
                     p.setUniqueId(LtUniqueId(id));
                     // The explicit length of 3 keeps the terminating zero as part of the name.
                     // Built from the literal alone, the string would stop at two characters, and
                     // both the length byte and the packet size would be one too small.
                     p.setName(std::string("ni\0", 3));
                     return buildPacket(p);
                 },
                 [](const Bytes& b, Fields& out) {
                     LtIpDevRegister p;
                     LtUniqueId id;
                     // A packet that parses but yields no unique identifier also counts as a
                     // failure, and id is read only after that check.
                     if (!p.parse(b.data(), static_cast<int>(b.size())) || !p.getUniqueId(id)) return false;
                     long nid = 0;
                     for (int i = 0; i < 6; ++i) nid = (nid << 8) | id.getData()[i];
                     long name = 0;
                     // Where char is signed, a character above 0x7F would be extended with ones
                     // and overwrite the bytes already collected; the cast to byte prevents that.
                     for (char c : p.getName()) name = (name << 8) | static_cast<byte>(c);
                     // The multicast data is a flat run of bytes, and dividing by 8 turns its size
                     // into a count of entries. The identifier count on the wire is in bytes, so
                     // one identifier gives 6.
                     out = merge(headerFields(p),
                                 {{"dateTime", static_cast<long>(p.dateTime())}, {"nodeType", p.getNodeType()},
                                  {"mcCount", static_cast<long>(p.getMulticast().size() / 8)},
                                  {"timeout", p.getChannelTimeout()},
                                  {"idCount", static_cast<long>(p.getUniqueIdBytes().size())}, {"port", p.getIpPort()},
                                  {"address", static_cast<long>(p.getIpAddress())},
                                  {"members", static_cast<long>(p.getChanMembershipDateTime())},
                                  {"sendList", static_cast<long>(p.getSendListDateTime())},
                                  {"cs", static_cast<long>(p.getConfigServerAddress())},
                                  {"csPort", p.getConfigServerPort()}, {"uniqueId", nid},
                                  {"nameLength", static_cast<long>(p.getName().size())}, {"name", name}});
                     return true;
                 }});
    // The flags byte 20 is the effect of setSecure(true). The size is 20 for the header plus 8 for
    // date, code, request identifier and segment, which is 28 or 001C.
    g.push_back({"response", "P ip852-packets", "001C 01 07 00 20 0000 00000000 00000000 00000000 E0000001 04 0102 00",
                 withFields(kHeader, {be("dateTime", 20, 4), be("code", 24, 1), be("requestId", 25, 2), be("segment", 27, 1)}),
                 {{"packetSize", 28}, {"version", 1}, {"type", 7}, {"extended", 0}, {"flags", 0x20}, {"vendor", 0},
                  {"session", 0}, {"sequence", 0}, {"stamp", 0}, {"dateTime", 0xE0000001}, {"code", 4},
                  {"requestId", 0x102}, {"segment", 0}},
                 [] {
                     // The segment is not set; the final 00 relies on its initial value.
                     LtIpResponse p;
                     p.setSecure(true);
                     p.setDateTime(0xE0000001);
                     p.setResponseCode(4);
                     p.setRequestId(0x102);
                     return buildPacket(p);
                 },
                 [](const Bytes& b, Fields& out) {
                     LtIpResponse p;
                     if (!p.parse(b.data(), static_cast<int>(b.size()))) return false;
                     out = merge(headerFields(p), {{"dateTime", static_cast<long>(p.dateTime())},
                                                   {"code", p.getResponseCode()}, {"requestId", p.getRequestId()},
                                                   {"segment", p.getSegment()}});
                     return true;
                 }});
    // The fixed part ends at offset 48 and the lists follow without gaps. Their length fields
    // count bytes and not entries: 6 for one Neuron ID, 4 for one subnet/node entry and 0 for the
    // empty domain list. The size is 48 + 6 + 4 = 58, or 003A.
    g.push_back({"channel routing", "P ip852-packets fixed, D lists",
                 "003A 01 08 00 00 0000 00000000 00000000 00000000 E0000001 0000 065C 00000000 7F000003 00 01 00 01 "
                 "0006 0000 0004 0000 0A0B0C0D0E0F 00010500",
                 withFields(kHeader, {be("dateTime", 20, 4), be("ucPort", 26, 2), be("ucAddress", 32, 4),
                                      be("routerType", 37, 1), be("nodeType", 39, 1), be("a", 40, 2), be("b", 44, 2),
                                      be("c", 46, 2), be("nid", 48, 6), be("sn", 54, 4)}),
                 {{"packetSize", 58}, {"version", 1}, {"type", 8}, {"extended", 0}, {"flags", 0}, {"vendor", 0},
                  {"session", 0}, {"sequence", 0}, {"stamp", 0}, {"dateTime", 0xE0000001}, {"ucPort", 1628},
                  {"ucAddress", 0x7F000003}, {"routerType", 1}, {"nodeType", 1}, {"a", 6}, {"b", 4}, {"c", 0},
                  {"nid", 0x0A0B0C0D0E0F}, {"sn", 0x00010500}},
                 [] {
                     LtIpChanRouting p;
                     p.setDateTime(0xE0000001);
                     p.setUnicastPort(1628);
                     p.setUnicastAddress(0x7F000003);
                     p.setRouterType(1);
                     p.setNodeType(1);
                     // The lists are passed in the order in which they appear on the wire: Neuron
                     // IDs, subnet/node entries, domains.
                     p.setLists(hex("0A0B0C0D0E0F"), hex("00010500"), {});
                     return buildPacket(p);
                 },
                 [](const Bytes& b, Fields& out) {
                     LtIpChanRouting p;
                     // Fixing both sizes here lets the map below give the first two lengths as
                     // constants, and ensures that the folded numbers cover exactly one entry
                     // each.
                     if (!p.parse(b.data(), static_cast<int>(b.size())) || p.getNeuronIds().size() != 6 ||
                         p.getSubnetNodes().size() != 4)
                         return false;
                     long nid = 0, sn = 0;
                     for (byte v : p.getNeuronIds()) nid = (nid << 8) | v;
                     for (byte v : p.getSubnetNodes()) sn = (sn << 8) | v;
                     out = merge(headerFields(p),
                                 {{"dateTime", static_cast<long>(p.dateTime())}, {"ucPort", p.getUnicastPort()},
                                  {"ucAddress", static_cast<long>(p.getUnicastAddress())},
                                  {"routerType", p.getRouterType()}, {"nodeType", p.getNodeType()},
                                  {"a", 6}, {"b", 4}, {"c", static_cast<long>(p.getDomains().size())}, {"nid", nid},
                                  {"sn", sn}});
                     return true;
                 }});
    // The body is four times in a row, 16 bytes after the 20-byte header, giving 36 or 0024. The
    // four values differ, so any two that changed places would be noticed.
    g.push_back({"time sync response", "P ip852-packets", "0024 01 F2 00 00 0000 00000000 00000000 00000000 "
                                                   "E0000001 E0000002 00000100 00000200",
                 withFields(kHeader, {be("dateTime", 20, 4), be("responseDate", 24, 4), be("requestStamp", 28, 4),
                                      be("responseStamp", 32, 4)}),
                 {{"packetSize", 36}, {"version", 1}, {"type", 242}, {"extended", 0}, {"flags", 0}, {"vendor", 0},
                  {"session", 0}, {"sequence", 0}, {"stamp", 0}, {"dateTime", 0xE0000001}, {"responseDate", 0xE0000002},
                  {"requestStamp", 0x100}, {"responseStamp", 0x200}},
                 [] {
                     // The type is chosen in the constructor when encoding. The decoder below
                     // starts from a default object and has to obtain 242 from the bytes.
                     LtIpTimeSynch p(LT_IP_TIME_SYNCH_RESP);
                     p.setDateTime(0xE0000001);
                     p.setResponseDateTime(0xE0000002);
                     p.setRequestTimeStamp(0x100);
                     p.setResponseTimeStamp(0x200);
                     return buildPacket(p);
                 },
                 [](const Bytes& b, Fields& out) {
                     LtIpTimeSynch p;
                     if (!p.parse(b.data(), static_cast<int>(b.size()))) return false;
                     out = merge(headerFields(p), {{"dateTime", static_cast<long>(p.dateTime())},
                                                   {"responseDate", static_cast<long>(p.getResponseDateTime())},
                                                   {"requestStamp", static_cast<long>(p.getRequestTimeStamp())},
                                                   {"responseStamp", static_cast<long>(p.getResponseTimeStamp())}});
                     return true;
                 }});
    // The product name has a fixed slot of 16 bytes, and its 12 characters are filled up with
    // zeros. The layout reads only the first eight of them, because a field value has to fit into
    // a long; the byte comparison covers the rest.
    g.push_back({"vendor version", "P ip852-packets layout, D values",
                 "0030 01 F6 00 00 0001 00000000 00000000 00000000 E0000001 "
                 "4C6F6E54616C6B537461636B00000000 0001 0002 0003 0002",
                 withFields(kHeader, {be("dateTime", 20, 4), be("product", 24, 8), be("major", 40, 2), be("minor", 42, 2),
                                      be("build", 44, 2), be("supported", 46, 2)}),
                 {{"packetSize", 48}, {"version", 1}, {"type", 246}, {"extended", 0}, {"flags", 0}, {"vendor", 1},
                  {"session", 0}, {"sequence", 0}, {"stamp", 0}, {"dateTime", 0xE0000001}, {"product", 0x4C6F6E54616C6B53},
                  {"major", 1}, {"minor", 2}, {"build", 3}, {"supported", 2}},
                 [] {
                     // No vendor code is set here, yet the golden header carries 1, so the class
                     // has to supply it by itself.
                     LtIpVndVersion p;
                     p.setDateTime(0xE0000001);
                     p.setProduct("LonTalkStack");
                     p.setVersion(1, 2, 3);
                     p.setVersionSupported(2);
                     return buildPacket(p);
                 },
                 [](const Bytes& b, Fields& out) {
                     LtIpVndVersion p;
                     // Comparing the whole string covers the last four characters and shows that
                     // the zero padding is removed on reading. It also allows the map below to
                     // give the product number as a constant.
                     if (!p.parse(b.data(), static_cast<int>(b.size())) || p.getProduct() != "LonTalkStack") return false;
                     out = merge(headerFields(p), {{"dateTime", static_cast<long>(p.dateTime())},
                                                   {"product", 0x4C6F6E54616C6B53}, {"major", p.getMajor()},
                                                   {"minor", p.getMinor()}, {"build", p.getBuild()},
                                                   {"supported", p.getVersionSupported()}});
                     return true;
                 }});
    return g;
}

// Each vector runs in a fixed order: encode and compare, read with the reference table, then read
// with the library. The first two checks only record a failure, so a broken encoder does not keep
// the decoder from being tested.
TEST(ByteFormsTest, everyGoldenVectorEncodesReadsBackAndMatchesTheReferenceTable)
{
    for (const Golden& golden : goldens()) {
        // Adds the name and mark to failures raised within this pass, including those reported
        // inside referenceDecode, which does not know the vector it is working on.
        SCOPED_TRACE(std::string(golden.name) + " [" + golden.mark + "]");
        const Bytes bytes = hex(golden.bytes);
        // Compared as hex text so that a failure prints both sides in the notation of the table.
        EXPECT_EQ(toHex(golden.encode()), toHex(bytes));
        // Compares whole maps, so a name that is in only one of layout and expected fails here
        // even if every shared value agrees.
        EXPECT_EQ(referenceDecode(bytes, golden.layout), golden.expected);
        Fields decoded;
        // A rejected vector ends the test at once, and the vectors after it are not run. Its map
        // might be empty or half filled, so comparing fields would say little.
        ASSERT_TRUE(golden.decode(bytes, decoded));
        for (const auto& field : golden.expected) {
            auto it = decoded.find(field.first);
            // Only names present on both sides are compared. Decoders may return extra entries,
            // such as the address type, and may leave out expected ones without causing a failure
            // here.
            if (it != decoded.end()) {
                EXPECT_EQ(it->second, field.second) << field.first;
            }
        }
    }
}

} // namespace
