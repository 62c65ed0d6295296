// A constant table of a CGI program (its act table, an act's answer table): a static array seen
// as its rows and their count, so the code that reads it needs no end marker.
#pragma once

#include <cstddef>

template <typename Row>
struct Cgi_Table {
    const Row* ptRows = nullptr;
    size_t nRows = 0;

    constexpr Cgi_Table() = default;
    template <size_t N>
    constexpr Cgi_Table(const Row (&rows)[N]) : ptRows(rows), nRows(N)
    {
    }

    const Row* begin() const { return ptRows; }
    const Row* end() const { return ptRows + nRows; }
};
