#pragma once
#include <QColor>
#include <QFont>

#include <string>

#include "Models/DisplayPreferences.h"
#include "Services/Localization/L10n.h"

class QBoxLayout;
class QLabel;
class QObject;
class QWidget;

namespace vtl::page {

// The small building blocks the metric pages share. Every setter changes a label only when
// its text or colour really changed, so a tick repaints just what moved.

QLabel* makeLabel(const QFont& font, const QColor& color, const char* objectName = nullptr);
void setText(QLabel* label, const std::string& text);
// Shows a catalogue text whose words between "**" markers are emphasised: those words bold,
// the markers gone, everything else as written (a lone marker stays).
void setEmphasisedText(QLabel* label, const std::string& text);
void setColor(QLabel* label, const QColor& color);
std::string localized(L10n::Key key);
// The title of the history charts for the chosen range.
std::string historyTitle(DisplayPreferences::HistoryRange range);

// The name a screen reader hears for a control that acts on one of several alike things (a
// tile's arrow, a fan's Automatic): what it acts on, then what it does ("CPU: Move up").
std::string actingOn(const std::string& subject, const std::string& action);

// A bare widget holding a vertical box with the given spacing and no margins.
QWidget* column(int spacing, QBoxLayout** layoutOut);

// A card title: caption, semibold, secondary; shown in upper case.
QLabel* makeSectionHeader(const char* objectName = nullptr);
void setSectionHeader(QLabel* header, const std::string& title);

// The content of a card that waits for its first reading: a spinner and `text` (subheadline).
QWidget* makeWaiting(QLabel** text, const char* textObjectName);
// The content of a card that says why there is nothing to show: a symbol (secondary, 20 px)
// above `text` (callout, secondary, wrapped).
QWidget* makeNote(const char* symbol, QLabel** text, const char* textObjectName);

// A labelled value: the symbol in the accent colour in an 18 px column, the label, a spacer and
// the value (monospaced digits, secondary). `wrapValue` lets a long value wrap onto further
// lines aligned trailing; otherwise it stays on one line.
struct Row {
    QWidget* widget = nullptr;
    QLabel* symbol = nullptr;
    QLabel* label = nullptr;
    QLabel* value = nullptr;
};
Row makeRow(const char* symbol, const char* objectName, bool wrapValue = false);
void setRow(Row& row, const std::string& label, const std::string& value);
void setSymbol(QLabel* symbolLabel, const char* symbol, const QColor& color, int size);

}  // namespace vtl::page
