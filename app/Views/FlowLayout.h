#pragma once
#include <QLayout>
#include <QList>

#include <optional>
#include <vector>

namespace vtl {

// Lays its items out left to right, wrapping onto a new row when the next item does not fit,
// each row centred on its own. Items keep their ideal size (their size hint). Nothing is
// cached between calls.
class FlowLayout : public QLayout {
  public:
    struct ItemSize {
        double width = 0;
        double height = 0;
    };
    struct Point {
        double x = 0;
        double y = 0;
    };
    struct Row {
        std::vector<int> indices;  // positions in the item list, in order
        double width = 0;          // item widths plus the spacing between neighbours
        double height = 0;         // the tallest item
        bool operator==(const Row&) const = default;
    };

    // Greedy filling: a row is closed only when the next item does not fit, so a row exactly
    // `maxWidth` wide does not wrap, and an item wider than `maxWidth` gets a row of its own.
    static std::vector<Row> computeRows(double maxWidth, const std::vector<ItemSize>& items, double spacing);
    // The size the rows need: `proposedWidth` (or, when absent, the widest row) by the row
    // heights plus the row spacing between them.
    static ItemSize sizeThatFits(const std::vector<Row>& rows, std::optional<double> proposedWidth, double rowSpacing);
    // The top-left corner of every item, by item index, for the given bounds.
    static std::vector<Point> placements(const std::vector<Row>& rows, const std::vector<ItemSize>& items, double left,
                                         double top, double boundsWidth, double spacing, double rowSpacing);

    FlowLayout(double spacing, double rowSpacing, QWidget* parent = nullptr);
    ~FlowLayout() override;

    double flowSpacing() const { return spacing_; }
    double rowSpacing() const { return rowSpacing_; }

    void addItem(QLayoutItem* item) override;
    int count() const override { return static_cast<int>(items_.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

  private:
    // The sizes of the shown items; `indices` receives their positions in the item list.
    std::vector<ItemSize> itemSizes(std::vector<int>* indices = nullptr) const;

    double spacing_;
    double rowSpacing_;
    QList<QLayoutItem*> items_;
};

}  // namespace vtl
