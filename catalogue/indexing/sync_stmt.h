// The synchronisation's statements are the catalogue's bound statements.
#pragma once

#include "catalogue/core/sql_statement.h"

using Sync_Stmt = Lm_Statement;
