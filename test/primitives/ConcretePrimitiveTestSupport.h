#pragma once

// Helpers shared by the tests of the concrete primitives.

#include "support/SceneTestSupport.h"

#include "Zedra/Exception.h"
#include "Zedra/MurmurHash.h"

#include <gtest/gtest.h>

#include <string>
#include <typeinfo>
#include <vector>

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

/// The topology hash of `primitive` alone.
template <typename T> Zedra::MurmurHash topologyHashOf(const T* primitive)
{
    Zedra::MurmurHash h;
    primitive->topologyHash(h);
    return h;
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
