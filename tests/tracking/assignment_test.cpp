/*
 * Checks solve_assignment, which pairs rows with columns at the least total cost when any of them
 * may also stay alone at a price. A Problem holds one input and solve hands it over. In the random
 * and hand-made tests the answer first passes expect_consistent, which checks its structure and
 * recomputes its total, and that total is then compared with brute_force_cost. Comparing totals
 * rather than pairs lets the random tests accept any of several equally cheap answers. Other tests
 * cover the order of entries and refused input.
 */
#include "tracking/assignment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace skelvanto {
namespace {

// The entries are sparse: a pair without one cannot be made. row_cost and col_cost hold the price
// of leaving each row or column alone, so their lengths must equal rows and cols.
struct Problem {
    int rows = 0;
    int cols = 0;
    std::vector<AssignmentEntry> entries;
    std::vector<std::int64_t> row_cost;
    std::vector<std::int64_t> col_cost;
};

// Every way to pair rows with columns through the entries, each row either paired with a free
// column it has an entry for or left alone.
std::int64_t brute_force_cost(const Problem& p) {
    // Marks a pair without an entry. It must be tested for before any sum, since adding a positive
    // cost to it would overflow.
    constexpr std::int64_t kNone = std::numeric_limits<std::int64_t>::max();
    std::vector<std::vector<std::int64_t>> cost(p.rows, std::vector<std::int64_t>(p.cols, kNone));
    // Of repeated entries for one pair the cheapest counts, the same rule expect_consistent
    // applies.
    for (const AssignmentEntry& e : p.entries)
        cost[e.row][e.col] = std::min(cost[e.row][e.col], e.cost);
    std::vector<char> used(p.cols, 0);
    std::int64_t best = std::numeric_limits<std::int64_t>::max();
    // A lambda cannot name itself, so it receives itself as an argument to recurse. The sum is
    // passed by value, so one branch's costs do not leak into the next.
    auto walk = [&](auto&& self, int r, std::int64_t sum) -> void {
        if (r == p.rows) {
            // Columns still free once every row is settled pay their own price. With no rows at
            // all this is reached at once, and the answer is the sum of the column costs.
            for (int c = 0; c < p.cols; ++c) {
                if (!used[c])
                    sum += p.col_cost[c];
            }
            best = std::min(best, sum);
            return;
        }
        // Leaving the row alone is tried as well as each pair. With one entry of 50 and lone costs
        // of 20 and 20, the walk compares 40 with 50 and keeps 40.
        self(self, r + 1, sum + p.row_cost[r]);
        for (int c = 0; c < p.cols; ++c) {
            if (used[c] || cost[r][c] == kNone)
                continue;
            used[c] = 1;
            self(self, r + 1, sum + cost[r][c]);
            // Frees the column again so that later branches can use it.
            used[c] = 0;
        }
    };
    walk(walk, 0, 0);
    return best;
}

// The assignment is one: partners agree both ways, every pair is an entry, and the total is what
// the pairs and the lone rows and columns cost.
void expect_consistent(const Problem& p, const Assignment& a) {
    ASSERT_EQ(a.row_partner.size(), static_cast<std::size_t>(p.rows));
    ASSERT_EQ(a.col_partner.size(), static_cast<std::size_t>(p.cols));
    std::int64_t total = 0;
    for (int r = 0; r < p.rows; ++r) {
        const int c = a.row_partner[r];
        // A negative partner means the row is alone.
        if (c < 0) {
            total += p.row_cost[r];
            continue;
        }
        // Checked before c is used as an index into col_partner.
        ASSERT_LT(c, p.cols);
        ASSERT_EQ(a.col_partner[c], r);
        std::int64_t best = std::numeric_limits<std::int64_t>::max();
        for (const AssignmentEntry& e : p.entries) {
            if (e.row == r && e.col == c)
                best = std::min(best, e.cost);
        }
        ASSERT_NE(best, std::numeric_limits<std::int64_t>::max()) << "pair without an entry";
        total += best;
    }
    // The row pass cannot see a column that claims a row which does not claim it back; this pass
    // does, and it adds the price of lone columns.
    for (int c = 0; c < p.cols; ++c) {
        if (a.col_partner[c] < 0)
            total += p.col_cost[c];
        else
            ASSERT_EQ(a.row_partner[a.col_partner[c]], c);
    }
    EXPECT_EQ(a.total_cost, total);
}

// Small costs so that ties are common; some rows and columns get no entries at all; some
// entries repeat with another cost.
Problem random_problem(std::mt19937& rng) {
    Problem p;
    // Zero is a possible size, so empty and one-sided problems turn up as well.
    p.rows = std::uniform_int_distribution<int>(0, 6)(rng);
    p.cols = std::uniform_int_distribution<int>(0, 6)(rng);
    const double density = std::uniform_real_distribution<double>(0.0, 1.0)(rng);
    std::uniform_int_distribution<int> small(0, 6);
    std::bernoulli_distribution keep(density);
    for (int r = 0; r < p.rows; ++r) {
        for (int c = 0; c < p.cols; ++c) {
            if (keep(rng))
                p.entries.push_back({r, c, small(rng)});
        }
    }
    // At most one pair is repeated, and its new cost may be lower, equal or higher than the first.
    if (!p.entries.empty() && keep(rng)) {
        AssignmentEntry again = p.entries[rng() % p.entries.size()];
        again.cost = small(rng);
        p.entries.push_back(again);
    }
    std::shuffle(p.entries.begin(), p.entries.end(), rng);
    for (int r = 0; r < p.rows; ++r)
        p.row_cost.push_back(small(rng));
    for (int c = 0; c < p.cols; ++c)
        p.col_cost.push_back(small(rng));
    return p;
}

Assignment solve(const Problem& p) {
    return solve_assignment(p.rows, p.cols, p.entries, p.row_cost, p.col_cost);
}

TEST(Assignment, LeastTotalCostAsBruteForceOnRandomSmallMatrices) {
    // The seed is the loop counter and appears in the trace, so a failing problem can be generated
    // again on its own.
    for (unsigned seed = 1; seed <= 3000; ++seed) {
        std::mt19937 rng(seed);
        const Problem p = random_problem(rng);
        const Assignment a = solve(p);
        SCOPED_TRACE(testing::Message() << "seed " << seed << ", " << p.rows << " x " << p.cols
                                        << ", " << p.entries.size() << " entries");
        expect_consistent(p, a);
        EXPECT_EQ(a.total_cost, brute_force_cost(p));
    }
}

// Larger sparse matrices, as gating makes them: a few entries per row with costs over a wide
// range, and "no partner" costs above every pair. Brute force still sees every choice.
TEST(Assignment, LeastTotalCostAsBruteForceOnGatedMatrices) {
    for (unsigned seed = 1; seed <= 200; ++seed) {
        std::mt19937 rng(seed);
        Problem p;
        p.rows = 8;
        p.cols = 8;
        std::uniform_int_distribution<int> col(0, p.cols - 1);
        std::uniform_int_distribution<std::int64_t> cost(0, 1000000);
        for (int r = 0; r < p.rows; ++r) {
            // Columns are drawn independently, so a row may hit the same one twice. With at most
            // three columns or none per row, the search has at most 4^8 = 65536 choices.
            for (int k = 0; k < 3; ++k)
                p.entries.push_back({r, col(rng), cost(rng)});
        }
        // A pair costs at most 1000000 and two lone partners 2000000, so leaving both ends of an
        // entry alone is never the cheapest choice.
        p.row_cost.assign(p.rows, 1000000);
        p.col_cost.assign(p.cols, 1000000);
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        const Assignment a = solve(p);
        expect_consistent(p, a);
        EXPECT_EQ(a.total_cost, brute_force_cost(p));
    }
}

// Equal totals would not be enough here: the partners themselves must match, so ties between
// equally cheap answers have to be settled independently of entry order.
TEST(Assignment, SameResultWhateverTheOrderOfEntries) {
    for (unsigned seed = 1; seed <= 300; ++seed) {
        std::mt19937 rng(seed);
        Problem p = random_problem(rng);
        const Assignment first = solve(p);
        for (int round = 0; round < 4; ++round) {
            std::shuffle(p.entries.begin(), p.entries.end(), rng);
            const Assignment again = solve(p);
            EXPECT_EQ(again.row_partner, first.row_partner) << "seed " << seed;
            EXPECT_EQ(again.col_partner, first.col_partner) << "seed " << seed;
        }
    }
}

TEST(Assignment, RectangularMatricesAndTheCostOfNoPartner) {
    struct Case {
        const char* what;
        Problem p;
        std::vector<int> row_partner;
    };
    // Each case has a single cheapest answer, so the partners can be compared exactly. In the
    // greedy case, taking the entry of cost 1 leaves row 1 and column 1 alone, 1 + 100 + 100 =
    // 201, against 2 + 2 = 4 when row 0 takes column 1.
    const std::vector<Case> cases = {
        {"more columns than rows: the cheaper column",
         {1, 3, {{0, 0, 5}, {0, 1, 2}, {0, 2, 9}}, {100}, {100, 100, 100}},
         {1}},
        {"more rows than columns: the row it costs least",
         {3, 1, {{0, 0, 5}, {1, 0, 2}, {2, 0, 9}}, {100, 100, 100}, {100}},
         {-1, 0, -1}},
        {"a pair dearer than leaving both alone is not made",
         {1, 1, {{0, 0, 50}}, {20}, {20}},
         {-1}},
        {"the sum, not the greedy choice: row 0 gives way",
         {2, 2, {{0, 0, 1}, {0, 1, 2}, {1, 0, 2}}, {100, 100}, {100, 100}},
         {1, 0}},
        {"no entries at all", {2, 3, {}, {1, 2}, {3, 4, 5}}, {-1, -1}},
        {"empty matrix", {0, 0, {}, {}, {}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Assignment a = solve(c.p);
        expect_consistent(c.p, a);
        EXPECT_EQ(a.total_cost, brute_force_cost(c.p));
        EXPECT_EQ(a.row_partner, c.row_partner);
    }
}

// Covers a negative size, a column and a row out of range, a missing row cost, and costs one step
// beyond the limit on either side. From the second call on, a single thing is wrong in each, so
// the exception can be put down to it.
TEST(Assignment, RefusesMalformedInput) {
    const std::vector<std::int64_t> one = {1};
    const std::vector<std::int64_t> none;
    EXPECT_THROW(solve_assignment(-1, 0, {}, none, none), std::invalid_argument);
    EXPECT_THROW(solve_assignment(1, 1, {{0, 1, 0}}, one, one), std::invalid_argument);
    EXPECT_THROW(solve_assignment(1, 1, {{-1, 0, 0}}, one, one), std::invalid_argument);
    EXPECT_THROW(solve_assignment(1, 1, {}, none, one), std::invalid_argument);
    EXPECT_THROW(solve_assignment(1, 1, {{0, 0, kMaxAssignmentCost + 1}}, one, one),
                 std::invalid_argument);
    EXPECT_THROW(solve_assignment(1, 1, {}, {-kMaxAssignmentCost - 1}, one), std::invalid_argument);
}

}  // namespace
}  // namespace skelvanto
