/*
 * Checks the base document class Object: its meta, its optional extension map, and the rules for
 * reading, writing, assigning and comparing them. Many tests first read kFull and then a second
 * input into the same document, which shows whether a member is kept, cleared or makes the read
 * fail. OwnMeta and OwnDoc derive from the tested classes to show that a meta keeps its class
 * through copy and assign. A failed read is reported by its return value, while a document without
 * a meta raises a text as an exception.
 */
#include "kest/schema/Object.h"

#include "kest/json/Value.h"
#include "kest/schema/fragment/IfaceUSB.h"

#include "kest/schema/SchemaTestText.h"

#include <gtest/gtest.h>

#include <string>

using kest::base::JsonParsingStack;
using kest::json::Value;
using kest::schema::Object;
using namespace kest::testing;

namespace {

// Members stand in writing order, so reading this text and writing it again must give exactly the
// same text.
const char* const kFull =
    R"({"meta":{"id":7,"type":"/~/type/dev","description":"d","label":"l","eid":"e",)"
    R"("tag":{"a":true,"g":{"b":true}},"status":{"ok":true,"bad":false},"hidden":true,)"
    R"("link":{"up":"/~/1"},"template":"t","lastUpdate":"2024-01-01"},)"
    R"("extension":{"x":"1","y":"z"}})";

// A document meta of its own class, for the cross-class rules.
class OwnMeta : public Object::Meta {
public:
    OwnMeta* clone() const override { return new OwnMeta(*this); }
    OwnMeta& assign(const kest::base::JsonSchema& other) override
    {
        // The common part is taken over from whatever the base accepts; extra follows only when
        // the other is an OwnMeta too, and otherwise keeps its value.
        Object::Meta::assign(other);
        if (const OwnMeta* o = dynamic_cast<const OwnMeta*>(&other)) extra = o->extra;
        return *this;
    }
    bool equals(const kest::base::JsonSchema& other) const override
    {
        // The cast yields null for a meta of another class, which makes the two unequal before any
        // member is compared.
        const OwnMeta* o = dynamic_cast<const OwnMeta*>(&other);
        return o && Object::Meta::equals(other) && o->extra == extra;
    }
    // Assigning a new OwnMeta resets extra to 0 along with the base members, because the cast in
    // assign succeeds.
    void clear() override { assign(OwnMeta()); }
    int extra = 0;
};

class OwnDoc : public Object {
public:
    // Handing an OwnMeta to the base constructor is what gives the document its meta class; the
    // casts in getMeta depend on it.
    OwnDoc() : Object(new OwnMeta()) {}
    OwnDoc* clone() const override { return new OwnDoc(*this); }
    // The static_cast holds as long as _meta contains an OwnMeta. Copying clones the meta with its
    // class and assign fills the existing one, so neither breaks this.
    OwnMeta* getMeta() override { return static_cast<OwnMeta*>(_meta.get()); }
    const OwnMeta* getMeta() const override { return static_cast<const OwnMeta*>(_meta.get()); }
};

} // namespace

TEST(Object, WritesMembersInFixedOrder)
{
    EXPECT_EQ(Object().stringify(0), std::string(R"({"meta":)") + defaultMeta + "}");

    Object o;
    ASSERT_TRUE(read(o, kFull).ok);
    EXPECT_EQ(o.stringify(0), kFull);

    // members in another order are written back in the fixed one
    Object shuffled;
    // Present values are written even when false, as hidden is here, and type, tag, status and
    // link are written even when empty. A description or label that was not read is left out.
    ASSERT_TRUE(read(shuffled, R"({"extension":{"x":"1"},"meta":{"lastUpdate":"u","hidden":false,"id":3}})").ok);
    EXPECT_EQ(shuffled.stringify(0), R"({"meta":{"id":3,"type":"","tag":{},"status":{},"hidden":false,)"
                                     R"("link":{},"lastUpdate":"u"},"extension":{"x":"1"}})");
}

TEST(Object, ExtensionIsAMapOfTexts)
{
    Object o;
    // Scalars are turned into text: 1.5 becomes "1.5", and 2.0 keeps its fraction as "2.0" while 3
    // becomes "3".
    ASSERT_TRUE(read(o, R"({"meta":{},"extension":{"n":1.5,"m":2.0,"i":3,"b":true,"s":"t"}})").ok);
    ASSERT_TRUE(o.hasExtension());
    EXPECT_EQ(o.getExtension()->stringify(0), R"({"n":"1.5","m":"2.0","i":"3","b":"true","s":"t"})");

    // A null value cannot become a text, so the read fails, and the report shows an empty path and
    // the default message.
    const ReadResult r = read(o, R"({"extension":{"a":"1","n":null}})");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.report, " : (no explicit fault message)");

    // a read goes into the map already held, so a reference taken before stays valid
    Object::Extension* held = o.getExtension();
    // The map object stays the same but its content is replaced: afterwards it holds just the
    // entry x.
    ASSERT_TRUE(read(o, R"({"meta":{},"extension":{"x":"y"}})").ok);
    EXPECT_EQ(o.getExtension(), held);
    EXPECT_EQ(held->stringify(0), R"({"x":"y"})");

    ASSERT_TRUE(read(o, R"({"meta":{},"extension":null})").ok);
    EXPECT_FALSE(o.hasExtension());
    o.addExtension();
    (*o.getExtension())["k"] = "v";
    ASSERT_TRUE(read(o, "{}").ok);
    EXPECT_FALSE(o.hasExtension()) << "an absent extension is removed";
}

