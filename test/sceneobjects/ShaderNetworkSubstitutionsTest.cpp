/*
 * Checks how a shader network replaces attribute references in string and string vector
 * parameters, and how it hashes the values those references would bring in. The helpers build a
 * small network, read a parameter back and start a hash from its default state. Where a test does
 * both, it hashes before it applies, because applying consumes the references and leaves nothing
 * to hash. The later tests cover what the network derives from its shaders: it must follow changes
 * made through the network, and a change made around it must end in an exception with no shader
 * replaced.
 */
#include "ZedraScene/ShaderNetwork.h"

#include "Zedra/CompoundObject.h"
#include "Zedra/Exception.h"
#include "Zedra/TypedData.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ZedraScene;
using Zedra::InternedString;

namespace
{

// Builds a new object per call, so a test that edits the attributes must keep the pointer. There
// is no "b", which lets tests use it as the missing name, while "number" exists with a type that
// is not a string.
Zedra::CompoundObjectPtr attributes()
{
    Zedra::CompoundObjectPtr result = new Zedra::CompoundObject;
    result->members()["a"] = new Zedra::StringData("1");
    result->members()["long name"] = new Zedra::StringData("value");
    result->members()["number"] = new Zedra::IntData(7);
    result->members()["nested"] = new Zedra::StringData("<attr:a>");
    result->members()["escaped"] = new Zedra::StringData("\\<x\\>");
    return result;
}

// The float parameter "other" sits beside the text to show that substitution passes over values
// that hold no strings. The shader is moved in, which works because this function holds the sole
// reference to it.
ShaderNetworkPtr networkWithText(const std::string& text)
{
    ShaderNetworkPtr network = new ShaderNetwork;
    ShaderPtr shader = new Shader("s", "surface");
    shader->parameters()["text"] = new Zedra::StringData(text);
    shader->parameters()["other"] = new Zedra::FloatData(1.0f);
    network->addShader("s", std::move(shader));
    return network;
}

// The cast is unchecked, so the handle must exist and the parameter must hold StringData. A
// parameter name that is absent throws from at().
std::string substitutedText(const ShaderNetwork* network, const char* handle = "s",
                            const char* parameter = "text")
{
    return static_cast<const Zedra::StringData*>(network->getShader(handle)->parameters().at(parameter).get())
        ->readable();
}

// Starts from a default hash, so a network that refers to no attributes gives a result equal to
// MurmurHash().
Zedra::MurmurHash substitutionsHash(const ShaderNetwork* network, const Zedra::CompoundObject* attributes)
{
    Zedra::MurmurHash h;
    network->hashSubstitutions(attributes, h);
    return h;
}

} // namespace

TEST(ShaderNetworkSubstitutionsTest, StringSubstitution)
{
    struct Case
    {
        std::string text;
        std::string expected;
        /// The attribute names the text refers to, in byte order.
        std::vector<std::string> references;
    };
    // In the first row "a" is "1" and "b" is missing, so the text becomes "pre" + "1" + "mid" + ""
    // + "post", and the hash receives the string "1" followed by the integer 0. The third row uses
    // "a" twice but lists it once, since a name is hashed once however often it occurs.
    const std::vector<Case> cases = {
        {"pre<attr:a>mid<attr:b>post", "pre1midpost", {"a", "b"}},
        {"<attr:long name>", "value", {"long name"}},
        {"<attr:a><attr:a>", "11", {"a"}},
        // An attribute of another type counts as missing.
        {"x<attr:number>y", "xy", {"number"}},
        // A backslash before the reference escapes it; the unescaping drops the backslash.
        {"\\<attr:a>", "<attr:a>", {}},
        // A name ending in a backslash is no reference.
        {"<attr:a\\>", "<attr:a>", {}},
        // The name must not be empty.
        {"<attr:>", "<attr:>", {}},
        // Escapes alone still need substitution.
        {"a\\<b\\>c", "a<b>c", {}},
        // Inserted values are not searched again, but are unescaped.
        {"[<attr:nested>]", "[<attr:a>]", {"nested"}},
        {"<attr:escaped>", "<x>", {"escaped"}},
        {"\\\\<", "\\<", {}},
    };
    const Zedra::CompoundObjectPtr attrs = attributes();
    for (const Case& c : cases)
    {
        ShaderNetworkPtr network = networkWithText(c.text);

        Zedra::MurmurHash expectedHash;
        for (const std::string& name : c.references)
        {
            // The typed lookup gives null both for an absent name and for a value of another type,
            // so "b" and "number" take the same branch below.
            const auto* value = attrs->member<Zedra::StringData>(name);
            if (value)
            {
                expectedHash.append(value->readable());
            }
            else
            {
                expectedHash.append(int(0));
            }
        }
        // The hash must be checked before the substitution, which rewrites the text and removes
        // the references.
        EXPECT_EQ(substitutionsHash(network.get(), attrs.get()), expectedHash) << c.text;

        network->applySubstitutions(attrs.get());
        EXPECT_EQ(substitutedText(network.get()), c.expected) << c.text;
    }
}

