#pragma once

#include "Zedra/IndexedIO.h"

namespace Zedra::Detail
{

/// What the library's own readers may ask of a file store beyond `IndexedIO`.
struct FileIndexedIOAccess
{
    /// As `container->payloadIdentity(name, identity)`, and `repeats` tells whether another entry
    /// may refer to the same payload: a file store knows when none does; of any other store it is
    /// assumed.
    static bool payloadIdentity(const IndexedIO* container, const IndexedIO::EntryID& name,
                                IndexedIO::PayloadIdentity& identity, bool& repeats);
};

} // namespace Zedra::Detail
