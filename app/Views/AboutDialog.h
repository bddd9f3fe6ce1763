#pragma once
#include <QDialog>

namespace vtl {

// The program's About window in the dark look: its icon, name, version and build, a one-line
// description, the licence with its copyright line and the note on what it reads and changes.
class AboutDialog : public QDialog {
    Q_OBJECT
  public:
    static constexpr const char* kTitle = "About Vantorel";
    static constexpr int kWidth = 360;
    // As in LICENSE.
    static constexpr const char* kCopyright = "Copyright the Vantorel developers";

    explicit AboutDialog(QWidget* parent = nullptr);
    // Opens a new dialog that deletes itself when closed.
    static AboutDialog* present(QWidget* parent = nullptr);
    // "Version 1.0.0 (a1b2c3d)"; "—" for what the build did not know.
    static QString versionLine();
};

}  // namespace vtl