TEST(ShaderNetworkSubstitutionsTest, HashFollowsOnlyReferencedAttributes)
{
    // The text names "b" before "a", so hashing in order of appearance would give a different
    // result from hashing in name order.
    ShaderNetworkPtr network = networkWithText("<attr:b> and <attr:a>");
    Zedra::CompoundObjectPtr attrs = attributes();
    const Zedra::MurmurHash base = substitutionsHash(network.get(), attrs.get());

    // Names are hashed in byte order: a first, then b (absent, so the integer 0).
    Zedra::MurmurHash expected;
    expected.append(std::string("1"));
    expected.append(int(0));
    EXPECT_EQ(base, expected);

    attrs->members()["unreferenced"] = new Zedra::StringData("x");
    EXPECT_EQ(substitutionsHash(network.get(), attrs.get()), base);
    // The value "2" takes the place of the integer 0 that stood for the missing "b", so the hash
    // has to change.
    attrs->members()["b"] = new Zedra::StringData("2");
    EXPECT_NE(substitutionsHash(network.get(), attrs.get()), base);

    // Appends to the given hash; the network's own hash is not included.
    Zedra::MurmurHash seeded(1, 2);
    network->hashSubstitutions(attrs.get(), seeded);
    Zedra::MurmurHash expectedSeeded(1, 2);
    expectedSeeded.append(std::string("1"));
    expectedSeeded.append(std::string("2"));
    EXPECT_EQ(seeded, expectedSeeded);
}

TEST(ShaderNetworkSubstitutionsTest, StringVectorsSubstituteEveryElement)
{
    // "x\\<y" refers to no attribute and so adds nothing to the hash, yet it still has to be
    // rewritten to "x<y". The empty vector checks that a parameter without elements is accepted by
    // both calls.
    ShaderNetworkPtr network = new ShaderNetwork;
    ShaderPtr shader = new Shader("s", "surface");
    shader->parameters()["texts"] =
        new Zedra::StringVectorData({"plain", "<attr:a>", "x\\<y", "<attr:long name>"});
    shader->parameters()["empty"] = new Zedra::StringVectorData();
    network->addShader("s", std::move(shader));

    Zedra::MurmurHash expected;
    expected.append(std::string("1"));
    expected.append(std::string("value"));
    EXPECT_EQ(substitutionsHash(network.get(), attributes().get()), expected);

    // The temporary attributes live until the end of the full expression, so the raw pointer stays
    // valid during the call.
    network->applySubstitutions(attributes().get());
    const auto* texts =
        static_cast<const Zedra::StringVectorData*>(network->getShader("s")->parameters().at("texts").get());
    EXPECT_EQ(texts->readable(), (std::vector<std::string>{"plain", "1", "x<y", "value"}));
}

