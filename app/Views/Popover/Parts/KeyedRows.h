#pragma once
#include <QBoxLayout>
#include <QWidget>

#include <cstddef>
#include <string>
#include <vector>

namespace vtl {

// A column of rows, one per key of a list (disks, interfaces). While the list names the same
// keys in the same order the rows stay and only their texts change; another list replaces them
// all. `Row` holds its `widget` (owned by the column's layout) and the labels the page fills.
template <class Row>
class KeyedRows {
  public:
    // Makes the rows anew when `keys` differ from the last ones: `make()` builds each row,
    // whose widget goes into `column`.
    template <class Make>
    void show(QBoxLayout& column, std::vector<std::string> keys, Make&& make) {
        if (keys == keys_) return;
        for (auto& r : rows_) delete r.widget;
        rows_.clear();
        rows_.reserve(keys.size());
        for (std::size_t i = 0; i < keys.size(); ++i) {
            rows_.push_back(make());
            column.addWidget(rows_.back().widget);
        }
        keys_ = std::move(keys);
    }
    Row& operator[](std::size_t i) { return rows_[i]; }
    std::size_t size() const { return rows_.size(); }

  private:
    std::vector<std::string> keys_;
    std::vector<Row> rows_;
};

}  // namespace vtl
