// A catalogue read (or edited) by a test in its own process, printed as the sqlite3 program prints
// a query in its default list mode: the values of a row joined by "|" (NULL as ""), one row a line.
#pragma once

#include <string>

// Runs every statement of sql on the database file at real_path, waiting up to 5 s for a writer as
// ".timeout 5000" does. The rows of all statements, each ended by "\n"; on an error, the rows so far
// and the error message in *error (which is "" on success).
std::string Catalogue_Sql(const std::string& real_path, const std::string& sql, std::string* error);
