/*
 * Runs the shared typed data tests on the simple types.
 */
#include "TypedDataTestSuite.h"

namespace
{

INSTANTIATE_TYPED_TEST_SUITE_P(Simple, TypedDataTest, SimpleDataTypes, TypeNames);

} // namespace
