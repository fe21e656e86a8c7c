// A table of named cases, run as two instantiations of one parameterized
// test: Fixed/... for the rows whose run the exercise fixes, Open/... for
// the rest (see exercise_rules.hpp).
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace rules {

// The rows of `table` for which isOpen(row) is `open`.
template <typename Row, std::size_t N, typename IsOpen>
std::vector<Row> rowsWhere(const Row (&table)[N], bool open, IsOpen isOpen)
{
    std::vector<Row> chosen;
    for (const Row& row : table) {
        if (isOpen(row) == open) {
            chosen.push_back(row);
        }
    }
    return chosen;
}

// Each case is named for its row.
template <typename Row>
std::string rowName(const testing::TestParamInfo<Row>& info)
{
    return info.param.name;
}

}  // namespace rules
