/*
 * Builds the options with which tests open a store for reading, and brings the temporary file
 * helpers into one namespace for test sources to use.
 */
#pragma once

// Helpers shared by the parts of the file store's test program.

#include "support/TemporaryFiles.h"

#include "Zedra/CompoundData.h"
#include "Zedra/FileIndexedIO.h"
#include "Zedra/TypedData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace FileIndexedIOTestSupport
{

using ZedraTestSupport::fileBytes;
using ZedraTestSupport::TemporaryDirectory;
using ZedraTestSupport::writeFileBytes;

// Callers pass the result on as a raw pointer through get(), so they hold it in a named
// CompoundDataPtr until create returns.
inline Zedra::CompoundDataPtr storeOptions(bool mmap, bool verifyChecksums = true)
{
    Zedra::CompoundDataPtr options = new Zedra::CompoundData;
    options->writable()["mmap"] = new Zedra::BoolData(mmap);
    options->writable()["verifyChecksums"] = new Zedra::BoolData(verifyChecksums);
    return options;
}

} // namespace FileIndexedIOTestSupport
