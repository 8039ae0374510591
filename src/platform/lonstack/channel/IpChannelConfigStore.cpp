/*
 * Builds a channel's configuration from two sources and writes it back to a file of tagged
 * records. load applies the network description first, which sets flags for the parts it fixes,
 * then decode runs each file record through readRecord, whose readers consult those flags before
 * changing anything. encode is the counterpart of decode, so the layout of a record must be
 * changed in both together. The buffers that carry the key are overwritten after use.
 */
#include "platform/lonstack/channel/IpChannelConfigStore.h"

#include "platform/lonstack/channel/LtIpLogicalChannel.h"
#include "platform/lonstack/channel/LtNetworkDescription.h"
#include "platform/lonstack/engine/LtPersistFile.h"
#include "platform/lonstack/platform/LtPlatform.h"
#include "platform/lonstack/values/ByteCodec.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace lonstack {

namespace {

// [D] records of LTIP_routerConfig%d.dat.
enum ConfigTag : int {
    // These numbers are stored in the file, so a changed or reused value would make existing files
    // read wrongly.
    TAG_SERVER = 1,
    TAG_MEMBERS = 2,
    TAG_ROUTING = 3,
    TAG_AUTHENTICATION = 4,
    TAG_TIME_SERVERS = 5,
    TAG_MEMBERSHIP_DATE = 6,
    TAG_CHANNEL_TIMEOUT = 7,
    TAG_NAME = 8,
};

// Must run on the configuration before any record is read, since the flags set here make the
// file's server, members and key yield. An endpoint without a description leaves config untouched.
void fromDescription(const std::string& endpoint, IpChannelConfig& config)
{
    LtNetworkSettings::IpEndpoint described;
    if (!LtNetworkDescription::findIpEndpoint(endpoint, described)) return;
    for (const std::string& text : described.members) {
        LtIpMember m;
        if (LtIpLogicalChannel::parseEndpoint(text, m.address, m.port)) config.members.push_back(m);
    }
    // Follows the described list, not the parsed one: entries that fail to parse are left out, yet
    // the file's members are still ignored.
    config.staticMembers = !described.members.empty();
    if (!described.cs.empty() && LtIpLogicalChannel::parseEndpoint(described.cs, config.csAddress, config.csPort)) {
        config.hasServer = true;
        config.serverFromDescription = true;
    }
    if (described.hasAuthKey) {
        std::memcpy(config.key, described.authKey, IpChannelConfig::KEY_LENGTH);
        config.authenticate = true;
        config.keyFromDescription = true;
    }
    std::fill(described.authKey, described.authKey + IpChannelConfig::KEY_LENGTH, 0);
}

void readServer(ByteReader& in, IpChannelConfig& config)
{
    const uint32_t address = in.u32();
    const uint16_t port = in.u16();
    // A zero address or port means no server, so such a record leaves hasServer as it was.
    if (in.ok() && !config.serverFromDescription && address != 0 && port != 0) {
        config.hasServer = true;
        config.csAddress = address;
        config.csPort = port;
    }
}

void readMembers(ByteReader& in, IpChannelConfig& config)
{
    if (config.staticMembers) return;
    // Collected in a local list so that a short record changes nothing: a count of 3 with bytes
    // for only 2 members ends the loop with ok() false, and config keeps the members it had.
    std::vector<LtIpMember> members;
    const int count = in.u16();
    for (int i = 0; i < count && in.ok(); ++i) {
        LtIpMember m;
        m.address = in.u32();
        m.port = in.u16();
        m.dateTime = in.u32();
        if (in.ok()) members.push_back(m);
    }
    if (in.ok()) config.members = members;
}

// The flag and key are taken together or not at all, so a short record cannot switch
// authentication on with a partial key.
void readAuthentication(ByteReader& in, IpChannelConfig& config)
{
    const bool on = in.u8() != 0;
    byte key[IpChannelConfig::KEY_LENGTH];
    in.bytes(key, IpChannelConfig::KEY_LENGTH);
    if (in.ok() && !config.keyFromDescription) {
        config.authenticate = on;
        std::memcpy(config.key, key, IpChannelConfig::KEY_LENGTH);
    }
    std::memset(key, 0, sizeof(key));
}

void readRecord(const LtPersistFile::Record& r, IpChannelConfig& config)
{
    ByteReader in(r.bytes.data(), static_cast<int>(r.bytes.size()));
    switch (r.tag) {
    case TAG_SERVER: readServer(in, config); break;
    case TAG_MEMBERS: readMembers(in, config); break;
    case TAG_ROUTING: {
        const uint32_t address = in.u32();
        // What follows the 4 address bytes is the packet, with no length of its own: a record of
        // 24 bytes gives a copy of 20. A second record for the same address replaces the first.
        if (in.ok()) config.routingCopies[address].assign(in.current(), in.current() + in.remaining());
        break;
    }
    case TAG_AUTHENTICATION: readAuthentication(in, config); break;
    case TAG_TIME_SERVERS:
        for (int i = 0; i < 2; ++i) {
            config.ntp[i] = in.u32();
            config.ntpPort[i] = in.u16();
        }
        break;
    case TAG_MEMBERSHIP_DATE: config.membershipDateTime = in.u32(); break;
    case TAG_CHANNEL_TIMEOUT: config.channelTimeoutMs = in.u16(); break;
    case TAG_NAME: config.name.assign(r.bytes.begin(), r.bytes.end()); break;
    // Unknown tags are skipped, so a file with additional records still loads.
    default: break;
    }
}

} // namespace

