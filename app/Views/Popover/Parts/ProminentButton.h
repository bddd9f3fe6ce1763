#pragma once
#include <QAbstractButton>

#include <string>

namespace vtl {

class ActivitySpinner;

// A small filled button in the accent colour: an optional symbol (or, while busy, a spinning
// indicator in its place) and a short text. Disabled, it fades and takes no clicks.
class ProminentButton : public QAbstractButton {
    Q_OBJECT
  public:
    explicit ProminentButton(const std::string& text = {}, const char* symbol = nullptr, QWidget* parent = nullptr);

    void setLabel(const std::string& text);
    // Shows the spinner in place of the symbol.
    void setBusy(bool busy);
    bool isBusy() const;
    ActivitySpinner* spinner() const { return spinner_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    QRect leadingRect() const;

    const char* symbol_;
    ActivitySpinner* spinner_ = nullptr;
};

}  // namespace vtl
