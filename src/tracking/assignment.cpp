#include "tracking/assignment.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <limits>
#include <numeric>
#include <queue>
#include <stdexcept>
#include <string>
#include <utility>

namespace skelvanto {
namespace {

constexpr std::int64_t kUnreached = std::numeric_limits<std::int64_t>::max() / 4;

// A square sparse matrix in rows of (column, cost), each row's columns increasing.
struct SquareMatrix {
    int n = 0;
    std::vector<int> first;  // n + 1 offsets into col and cost
    std::vector<int> col;
    std::vector<std::int64_t> cost;
};

// Jonker-Volgenant on a square sparse matrix known to have a perfect matching. Returns the column
// of each row.
std::vector<int> solve_square(const SquareMatrix& m) {
    const int n = m.n;
    std::vector<std::int64_t> u(n, 0);
    std::vector<std::int64_t> v(n, kUnreached);
    std::vector<int> row_match(n, -1);
    std::vector<int> col_match(n, -1);

    // Column reduction: each column's potential is its least cost, and a column goes to the row
    // that has it (the lowest such row) when that row is still free. Reduced costs
    // cost - u[row] - v[col] are then all >= 0 and 0 on every pair made.
    std::vector<int> cheapest_row(n, -1);
    for (int r = 0; r < n; ++r) {
        for (int k = m.first[r]; k < m.first[r + 1]; ++k) {
            if (m.cost[k] < v[m.col[k]]) {
                v[m.col[k]] = m.cost[k];
                cheapest_row[m.col[k]] = r;
            }
        }
    }
    for (int c = 0; c < n; ++c) {
        const int r = cheapest_row[c];
        if (r < 0)
            throw std::logic_error("assignment: a column without entries");
        if (row_match[r] < 0) {
            row_match[r] = c;
            col_match[c] = r;
        }
    }

    // Each free row in turn: Dijkstra over reduced costs from the row to the nearest free column,
    // the potentials moved so that reduced costs stay >= 0 and the new pairs have 0, then the
    // pairs flipped along the path.
    std::vector<std::int64_t> dist(n, kUnreached);
    std::vector<int> pred(n, -1);
    std::vector<char> done(n, 0);
    std::vector<int> touched;
    std::vector<int> finalized;
    using Item = std::pair<std::int64_t, int>;  // (distance, column): ties to the lower column
    for (int source = 0; source < n; ++source) {
        if (row_match[source] >= 0)
            continue;
        for (int c : touched) {
            dist[c] = kUnreached;
            done[c] = 0;
        }
        touched.clear();
        finalized.clear();
        std::priority_queue<Item, std::vector<Item>, std::greater<Item>> heap;
        auto scan = [&](int r, std::int64_t base) {
            for (int k = m.first[r]; k < m.first[r + 1]; ++k) {
                const int c = m.col[k];
                if (done[c])
                    continue;
                const std::int64_t reduced = m.cost[k] - u[r] - v[c];
                const std::int64_t d = base + reduced;
                if (d < dist[c]) {
                    if (dist[c] == kUnreached)
                        touched.push_back(c);
                    dist[c] = d;
                    pred[c] = r;
                    heap.emplace(d, c);
                }
            }
        };
        scan(source, 0);
        int sink = -1;
        while (!heap.empty()) {
            const auto [d, c] = heap.top();
            heap.pop();
            if (done[c] || d != dist[c])
                continue;
            done[c] = 1;
            finalized.push_back(c);
            if (col_match[c] < 0) {
                sink = c;
                break;
            }
            scan(col_match[c], d);
        }
        if (sink < 0)
            throw std::logic_error("assignment: no augmenting path");
        const std::int64_t reach = dist[sink];
        u[source] += reach;
        for (int c : finalized) {
            v[c] -= reach - dist[c];
            if (c != sink)
                u[col_match[c]] += reach - dist[c];
        }
        for (int c = sink;;) {
            const int r = pred[c];
            const int next = row_match[r];
            row_match[r] = c;
            col_match[c] = r;
            if (r == source)
                break;
            c = next;
        }
    }
    return row_match;
}

void check_cost(std::int64_t cost, const char* what) {
    if (cost < -kMaxAssignmentCost || cost > kMaxAssignmentCost)
        throw std::invalid_argument(std::string("assignment: ") + what + " out of range");
}

int find_root(std::vector<int>& parent, int x) {
    while (parent[x] != x) {
        parent[x] = parent[parent[x]];
        x = parent[x];
    }
    return x;
}

}  // namespace

Assignment solve_assignment(int rows, int cols, const std::vector<AssignmentEntry>& entries,
                            const std::vector<std::int64_t>& row_unmatched_cost,
                            const std::vector<std::int64_t>& col_unmatched_cost) {
    if (rows < 0 || cols < 0)
        throw std::invalid_argument("assignment: negative size");
    if (row_unmatched_cost.size() != static_cast<std::size_t>(rows) ||
        col_unmatched_cost.size() != static_cast<std::size_t>(cols))
        throw std::invalid_argument("assignment: unmatched costs of the wrong length");
    for (std::int64_t c : row_unmatched_cost)
        check_cost(c, "row cost");
    for (std::int64_t c : col_unmatched_cost)
        check_cost(c, "column cost");
    for (const AssignmentEntry& e : entries) {
        if (e.row < 0 || e.row >= rows || e.col < 0 || e.col >= cols)
            throw std::invalid_argument("assignment: entry out of range");
        check_cost(e.cost, "pair cost");
    }

    // The entries in (row, column) order, one per pair, the cheapest of repeats.
    std::vector<AssignmentEntry> sorted = entries;
    std::sort(sorted.begin(), sorted.end(), [](const AssignmentEntry& a, const AssignmentEntry& b) {
        if (a.row != b.row)
            return a.row < b.row;
        if (a.col != b.col)
            return a.col < b.col;
        return a.cost < b.cost;
    });
    sorted.erase(std::unique(sorted.begin(), sorted.end(),
                             [](const AssignmentEntry& a, const AssignmentEntry& b) {
                                 return a.row == b.row && a.col == b.col;
                             }),
                 sorted.end());

    Assignment result;
    result.row_partner.assign(rows, -1);
    result.col_partner.assign(cols, -1);

    // Connected parts: nodes 0..rows-1 are rows, rows..rows+cols-1 columns; a root is always the
    // lowest node of its part.
    std::vector<int> parent(static_cast<std::size_t>(rows) + cols);
    std::iota(parent.begin(), parent.end(), 0);
    for (const AssignmentEntry& e : sorted) {
        const int a = find_root(parent, e.row);
        const int b = find_root(parent, rows + e.col);
        if (a != b)
            parent[std::max(a, b)] = std::min(a, b);
    }
    // Local numbering: each part's rows and columns in increasing order.
    std::vector<int> part_of(parent.size(), -1);
    std::vector<int> local(parent.size(), -1);
    std::vector<std::vector<int>> part_rows;
    std::vector<std::vector<int>> part_cols;
    std::vector<int> part_of_root(parent.size(), -1);
    for (int node = 0; node < rows + cols; ++node) {
        const int root = find_root(parent, node);
        if (part_of_root[root] < 0) {
            part_of_root[root] = static_cast<int>(part_rows.size());
            part_rows.emplace_back();
            part_cols.emplace_back();
        }
        const int p = part_of_root[root];
        part_of[node] = p;
        if (node < rows) {
            local[node] = static_cast<int>(part_rows[p].size());
            part_rows[p].push_back(node);
        } else {
            local[node] = static_cast<int>(part_cols[p].size());
            part_cols[p].push_back(node - rows);
        }
    }
    std::vector<std::vector<AssignmentEntry>> part_entries(part_rows.size());
    for (const AssignmentEntry& e : sorted)
        part_entries[part_of[e.row]].push_back({local[e.row], local[rows + e.col], e.cost});

    for (std::size_t p = 0; p < part_rows.size(); ++p) {
        const std::vector<AssignmentEntry>& pe = part_entries[p];
        if (pe.empty())
            continue;  // a lone row or column: no partner
        const int n = static_cast<int>(part_rows[p].size());
        const int m = static_cast<int>(part_cols[p].size());
        // Rows 0..n-1 real, n..n+m-1 the dummy row of each column; columns 0..m-1 real,
        // m..m+n-1 the dummy column of each row.
        std::vector<std::vector<int>> rows_of_col(m);
        for (const AssignmentEntry& e : pe)
            rows_of_col[e.col].push_back(e.row);
        SquareMatrix sq;
        sq.n = n + m;
        sq.first.reserve(sq.n + 1);
        sq.first.push_back(0);
        std::size_t k = 0;
        for (int i = 0; i < n; ++i) {
            for (; k < pe.size() && pe[k].row == i; ++k) {
                sq.col.push_back(pe[k].col);
                sq.cost.push_back(pe[k].cost);
            }
            sq.col.push_back(m + i);
            sq.cost.push_back(row_unmatched_cost[part_rows[p][i]]);
            sq.first.push_back(static_cast<int>(sq.col.size()));
        }
        for (int j = 0; j < m; ++j) {
            sq.col.push_back(j);
            sq.cost.push_back(col_unmatched_cost[part_cols[p][j]]);
            for (int i : rows_of_col[j]) {
                sq.col.push_back(m + i);
                sq.cost.push_back(0);
            }
            sq.first.push_back(static_cast<int>(sq.col.size()));
        }
        const std::vector<int> match = solve_square(sq);
        for (int i = 0; i < n; ++i) {
            if (match[i] < m) {
                result.row_partner[part_rows[p][i]] = part_cols[p][match[i]];
                result.col_partner[part_cols[p][match[i]]] = part_rows[p][i];
            }
        }
    }

    // The total from the original costs, not from the potentials.
    std::int64_t total = 0;
    std::size_t k = 0;
    for (int r = 0; r < rows; ++r) {
        const int c = result.row_partner[r];
        if (c < 0) {
            total += row_unmatched_cost[r];
            continue;
        }
        while (sorted[k].row < r || (sorted[k].row == r && sorted[k].col < c))
            ++k;
        total += sorted[k].cost;
    }
    for (int c = 0; c < cols; ++c) {
        if (result.col_partner[c] < 0)
            total += col_unmatched_cost[c];
    }
    result.total_cost = total;
    return result;
}

}  // namespace skelvanto
