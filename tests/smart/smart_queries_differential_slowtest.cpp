// The smart-album queries equal their reference on more random catalogues.
#include "tests/smart/smart_queries_reference.h"

namespace {

TEST_F(SmartQueriesDifferential, EveryQueryEqualsTheReferenceOnRandomCatalogues)
{
    compare_all({2, 3, 4, 5});
}

}  // namespace
