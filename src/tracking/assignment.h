#pragma once

#include <cstdint>
#include <vector>

namespace skelvanto {

// One allowed pair of a sparse cost matrix: rows are tracks, columns are detections, and only the
// pairs inside the gate are given.
struct AssignmentEntry {
    int row = 0;
    int col = 0;
    std::int64_t cost = 0;
};

struct Assignment {
    std::vector<int> row_partner;  // the column of each row, or -1 for no partner
    std::vector<int> col_partner;  // the row of each column, or -1 for no partner
    std::int64_t total_cost = 0;   // pairs plus the rows and columns left without a partner
};

// Costs are integers so that sums and comparisons are exact: equal totals are equal, and the
// result does not depend on the machine or on the order of floating-point sums.
// Every cost, of a pair or of no partner, must lie within +-kMaxAssignmentCost.
inline constexpr std::int64_t kMaxAssignmentCost = std::int64_t{1} << 40;

// The least total cost assignment of a rectangular sparse matrix in which any row or column may
// stay without a partner, at row_unmatched_cost[row] or col_unmatched_cost[col]. A row and a
// column are paired only through one of the entries; where an entry is given twice, the cheaper
// counts. The problem is cut into its connected parts (rows and columns joined by entries), and
// each part is solved as the square matrix of size rows + columns that carries the "no partner"
// choices (rows against their own dummy column, columns against their own dummy row, and the
// dummies against each other at no cost wherever the real pair exists) by the Jonker-Volgenant
// method: column reduction, then shortest augmenting paths over reduced costs.
// The result depends only on the set of entries, not on their order: among assignments of equal
// cost, the one found is the same on every run (free rows are taken in increasing order and every
// tie goes to the lowest index).
// Throws std::invalid_argument on negative sizes, an entry out of range, cost vectors of the wrong
// length or a cost out of range.
Assignment solve_assignment(int rows, int cols, const std::vector<AssignmentEntry>& entries,
                            const std::vector<std::int64_t>& row_unmatched_cost,
                            const std::vector<std::int64_t>& col_unmatched_cost);

}  // namespace skelvanto
