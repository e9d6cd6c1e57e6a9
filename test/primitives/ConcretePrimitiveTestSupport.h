#pragma once

// Helpers shared by the tests of the concrete primitives.

#include "Zedra/Exception.h"
#include "Zedra/MemoryIndexedIO.h"
#include "Zedra/Object.h"

#include <gtest/gtest.h>

#include <string>
#include <typeinfo>

namespace ZedraSceneTest
{

/// Calls `f` and returns the message of the exception it throws, checking its exact class.
template <typename E, typename F> std::string thrownMessage(F&& f)
{
    try
    {
        f();
    }
    catch (const Zedra::Exception& e)
    {
        EXPECT_EQ(typeid(e), typeid(E)) << e.what();
        return e.what();
    }
    ADD_FAILURE() << "nothing thrown";
    return "";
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

/// Saves and loads `object` back as a `T`.
template <typename T> boost::intrusive_ptr<T> roundTrip(const T* object)
{
    Zedra::ObjectPtr loaded = loadSaved(savedStore(object));
    boost::intrusive_ptr<T> result = Zedra::runTimeCast<T>(loaded);
    EXPECT_TRUE(result) << "loaded an object of another type";
    return result;
}

/// The entries of a container, without the version every container holds.
inline std::vector<std::string> memberEntries(const Zedra::ConstIndexedIOPtr& container)
{
    Zedra::IndexedIO::EntryIDList names;
    container->listEntries(names);
    std::vector<std::string> result;
    for (const auto& name : names)
    {
        if (name.string() != "ioVersion")
        {
            result.push_back(name.string());
        }
    }
    return result;
}

} // namespace ZedraSceneTest
