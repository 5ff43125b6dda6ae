#pragma once

#include <string>
#include <vector>

// Rows of text in fixed-width columns measured in terminal cells (see
// DisplayCells): a cell too long for its column is cut with "…", columns
// are two spaces apart, and no line ends in blanks.
class TerminalTable {
public:
    enum class Align { Left, Right };
    struct Column {
        int cells;
        Align align = Align::Left;
    };

    explicit TerminalTable(std::vector<Column> columns);

    // One line (without its line end) of the given cells, one per column;
    // missing cells are empty, extra ones left out.
    std::string row(const std::vector<std::string>& cells) const;

private:
    std::vector<Column> m_columns;
};
