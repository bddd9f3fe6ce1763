/*
 * Wraps the layout's shown items into rows and centres each row, using three static steps that the
 * QLayout overrides share: computeRows splits the sizes into greedy rows, sizeThatFits totals
 * their extent, and placements turns rows into top-left points. heightForWidth and sizeHint rerun
 * the split for a given width or an unbounded one; setGeometry reruns it for the real rectangle
 * and applies the points. The steps see only shown items, so setGeometry maps each result back to
 * items_ through the indices that itemSizes records.
 */
#include "Views/FlowLayout.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <QWidget>

namespace vtl {

std::vector<FlowLayout::Row> FlowLayout::computeRows(double maxWidth, const std::vector<ItemSize>& items,
                                                     double spacing) {
    std::vector<Row> rows;
    if (items.empty()) return rows;
    Row current;
    for (int i = 0; i < static_cast<int>(items.size()); ++i) {
        const auto& item = items[static_cast<std::size_t>(i)];
        if (current.indices.empty()) {
            current.width = item.width;
        } else if (maxWidth < current.width + spacing + item.width) {
            rows.push_back(std::move(current));
            current = Row{};
            current.width = item.width;
        } else {
            current.width += spacing + item.width;
        }
        current.indices.push_back(i);
        current.height = std::max(current.height, item.height);
    }
    // The last row is never closed inside the loop, so it is pushed here; because items is
    // non-empty, this row holds at least one index.
    rows.push_back(std::move(current));
    return rows;
}

FlowLayout::ItemSize FlowLayout::sizeThatFits(const std::vector<Row>& rows, std::optional<double> proposedWidth,
                                              double rowSpacing) {
    ItemSize size;
    if (proposedWidth) {
        size.width = *proposedWidth;
    } else {
        for (const auto& r : rows) size.width = std::max(size.width, r.width);
    }
    if (rows.empty()) return size;
    for (const auto& r : rows) size.height += r.height;
    // rows is non-empty here, so rows.size() - 1 cannot wrap round, and a single row adds no
    // spacing.
    size.height += rowSpacing * static_cast<double>(rows.size() - 1);
    return size;
}

std::vector<FlowLayout::Point> FlowLayout::placements(const std::vector<Row>& rows, const std::vector<ItemSize>& items,
                                                      double left, double top, double boundsWidth, double spacing,
                                                      double rowSpacing) {
    std::vector<Point> out(items.size());
    double y = top;
    for (const auto& row : rows) {
        // A row narrower than the bounds starts half the leftover in (a row of 90 in bounds of 100
        // starts at left + 5); a row wider than the bounds starts at left rather than to its left.
        double x = left + std::max(0.0, (boundsWidth - row.width) / 2);
        for (int i : row.indices) {
            const auto& item = items[static_cast<std::size_t>(i)];
            // An item shorter than its row is centred vertically within it.
            out[static_cast<std::size_t>(i)] = {x, y + (row.height - item.height) / 2};
            x += item.width + spacing;
        }
        y += row.height + rowSpacing;
    }
    return out;
}

FlowLayout::FlowLayout(double spacing, double rowSpacing, QWidget* parent)
    : QLayout(parent), spacing_(spacing), rowSpacing_(rowSpacing) {
    setContentsMargins(0, 0, 0, 0);
}

// The layout owns its QLayoutItems, so each one is taken out and deleted here.
FlowLayout::~FlowLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) {
    items_.append(item);
    invalidate();
}

QLayoutItem* FlowLayout::itemAt(int index) const {
    return index >= 0 && index < items_.size() ? items_[index] : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index) {
    if (index < 0 || index >= items_.size()) return nullptr;
    QLayoutItem* item = items_.takeAt(index);
    invalidate();
    return item;
}

std::vector<FlowLayout::ItemSize> FlowLayout::itemSizes(std::vector<int>* indices) const {
    std::vector<ItemSize> sizes;
    sizes.reserve(static_cast<std::size_t>(items_.size()));
    for (int i = 0; i < items_.size(); ++i) {
        // A hidden widget takes no place in the flow.
        if (items_[i]->isEmpty()) continue;
        const QSize s = items_[i]->sizeHint();
        sizes.push_back({double(s.width()), double(s.height())});
        if (indices) indices->push_back(i);
    }
    return sizes;
}

int FlowLayout::heightForWidth(int width) const {
    const QMargins m = contentsMargins();
    const double inner = width - m.left() - m.right();
    const auto rows = computeRows(inner, itemSizes(), spacing_);
    return static_cast<int>(std::ceil(sizeThatFits(rows, inner, rowSpacing_).height)) + m.top() + m.bottom();
}

QSize FlowLayout::sizeHint() const {
    const QMargins m = contentsMargins();
    // An infinite width never wraps, so the hint is a single row as wide as all the items and
    // their spacings together.
    const auto rows = computeRows(std::numeric_limits<double>::infinity(), itemSizes(), spacing_);
    const auto size = sizeThatFits(rows, std::nullopt, rowSpacing_);
    return {static_cast<int>(std::ceil(size.width)) + m.left() + m.right(),
            static_cast<int>(std::ceil(size.height)) + m.top() + m.bottom()};
}

QSize FlowLayout::minimumSize() const {
    const QMargins m = contentsMargins();
    // The minimum is only the margins, so the layout can be squeezed to any width; heightForWidth
    // then supplies the height that the wrapping needs.
    return {m.left() + m.right(), m.top() + m.bottom()};
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    const QRect r = rect.marginsRemoved(contentsMargins());
    std::vector<int> indices;
    const auto sizes = itemSizes(&indices);
    const auto rows = computeRows(r.width(), sizes, spacing_);
    const auto at = placements(rows, sizes, r.left(), r.top(), r.width(), spacing_, rowSpacing_);
    // sizes and at are indexed by position among shown items, and indices[k] names the matching
    // entry of items_; hidden items are not given any geometry.
    for (std::size_t k = 0; k < indices.size(); ++k) {
        const auto& s = sizes[k];
        const auto& p = at[k];
        items_[indices[k]]->setGeometry(QRect(qRound(p.x), qRound(p.y), qRound(s.width), qRound(s.height)));
    }
}

}  // namespace vtl
