#pragma once
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QVBoxLayout;

namespace vtl {

// The menu-bar tiles in their order, one row each: a drag handle, the tile's visibility
// switch, and arrows that move it one place. A row is reordered by dragging it with the mouse
// inside the list: while the pointer moves over the other rows the list shows the new order,
// and the order is written once, when the button is released (wherever that is). The dragged
// row is dimmed until then.
class TileList : public QWidget {
    Q_OBJECT
  public:
    struct Row {
        std::string id;
        QWidget* widget = nullptr;
    };
    // Builds the content of one row (switch and arrows) into `row` for a tile id.
    using RowBuilder = std::function<void(const std::string& id, QWidget& row)>;
    using OrderWriter = std::function<void(std::vector<std::string>)>;

    TileList(RowBuilder build, OrderWriter write, QWidget* parent = nullptr);

    // Shows `order`; rows are rebuilt only when it differs from what is shown, and never while
    // a row is dragged.
    void setOrder(const std::vector<std::string>& order);
    const std::vector<std::string>& shownOrder() const { return order_; }
    const std::vector<Row>& rows() const { return rows_; }
    QWidget* rowFor(const std::string& id) const;
    const std::optional<std::string>& draggingItem() const { return dragging_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void rebuild();
    void dragOver(const QPoint& globalPos);
    void endDrag();
    void relayout();

    RowBuilder build_;
    OrderWriter write_;
    QVBoxLayout* layout_ = nullptr;
    std::vector<std::string> order_;
    std::vector<Row> rows_;
    std::optional<std::string> pressed_;
    QPoint pressPos_;
    std::optional<std::string> dragging_;
};

}  // namespace vtl
