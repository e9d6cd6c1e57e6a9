#pragma once

// Helpers shared by the scene library's tests: building vector data in one expression, reading the
// message an exception carries, and saving objects into a store and loading them back.

#include "Zedra/Exception.h"
#include "Zedra/MemoryIndexedIO.h"
#include "Zedra/Object.h"
#include "Zedra/TypedData.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace ZedraSceneTest
{

inline Zedra::IntVectorDataPtr ints(std::vector<int> values)
{
    return new Zedra::IntVectorData(std::move(values));
}

inline Zedra::FloatVectorDataPtr floats(std::vector<float> values)
{
    return new Zedra::FloatVectorData(std::move(values));
}

/// The message of the `E` that `f` throws, or "<no exception>" when it returns.
template <typename E = Zedra::Exception, typename F> std::string messageOf(F&& f)
{
    try
    {
        f();
    }
    catch (const E& e)
    {
        return e.what();
    }
    return "<no exception>";
}

/// Checks that `f` throws an `E` carrying exactly `message`.
template <typename E = Zedra::Exception, typename F> void expectMessage(F&& f, const std::string& message)
{
    try
    {
        f();
        ADD_FAILURE() << "no exception, expected \"" << message << "\"";
    }
    catch (const E& e)
    {
        EXPECT_EQ(std::string(e.what()), message);
    }
}

/// Checks that each change, made to a fresh object from `make`, leaves it unequal to `original`
/// and with another hash.
template <typename T, typename Make>
void expectEachChangeDiffers(const T* original, Make&& make,
                             const std::vector<std::function<void(T&)>>& changes)
{
    for (std::size_t i = 0; i < changes.size(); ++i)
    {
        SCOPED_TRACE(i);
        boost::intrusive_ptr<T> changed = make();
        changes[i](*changed);
        EXPECT_FALSE(original->isEqualTo(changed.get()));
        EXPECT_NE(original->hash(), changed->hash());
    }
}

/// Saves `object` as "object" in a new store and returns the store.
inline Zedra::MemoryIndexedIOPtr savedStore(const Zedra::Object* object)
{
    Zedra::MemoryIndexedIOPtr store = new Zedra::MemoryIndexedIO();
    object->save(store.get(), "object");
    return store;
}

/// The container a class saved its members into, for looking at or tampering with the layout.
inline Zedra::IndexedIOPtr savedContainer(const Zedra::MemoryIndexedIOPtr& store, const std::string& typeName)
{
    return store->openChild("object")->openChild("data")->openChild(typeName);
}

/// Loads what `savedStore` saved.
inline Zedra::ObjectPtr loadSaved(const Zedra::MemoryIndexedIOPtr& store)
{
    return Zedra::Object::load(store, "object");
}

/// Saves `object`, then loads it back as a `T` through a read-only handle on the store, so that
/// loading is shown to need no writes.
template <typename T> boost::intrusive_ptr<T> roundTrip(const T* object)
{
    const Zedra::MemoryIndexedIOPtr store = savedStore(object);
    Zedra::ObjectPtr loaded = Zedra::Object::load(store->reopen(Zedra::IndexedIO::Read), "object");
    boost::intrusive_ptr<T> result = Zedra::runTimeCast<T>(loaded);
    EXPECT_TRUE(result) << "loaded an object of another type";
    return result;
}

} // namespace ZedraSceneTest
