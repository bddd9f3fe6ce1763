#pragma once
#include <QWidget>

#include "Views/PopoverSection.h"

class QLabel;

namespace vtl {

// The page of a section whose own page is not part of the program yet: one plain card with
// the section's title.
class SectionPlaceholder : public QWidget {
    Q_OBJECT
  public:
    explicit SectionPlaceholder(PopoverSection section, QWidget* parent = nullptr);

    PopoverSection section() const { return section_; }
    QString title() const;

  private:
    PopoverSection section_;
    QLabel* title_ = nullptr;
};

}  // namespace vtl
