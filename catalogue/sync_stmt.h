// The synchronisation's statements are the catalogue's bound statements.
#pragma once

#include "sql_statement.h"

using Sync_Stmt = Lm_Statement;
