/*
 * Reads JSON texts into a service document and compares the exact text it writes back, its getters
 * and its equality. `read` fills an object from a text and returns `ok` with a `report`; `meta`
 * and `baseMeta` build the expected texts, so member order counts. The tests share one constant
 * text but no objects, and each builds its own documents. Where a document is read twice, the
 * second read shows which members are kept and which are cleared.
 */
#include "kest/schema/Service.h"

#include "kest/base/LogText.h"
#include "kest/json/Value.h"

#include "kest/LogCapture.h"
#include "kest/schema/SchemaTestText.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using kest::json::Value;
using kest::schema::Object;
using kest::schema::Service;
using namespace kest::testing;

namespace {

// The members stand in the order in which they are written, so one text serves as input and as
// expected output. The id is 4, not the default -1, so that a kept id can be told from a reset
// one.
const std::string fullService =
    R"({"meta":{"id":4,"type":"/~/type/service/mqtt","tag":{},"status":{},"link":{},"lastUpdate":"t",)"
    R"("serviceType":"mqtt","host":"broker.local","path":"/bus","aggregationTime":100,"retryCount":3,)"
    R"("retryTime":5000,"timeout":30,"protocol":{"tcp":{"port":1883,"status":{"up":true}},"tls":{"port":8883,"status":{}}},)"
    R"("credentials":{"user":"plant","password":"s3cr3t"}}})";

} // namespace

TEST(ServiceTest, RoundTripsInMemberOrder)
{
    // Presence decides what is written, not the value: a timeout of 0 appears, an absent one does
    // not. The protocol map is the exception, as it is written as `{}` even when the input lacks
    // it.
    struct Case {
        std::string text;
        std::string written;
    } cases[] = {
        {fullService, fullService},
        {"{}", meta(baseMeta + R"(,"protocol":{})")},
        {meta(R"("serviceType":"db","timeout":30)"), meta(baseMeta + R"(,"serviceType":"db","timeout":30,"protocol":{})")},
        // empty credentials are present
        {meta(R"("credentials":{})"), meta(baseMeta + R"(,"protocol":{},"credentials":{})")},
        {meta(R"("timeout":0,"credentials":{"password":"p"})"),
         meta(baseMeta + R"(,"timeout":0,"protocol":{},"credentials":{"password":"p"})")},
    };
    for (const Case& c : cases) {
        Service doc;
        EXPECT_TRUE(read(doc, c.text).ok) << c.text;
        EXPECT_EQ(doc.stringify(), c.written);
    }

    // The written text alone would not show a getter bound to the wrong member, so the values are
    // also read one by one.
    Service doc;
    ASSERT_TRUE(read(doc, fullService).ok);
    const Service::Meta* m = doc.getMeta();
    EXPECT_EQ(*m->getServiceType(), "mqtt");
    EXPECT_EQ(*m->getHost(), "broker.local");
    EXPECT_EQ(*m->getPath(), "/bus");
    EXPECT_EQ(m->getAggregationTime(), 100u);
    EXPECT_EQ(m->getRetryCount(), 3u);
    EXPECT_EQ(m->getRetryTime(), 5000u);
    EXPECT_EQ(m->getTimeout(), 30u);
    EXPECT_EQ(m->getProtocol().size(), 2u);
    // Asserted, because the next lines dereference the credentials pointer.
    ASSERT_TRUE(m->hasCredentials());
    EXPECT_EQ(*m->getCredentials()->getUser(), "plant");
    EXPECT_EQ(*m->getCredentials()->getPassword(), "s3cr3t");
}

TEST(ServiceTest, StrictMembersFailWithoutFaultText)
{
    // One wrong member per case. 5.0 is refused for an integer member although its value is whole,
    // and a text port inside one protocol entry fails the whole document.
    const char* cases[] = {
        R"("timeout":5.0)",          R"("aggregationTime":"1")",  R"("retryCount":true)",
        R"("retryTime":[])",         R"("serviceType":1)",        R"("host":{})",
        R"("path":false)",           R"("protocol":[])",          R"("protocol":{"tcp":{"port":"80"}})",
        R"("credentials":"x")",      R"("credentials":{"user":1})", R"("credentials":{"password":true})",
    };
    for (const char* members : cases) {
        Service doc;
        const ReadResult r = read(doc, meta(members));
        EXPECT_FALSE(r.ok) << members;
        // The report has an empty path and a fixed text, so a caller learns of the failure from
        // the result of the read, not from the report.
        EXPECT_EQ(r.report, " : (no explicit fault message)") << members;
    }
}

TEST(ServiceTest, TimesTakeTheLowBitsWithWarnings)
{
    // A valid 5 goes in first, so the later value must come from the second read and not from an
    // untouched member.
    Service doc;
    ASSERT_TRUE(read(doc, meta(R"("timeout":5)")).ok);
    EXPECT_EQ(doc.getMeta()->getTimeout(), 5u);

    // The capture starts after the valid read, so the lines found below come from the negative
    // number.
    LogCapture log(kest::base::Logger::_logLevel);
    const bool ok = read(doc, meta(R"("timeout":-1)")).ok;
    const std::string out = log.text();
    ASSERT_TRUE(ok);
    EXPECT_TRUE(doc.getMeta()->hasTimeout());
    // -1 modulo 2^32 is 4294967295. The read succeeds and the member counts as present.
    EXPECT_EQ(doc.getMeta()->getTimeout(), 4294967295u);
    EXPECT_NE(out.find("[json] numeric negative overflow: -1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[json] accessing negative value as unsigned: -1\n"), std::string::npos) << out;
    // The wrapped number is what gets written, so -1 does not survive a round trip.
    EXPECT_EQ(doc.stringify(), meta(baseMeta + R"(,"timeout":4294967295,"protocol":{})"));
}