TEST(Object, MetaMembersFailKeepOrClearPerMember)
{
    // written is null for the failing cases, which skips the comparison of the written meta.
    struct Case {
        const char* meta;
        bool ok;
        const char* written; // the meta written after reading into a full document
    } cases[] = {
        // absent: id, type, tag, status, link kept; description, label, eid, hidden, template cleared
        {R"({})", true,
         R"({"id":7,"type":"/~/type/dev","tag":{"a":true,"g":{"b":true}},"status":{"ok":true,"bad":false},)"
         R"("link":{"up":"/~/1"},"lastUpdate":""})"},
        {R"({"id":null,"type":null,"tag":null,"status":null,"link":null,"lastUpdate":5})", true,
         R"({"id":7,"type":"/~/type/dev","tag":{"a":true,"g":{"b":true}},"status":{"ok":true,"bad":false},)"
         R"("link":{"up":"/~/1"},"lastUpdate":""})"},
        {R"({"id":"7"})", false, nullptr},
        {R"({"id":7.0})", false, nullptr},
        {R"({"type":1})", false, nullptr},
        {R"({"description":1})", false, nullptr},
        {R"({"label":true})", false, nullptr},
        {R"({"eid":[]})", false, nullptr},
        {R"({"hidden":1})", false, nullptr},
        {R"({"template":{}})", false, nullptr},
        {R"({"status":{"x":null}})", false, nullptr},
        // tag, status and link read whatever is not null
        {R"({"id":8,"tag":[1],"status":"s","link":3})", true,
         R"({"id":8,"type":"/~/type/dev","tag":{},"status":{},"link":{},"lastUpdate":""})"},
    };
    for (const Case& c : cases) {
        Object o;
        // Starting from a full document is what makes kept and cleared members distinguishable; in
        // an empty one both would look alike.
        ASSERT_TRUE(read(o, kFull).ok);
        JsonParsingStack s;
        // The meta is read directly here. A failing member shows in the return value alone: the
        // stack still says ok and its path is empty, so callers must test the result and not the
        // stack.
        EXPECT_EQ(o.getMeta()->fromJson(parse(c.meta), s), c.ok) << c.meta;
        EXPECT_TRUE(s.isOk()) << c.meta;
        EXPECT_EQ(s.getPath(), "") << c.meta;
        if (c.written) {
            EXPECT_EQ(o.getMeta()->stringify(0), c.written) << c.meta;
        }
    }

    // fields read before the failing member keep their new values
    Object o;
    ASSERT_TRUE(read(o, kFull).ok);
    // The id 9 and the type "n" are stored before the description fails, and the label after it is
    // not reached and stays "l".
    EXPECT_FALSE(read(o, R"({"meta":{"id":9,"type":"n","description":5,"label":"new"}})").ok);
    EXPECT_EQ(o.getMeta()->getId(), 9);
    EXPECT_EQ(o.getMeta()->getType(), "n");
    EXPECT_EQ(*o.getMeta()->getLabel(), "l");
}

TEST(Object, MetaKeptWhenAbsentIdOnlyRead)
{
    Object o;
    ASSERT_TRUE(read(o, R"({"meta":{"id":7}})").ok);
    EXPECT_EQ(o.getMeta()->getId(), 7);
    EXPECT_EQ(o.getMeta()->getType(), "");
    EXPECT_FALSE(o.hasExtension());

    ASSERT_TRUE(read(o, kFull).ok);
    ASSERT_TRUE(read(o, R"({"meta":null})").ok);
    EXPECT_EQ(*o.getMeta()->getDescription(), "d") << "an absent or null meta keeps its content";
    // Input that is no object at all still counts as a successful read and leaves the meta alone.
    ASSERT_TRUE(read(o, "[1,2]").ok);
    EXPECT_EQ(o.getMeta()->getId(), 7);
}

