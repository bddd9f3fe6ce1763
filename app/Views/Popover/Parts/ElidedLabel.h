#pragma once
#include <QLabel>

namespace vtl {

// One line of plain text that gives way to its neighbours: it asks for its whole width but
// accepts less, and then ends in an ellipsis (the whole text becomes its tooltip). The text is
// never read as markup, so a process that names itself "<b>…" shows exactly that name.
class ElidedLabel : public QLabel {
    Q_OBJECT
  public:
    explicit ElidedLabel(Qt::TextElideMode mode = Qt::ElideRight, QWidget* parent = nullptr);

    void setFullText(const QString& text);
    const QString& fullText() const { return full_; }
    bool isElided() const { return text() != full_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void fit();

    QString full_;
    Qt::TextElideMode mode_;
};

}  // namespace vtl