TEST(ServiceTest, AbsentOrNullMembersAreCleared)
{
    Service doc;
    ASSERT_TRUE(read(doc, fullService).ok);
    // Three members are null and the others are missing; both ways clear what the first read had
    // set.
    ASSERT_TRUE(read(doc, meta(R"("credentials":null,"protocol":null,"host":null)")).ok);
    const Service::Meta* m = doc.getMeta();
    EXPECT_FALSE(m->hasServiceType());
    EXPECT_FALSE(m->hasHost());
    EXPECT_FALSE(m->hasTimeout());
    // The protocol map has no absent state to check here: cleared means empty.
    EXPECT_TRUE(m->getProtocol().empty());
    EXPECT_FALSE(m->hasCredentials());
    // the base meta keeps what it keeps
    EXPECT_EQ(m->getId(), 4);
}

TEST(ServiceTest, EqualityIgnoresProtocolsAndCredentials)
{
    Service a;
    ASSERT_TRUE(read(a, fullService).ok);
    Service b;
    ASSERT_TRUE(read(b, fullService).ok);
    // Asserted, since the checks below mean something only if both documents start out equal.
    ASSERT_TRUE(b.getMeta()->equals(*a.getMeta()));

    // Only `b` loses its protocols and credentials, so a comparison that looked at them would now
    // fail.
    b.getMeta()->getProtocol().clear();
    b.getMeta()->clearCredentials();
    EXPECT_TRUE(b.getMeta()->equals(*a.getMeta()));
    EXPECT_TRUE(b.equals(a));

    // times compare value and presence
    Service c(a);
    c.getMeta()->setTimeout(31);
    EXPECT_FALSE(c.equals(a));
    Service d;
    Service e;
    // A retry count of 0 against an absent one: equal as plain numbers, but not as members.
    d.getMeta()->setRetryCount(0);
    EXPECT_FALSE(d.equals(e));

    Service f(a);
    f.getMeta()->setLabel("x"); // a base member
    EXPECT_FALSE(f.equals(a));

    // Both are defaults, so it is the differing class that makes them unequal.
    EXPECT_FALSE(Service().equals(Object()));
}

TEST(ServiceTest, CopyAssignAndClear)
{
    Service a;
    ASSERT_TRUE(read(a, fullService).ok);

    std::unique_ptr<Service> clone(a.clone());
    // The clone's meta must be the service's own class; a plain base meta would lose the service
    // members.
    ASSERT_NE(dynamic_cast<Service::Meta*>(clone->getMeta()), nullptr);
    EXPECT_EQ(clone->stringify(), fullService);

    // every service member follows the other, absent ones become absent
    Service b;
    ASSERT_TRUE(read(b, meta(R"("serviceType":"x","timeout":1)")).ok);
    // `b` has no host, path or credentials, so equal texts show that `a` dropped its own.
    a.assign(b);
    EXPECT_EQ(a.stringify(), b.stringify());
    // The clone still holds the full text after `a` was overwritten, so it shares nothing with its
    // source.
    b.assign(*clone);
    EXPECT_EQ(b.stringify(), fullService);

    // a plain meta passes on the common members only
    Object::Meta plain;
    plain.setId(77);
    b.getMeta()->assign(plain);
    EXPECT_EQ(b.getMeta()->getId(), 77);
    EXPECT_EQ(*b.getMeta()->getServiceType(), "mqtt");

    // Clearing also resets the base members: the id goes from 77 back to -1.
    b.getMeta()->clear();
    EXPECT_EQ(b.stringify(), meta(baseMeta + R"(,"protocol":{})"));
}

TEST(ServiceTest, CredentialsAssignKeepsWhatTheOtherLacks)
{
    Service::Meta::Credentials full;
    full.setUser("old");
    full.setPassword("pw");
    Service::Meta::Credentials userOnly;
    userOnly.setUser("new");

    // Assigning credentials merges, unlike assigning a whole document: the new user replaces the
    // old one and the missing password leaves "pw" in place.
    full.assign(userOnly);
    EXPECT_EQ(*full.getUser(), "new");
    EXPECT_EQ(*full.getPassword(), "pw");
    EXPECT_FALSE(full.equals(userOnly));

    // Merging from empty credentials therefore changes nothing and cannot be used to clear them.
    full.assign(Service::Meta::Credentials());
    EXPECT_TRUE(full.hasUser());
    EXPECT_TRUE(full.hasPassword());

    Service::Meta::Credentials read1;
    ASSERT_TRUE(read(read1, R"({"user":"u","password":"p"})").ok);
    ASSERT_TRUE(read(read1, R"({"user":"v"})").ok);
    EXPECT_FALSE(read1.hasPassword()); // reading clears what is absent
}

TEST(ServiceTest, LoggedDocumentHidesThePassword)
{
    Service doc;
    ASSERT_TRUE(read(doc, fullService).ok);
    const std::string text = doc.stringify();
    ASSERT_NE(text.find("s3cr3t"), std::string::npos); // the document form stays the host's
    // Masking works on the finished text; the document itself keeps the password and writes it.
    const std::string logged = kest::base::LogText::masked(text);
    EXPECT_EQ(logged.find("s3cr3t"), std::string::npos) << logged;
    // The user must stay readable, so masking may not simply drop the whole credentials object.
    EXPECT_NE(logged.find("plant"), std::string::npos) << logged;
}