TEST(Object, MissingMetaRaisesTextAndNothingElseThrows)
{
    try {
        Object o(nullptr);
        FAIL() << "no exception";
    } catch (const char* text) {
        EXPECT_STREQ(text, "[Object] illegal constructor call, schema::Object without meta");
    }

    // The constructor refuses a null meta, so the meta has to be removed after construction to
    // reach the checks in fromJson and toJson.
    struct NoMeta : Object {
        NoMeta() { _meta.clear(); }
    } broken;
    JsonParsingStack s;
    try {
        broken.fromJson(parse("{}"), s);
        FAIL() << "no exception";
    } catch (const char* text) {
        EXPECT_STREQ(text, "[Object::fromJson] Object without meta");
    }
    Value out;
    try {
        broken.toJson(out);
        FAIL() << "no exception";
    } catch (const char* text) {
        EXPECT_STREQ(text, "[Object::toJson] Object without meta");
    }
    // The exception comes after writing has begun: out already holds a null meta, so its content
    // is not usable as a document.
    EXPECT_EQ(out.stringify(0), R"({"meta":null})");

    // hostile input of every kind reads without throwing
    const char* inputs[] = {"null", "1", "\"s\"", "[{}]", R"({"meta":[]})", R"({"meta":{"tag":{"a":{"b":[]}}}})",
                            R"({"extension":[1]})"};
    for (const char* in : inputs) {
        Object o;
        JsonParsingStack st;
        // The result is ignored on purpose, since some of these inputs may fail to read; the check
        // is just that no exception leaves fromJson.
        EXPECT_NO_THROW(o.fromJson(parse(in), st)) << in;
    }
}

TEST(Object, AssignEqualsAndCloneAcrossClasses)
{
    Object full;
    ASSERT_TRUE(read(full, kFull).ok);

    Object copy(full);
    EXPECT_TRUE(copy.equals(full));
    // clone hands over a new object that the caller has to delete.
    Object* c = full.clone();
    EXPECT_TRUE(c->equals(full));
    delete c;

    // assign from a document without extension keeps this one's
    Object withExt;
    ASSERT_TRUE(read(withExt, R"({"meta":{"id":1},"extension":{"k":"v"}})").ok);
    // The meta follows the empty document, its id going from 1 to -1, while the extension stays.
    // The two are therefore unequal after assign.
    withExt.assign(Object());
    EXPECT_TRUE(withExt.hasExtension());
    EXPECT_EQ(withExt.getMeta()->getId(), -1);
    EXPECT_FALSE(withExt.equals(Object())) << "an absent and a present extension differ";

    // a document meta takes over only the common part, and keeps its class
    OwnDoc doc;
    doc.getMeta()->extra = 5;
    // The meta of full is a plain Object::Meta, so OwnMeta::assign takes over the id 7 and leaves
    // extra at 5.
    doc.assign(full);
    EXPECT_EQ(doc.getMeta()->getId(), 7);
    EXPECT_EQ(doc.getMeta()->extra, 5);
    EXPECT_FALSE(doc.equals(full)) << "metas of different classes";
    OwnDoc docCopy(doc);
    EXPECT_EQ(docCopy.getMeta()->extra, 5) << "the copy clones the meta with its class";
    EXPECT_TRUE(docCopy.equals(doc));

    // an unrelated schema object is not copied and is unequal
    kest::schema::fragment::IfaceUSB usb;
    Object plain;
    // An assign from an unrelated class leaves the target unchanged without reporting anything, so
    // a wrong argument goes unnoticed at run time.
    plain.assign(usb);
    EXPECT_TRUE(plain.equals(Object()));
    EXPECT_FALSE(plain.equals(usb));
    EXPECT_TRUE(plain.equals(plain));
    // Self-assignment must keep the content; clearing the target before copying would lose it.
    full.assign(full);
    EXPECT_EQ(full.stringify(0), kFull);
}

TEST(ObjectMeta, AccessorsAndClear)
{
    Object::Meta m;
    // Id and type count as present from the start, although they hold just -1 and "".
    EXPECT_TRUE(m.hasId());
    EXPECT_TRUE(m.hasType());
    EXPECT_EQ(m.getDescription(), nullptr);
    m.setDescription("d");
    m.setHidden(false);
    m.setId(4);
    // getStatus returns a reference to the held map, so this entry lands in the meta itself and
    // clear has to remove it.
    m.getStatus()["x"] = true;
    EXPECT_TRUE(m.hasHidden());
    m.clear();
    EXPECT_FALSE(m.hasDescription());
    EXPECT_FALSE(m.hasHidden());
    EXPECT_EQ(m.getId(), -1);
    EXPECT_TRUE(m.getStatus().empty());
    EXPECT_EQ(m.stringify(0), defaultMeta);

    Object::Meta a, b;
    a.setHidden(false);
    EXPECT_FALSE(a.equals(b)) << "presence counts";
    b.setHidden(false);
    EXPECT_TRUE(a.equals(b));
    // The tag t exists in one meta only, which is enough to make the two unequal again.
    a.getTag()["t"] = new kest::schema::fragment::tagContent::True();
    EXPECT_FALSE(a.equals(b));
}