IpChannelConfig::~IpChannelConfig()
{
    // Writes through a volatile pointer must be carried out, whereas the compiler could drop plain
    // ones to an object about to die.
    volatile byte* k = key;
    for (int i = 0; i < KEY_LENGTH; ++i) k[i] = 0;
}

void IpChannelConfigStore::load(const std::string& endpoint, int index, IpChannelConfig& config, std::string& report)
{
    report.clear();
    fromDescription(endpoint, config);
    // No persistence folder, or no file yet, is a normal start: the report stays empty and the
    // description's part stands.
    if (LtPlatform::getPersistPath().empty()) return;
    const std::string path = LtPlatform::getPersistFile(LtPlatform::ROUTER_CONFIG_FILE, index);
    if (!LtIpFileExists(path.c_str())) return;
    std::vector<byte> bytes;
    if (!LtPlatform::readFile(path, bytes) || !decode(bytes.data(), static_cast<int>(bytes.size()), config))
        report = "Urgent: IP-852 configuration " + path + " is damaged or of another version: defaults used";
    std::fill(bytes.begin(), bytes.end(), 0);
}

bool IpChannelConfigStore::decode(const byte* data, int length, IpChannelConfig& config)
{
    std::vector<LtPersistFile::Record> records;
    // The whole file is parsed before any record is applied, so a failure here leaves config
    // unchanged. A single record that is too short does not make decode fail.
    if (!LtPersistFile::parse(data, length, records)) return false;
    for (const LtPersistFile::Record& r : records) readRecord(r, config);
    return true;
}

std::vector<byte> IpChannelConfigStore::encode(const IpChannelConfig& c)
{
    LtPersistFile file;
    // The size must match exactly what fill writes, since the buffer is allocated before the
    // writer runs.
    auto record = [&file](int tag, int size, const std::function<void(ByteWriter&)>& fill) {
        std::vector<byte> bytes(static_cast<size_t>(size));
        ByteWriter w(bytes.data(), size);
        fill(w);
        file.add(tag, bytes);
    };
    if (c.hasServer)
        record(TAG_SERVER, 6, [&c](ByteWriter& w) {
            w.u32(c.csAddress);
            w.u16(c.csPort);
        });
    // Each member takes 10 bytes (4 address, 2 port, 4 date) after a 2-byte count, so 3 members
    // make 32. Members fixed by the description are not stored.
    if (!c.staticMembers)
        record(TAG_MEMBERS, 2 + 10 * static_cast<int>(c.members.size()), [&c](ByteWriter& w) {
            w.u16(static_cast<unsigned>(c.members.size()));
            for (const LtIpMember& m : c.members) {
                w.u32(m.address);
                w.u16(m.port);
                w.u32(m.dateTime);
            }
        });
    // One record per member, all with the same tag; the leading address tells them apart when they
    // are read.
    for (const auto& copy : c.routingCopies) {
        std::vector<byte> bytes(4);
        ByteWriter w(bytes.data(), 4);
        w.u32(copy.first);
        bytes.insert(bytes.end(), copy.second.begin(), copy.second.end());
        file.add(TAG_ROUTING, bytes);
    }
    // Written even with authentication off, so the key outlasts a restart.
    record(TAG_AUTHENTICATION, 1 + IpChannelConfig::KEY_LENGTH, [&c](ByteWriter& w) {
        w.u8(c.authenticate ? 1 : 0);
        for (byte b : c.key) w.u8(b);
    });
    record(TAG_TIME_SERVERS, 12, [&c](ByteWriter& w) {
        for (int i = 0; i < 2; ++i) {
            w.u32(c.ntp[i]);
            w.u16(c.ntpPort[i]);
        }
    });
    record(TAG_MEMBERSHIP_DATE, 4, [&c](ByteWriter& w) { w.u32(c.membershipDateTime); });
    record(TAG_CHANNEL_TIMEOUT, 2, [&c](ByteWriter& w) { w.u16(static_cast<unsigned>(c.channelTimeoutMs)); });
    file.add(TAG_NAME, std::vector<byte>(c.name.begin(), c.name.end()));
    return file.build();
}

void IpChannelConfigStore::save(int index, const IpChannelConfig& config)
{
    if (LtPlatform::getPersistPath().empty() || !LtPlatform::ensurePersistPath()) return;
    std::vector<byte> bytes = encode(config);
    LtPlatform::writeFileAtomic(LtPlatform::getPersistFile(LtPlatform::ROUTER_CONFIG_FILE, index), bytes);
    std::fill(bytes.begin(), bytes.end(), 0);
}

} // namespace lonstack