TEST(ShaderNetworkSubstitutionsTest, NetworkWithoutReferences)
{
    ShaderNetworkPtr network = networkWithText("no reference here");
    network->addShader("t", ShaderPtr(new Shader("t", "surface")));
    const Zedra::MurmurHash hashBefore = network->hash();
    const Shader* before = network->getShader("s");
    // Besides serving as the comparison, this copy keeps the first shader alive after the network
    // lets go of it. Otherwise its address could be reused by the replacement and the pointer
    // comparison below would mean nothing.
    const ShaderNetworkPtr copy = network->copy();

    EXPECT_EQ(substitutionsHash(network.get(), attributes().get()), Zedra::MurmurHash());
    network->applySubstitutions(attributes().get());
    // Every shader is replaced by an equal copy; the hash stays.
    EXPECT_NE(network->getShader("s"), before);
    EXPECT_TRUE(network->isEqualTo(copy.get()));
    EXPECT_EQ(network->hash(), hashBefore);
    // The copy still shares the original shaders, untouched.
    EXPECT_EQ(copy->getShader("s"), before);
}

TEST(ShaderNetworkSubstitutionsTest, ChangesAreSeenAfterApplying)
{
    ShaderNetworkPtr network = networkWithText("<attr:a>");
    const ShaderNetworkPtr original = network->copy();
    const Zedra::CompoundObjectPtr attrs = attributes();
    network->applySubstitutions(attrs.get());
    EXPECT_NE(network->hash(), original->hash());
    // The references found before the substitution must not be reported again: the text is now
    // "1", so nothing is appended.
    EXPECT_EQ(substitutionsHash(network.get(), attrs.get()), Zedra::MurmurHash());
    // The source of a copy keeps its references.
    EXPECT_EQ(substitutedText(original.get()), "<attr:a>");

    // A shader added after the earlier hash must be picked up. Only "value" is expected, because
    // the text of "s" no longer holds a reference.
    ShaderPtr added = new Shader("t", "surface");
    added->parameters()["text"] = new Zedra::StringData("<attr:long name>");
    network->addShader("t", std::move(added));
    Zedra::MurmurHash expected;
    expected.append(std::string("value"));
    EXPECT_EQ(substitutionsHash(network.get(), attrs.get()), expected);
}

TEST(ShaderNetworkSubstitutionsTest, ShaderChangedBehindTheNetworksBackFailsCleanly)
{
    ShaderNetworkPtr network = networkWithText("<attr:a>");
    ShaderPtr second = new Shader("t", "surface");
    second->parameters()["text"] = new Zedra::StringData("<attr:a>");
    network->addShader("t", std::move(second));
    // Makes the network work out its derived state now, while "t" still holds a string. The edit
    // below then goes unnoticed, and the network still expects to substitute "text" in "t".
    network->hash();

    // Only a caller that casts away the network's constness can do this.
    Shader* shader = const_cast<Shader*>(network->getShader("t"));
    shader->parameters()["text"] = new Zedra::IntData(1);
    const Shader* first = network->getShader("s");

    try
    {
        network->applySubstitutions(attributes().get());
        FAIL() << "no exception";
    }
    catch (const Zedra::Exception& e)
    {
        EXPECT_STREQ(e.what(),
                     "ShaderNetwork::applySubstitutions : parameter need substitution couldn't be found - "
                     "was the network somehow modified without being dirtied?");
    }
    // Nothing was replaced.
    EXPECT_EQ(network->getShader("s"), first);
    EXPECT_EQ(network->getShader("t"), shader);

    EXPECT_THROW(network->applySubstitutions(nullptr), Zedra::InvalidArgumentException);
    Zedra::MurmurHash h;
    EXPECT_THROW(network->hashSubstitutions(nullptr, h), Zedra::InvalidArgumentException);
}
