#pragma once
#include <QAbstractListModel>
#include <QFontMetrics>
#include <QListView>
#include <QLocale>
#include <QStyledItemDelegate>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Models/ProcessSnapshot.h"
#include "Views/AccessibleFigure.h"
#include "Views/Popover/Parts/PageParts.h"
#include "Views/WhileShown.h"
#include "platform/async/Executor.h"
#include "platform/observe/Cancellable.h"

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QStackedWidget;
class QToolButton;

namespace vtl {

class ActivitySpinner;
class HogScroll;
class MetricsCoordinator;
struct Runtime;

// The shown processes, one row per pid, in the process manager's order. A new list whose
// order is the same only repaints the rows whose values changed; in another order the rows
// views hold on to (their current one) follow their processes.
class ProcessListModel : public QAbstractListModel {
    Q_OBJECT
  public:
    using QAbstractListModel::QAbstractListModel;
    void setProcesses(std::vector<ProcessSnapshot> list);
    const std::vector<ProcessSnapshot>& processes() const { return list_; }
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    const ProcessSnapshot* at(int row) const;

  private:
    std::vector<ProcessSnapshot> list_;
};

// Draws one process row: name with a nice badge, path, CPU, memory, pid and the menu button.
// Names and paths are drawn as plain text.
class ProcessRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
  public:
    static constexpr int kCPUWidth = 52, kMemWidth = 60, kPIDWidth = 56, kMenuWidth = 22, kSpacing = 8, kInset = 12;

    explicit ProcessRowDelegate(QObject* parent = nullptr) : QStyledItemDelegate(parent) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // The menu button's area in a row of `rowRect`.
    static QRect menuRect(const QRect& rowRect);
    // The width of the name's column in a row of `rowRect`, and the name as drawn in `width`
    // (the first line, whole or cut in the middle; a nice badge takes none of it).
    static int nameWidth(const QRect& rowRect);
    static QString shownName(const ProcessSnapshot& snapshot, int width, const QFontMetrics& metrics);
    std::int32_t hoveredPid = -1;
};

// The rows as a list: a click on a row's "…", the Menu key or Shift+F10 on the focused row, or a
// screen reader's ShowMenu action on a row opens that row's menu, below its "…". The focused
// row is drawn with a ring where the keyboard brought the focus. The current row stays on its
// process, by pid, through every refresh while the process lives, and the list keeps its
// scroll position.
class ProcessListView : public QListView, public AccessibleRowMenus {
    Q_OBJECT
  public:
    explicit ProcessListView(ProcessListModel& model, QWidget* parent = nullptr);
    // Opens the menu of a process at a point on screen; only the user's own, changeable
    // processes have one.
    std::function<void(const ProcessSnapshot&, const QPoint&)> onMenu;

    bool rowHasMenu(int row) const override;
    void openRowMenu(int row) override;
    QString rowDescription(int row) const override;

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

  private:
    ProcessListModel& model_;
    int heldRow_ = -1;  // the current row while the model changes its order
};

// The process page: a filter, the list with the hog panel above it, counts and the list's
// age. While on screen it refreshes the list at once and then 2 s after each refresh ends;
// refreshes asked for while one runs are folded into one more. A priority change chosen in a
// row is confirmed, applied through the process manager, and its error shown.
class ProcessTab : public QWidget {
    Q_OBJECT
  public:
    struct PendingRenice {
        std::uint64_t id;  // distinct for every request
        ProcessSnapshot snapshot;
        std::int32_t nice;
    };
    static constexpr Duration kRefreshPause = std::chrono::seconds(2);

    explicit ProcessTab(MetricsCoordinator& coordinator, QWidget* parent = nullptr);
    ~ProcessTab() override;

    // The filter as typed.
    void setSearch(const QString& text);
    QString search() const;
    const std::vector<ProcessSnapshot>& filteredProcesses() const { return model_->processes(); }

    // A row's menu choice: held until confirmed.
    void requestRenice(const ProcessSnapshot& snapshot, std::int32_t nice);
    const std::optional<PendingRenice>& pendingRenice() const { return pending_; }
    // The confirmation closes at once; the outcome (an alert on failure) shows once known.
    void applyRenice(const PendingRenice& request);
    void cancelRenice();
    const std::optional<std::string>& alertError() const { return alertError_; }
    void dismissAlert();

    // The refresh button's press.
    void refreshNow();
    // Where the hog panel goes, above the column headers; shown only with the hog detector on.
    QWidget* hogPanelHost() const { return hogHost_; }

    ProcessListView* listView() const { return list_; }
    QLabel* countsLabel() const { return counts_; }
    QLabel* updatedLabel() const { return updated_; }
    QLabel* emptyLabel() const { return emptyText_; }
    QWidget* confirmation() const { return confirm_; }
    QWidget* alert() const { return alert_; }
    // In the system's locale, as the desktop's clocks say it ("12 sec. ago", "vor 12 Sek.").
    static std::string agePhrase(std::chrono::seconds age, const QLocale& locale = QLocale::system());

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // While the confirmation or the alert is up, Tab goes round its buttons only.
    bool focusNextPrevChild(bool next) override;

  private:
    void redraw();
    void showAge();
    void startRefresh();
    void refreshFinished();
    void openRowMenu(const ProcessSnapshot& snapshot, const QPoint& globalPos);
    void showOverlays();
    // The keyboard back on the row of `pid` (where it is still listed) once a card closes.
    void focusRow(std::int32_t pid);

    MetricsCoordinator& coordinator_;
    Runtime& rt_;
    QLineEdit* filter_ = nullptr;
    ActivitySpinner* spinner_ = nullptr;
    QToolButton* refresh_ = nullptr;
    QWidget* hogHost_ = nullptr;
    HogScroll* hogScroll_ = nullptr;
    QHBoxLayout* headers_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    ProcessListView* list_ = nullptr;
    ProcessListModel* model_ = nullptr;
    ProcessRowDelegate* delegate_ = nullptr;
    QLabel* emptySymbol_ = nullptr;
    QLabel* emptyText_ = nullptr;
    QLabel* counts_ = nullptr;
    QLabel* updated_ = nullptr;
    QWidget* confirm_ = nullptr;
    QLabel* confirmTitle_ = nullptr;
    QLabel* confirmMessage_ = nullptr;
    QWidget* alert_ = nullptr;
    QLabel* alertMessage_ = nullptr;

    std::optional<PendingRenice> pending_;
    std::optional<std::string> alertError_;
    std::uint64_t nextRequestId_ = 1;
    std::int32_t cardPid_ = -1;  // the process the last confirmation was about
    WhileShown whileShown_;
    bool refreshing_ = false;
    bool refreshAgain_ = false;
    bool looping_ = false;
    std::optional<TimerId> pause_;
    std::optional<TimerId> ageTick_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vtl
