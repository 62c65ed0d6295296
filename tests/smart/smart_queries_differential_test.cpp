// The smart-album queries equal their reference on a random catalogue (more seeds in the slow tests).
#include "tests/smart/smart_queries_reference.h"

namespace {

TEST_F(SmartQueriesDifferential, EveryQueryEqualsTheReferenceOnARandomCatalogue)
{
    compare_all({1});
}

}  // namespace
