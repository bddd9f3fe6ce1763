/*
 * Builds the disk page from three cards stacked in the page's card layout and fills them from the
 * coordinator on each refresh. The constructor makes the summary card with a read and a write
 * column split by a thin divider, then a volumes card whose rows are kept by id, then a chart
 * card, and finally calls refresh once. refresh reads the latest disk reading and the preferences,
 * fills both rate columns, and shows the volumes card only when the reading lists volumes. It
 * shows the chart card only when the graphsDisk preference is on. DiskCard paints its own
 * translucent ground and takes a shortcut for repaints that lie wholly inside its straight
 * interior.
 */
#include "Views/Popover/Disk/DiskSection.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

#include <fmt/format.h>

#include "Models/DiskIOReading.h"
#include "Models/Format.h"
#include "Services/Coordinator/MetricsCoordinator.h"
#include "Views/Popover/Disk/DiskThroughputChart.h"
#include "Views/Popover/Parts/ElidedLabel.h"
#include "Views/Popover/Parts/FittedLabel.h"
#include "Views/Popover/Parts/MetricChartView.h"
#include "Views/Popover/Parts/PageParts.h"
#include "Views/VTLTheme.h"

namespace vtl {
namespace {

using namespace page;
using Style = VTLTheme::TextStyle;

// The disk page's card: a rounded, faintly darkened ground, outlined only for the summary.
class DiskCard : public QWidget {
  public:
    // The corner radius, used both for the shape and for deciding when the shortcut in paintEvent
    // applies.
    static constexpr qreal kRadius = 12;

    // The content sits in a vertical layout with equal padding on all four sides; the summary card
    // is the only one built with outlined set.
    DiskCard(QWidget* content, int padding, bool outlined) : outlined_(outlined) {
        auto* l = new QVBoxLayout(this);
        l->setContentsMargins(padding, padding, padding, padding);
        l->addWidget(content);
    }

  protected:
    void paintEvent(QPaintEvent* event) override {
        // Black at alpha 0.4 × 0.45 = 0.18.
        static const QColor ground = QColor::fromRgbF(0, 0, 0, 0.4f * 0.45f);
        QPainter p(this);
        // A value that changed inside the straight part needs only its own rectangles.
        const int inset = int(std::ceil(kRadius));
        // Example: a 300 × 100 card with inset 12 has an interior from (12, 12) to (288, 88); a
        // repaint of a label inside it gets plain fills, while one that touches a corner redraws
        // the whole rounded shape.
        if (rect().adjusted(inset, inset, -inset, -inset).contains(event->rect())) {
            // Over the page's ground, which is drawn there first, as in a whole drawing: a
            // clear to transparent would leave black on an opaque window.
            for (const QRect& r : event->region()) p.fillRect(r, ground);
            return;
        }
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), kRadius, kRadius);
        p.fillPath(shape, ground);
        if (outlined_) {
            QColor line = VTLTheme::separator();
            // The outline is the separator colour faded to 60 % of its alpha.
            line.setAlphaF(line.alphaF() * 0.6f);
            QPen pen(line, 0.5);
            pen.setCapStyle(Qt::FlatCap);
            pen.setJoinStyle(Qt::MiterJoin);
            p.setPen(pen);
            QPainterPath border;
            // Inset by a quarter pixel, half the 0.5 pen width, so the stroke lies inside the
            // widget instead of being clipped at its edges.
            border.addRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), kRadius - 0.25, kRadius - 0.25);
            p.drawPath(border);
        }
    }

  private:
    bool outlined_;
};

}  // namespace

DiskSection::DiskSection(MetricsCoordinator& coordinator, QWidget* parent) : MetricPage(coordinator, parent) {
    // Summary card.
    {
        QBoxLayout* l = nullptr;
        // column returns the content widget and hands back its layout through l.
        QWidget* content = column(12, &l);
        auto* row = new QHBoxLayout;
        row->setSpacing(12);
        read_ = makeRateColumn("diskRead", VTLTheme::cyan(), row);
        auto* divider = new QWidget;
        // A 1 × 50 strip filled with the separator colour through its palette, which
        // autoFillBackground paints.
        divider->setFixedSize(1, 50);
        divider->setAutoFillBackground(true);
        QPalette pal = divider->palette();
        pal.setColor(QPalette::Window, VTLTheme::separator());
        divider->setPalette(pal);
        row->addWidget(divider, 0, Qt::AlignTop);
        write_ = makeRateColumn("diskWrite", VTLTheme::orange(), row);
        l->addLayout(row);
        auto* card = new DiskCard(content, 14, true);
        card->setObjectName(QStringLiteral("diskSummaryCard"));
        cards().addWidget(card);
    }
    // Volumes card.
    {
        QBoxLayout* l = nullptr;
        QWidget* content = column(8, &l);
        volumesTitle_ = makeSectionHeader("diskVolumesTitle");
        l->addWidget(volumesTitle_);
        QBoxLayout* rows = nullptr;
        l->addWidget(column(8, &rows));
        // volumeRows_ keeps the inner column's layout so updateVolumes can place the volume rows
        // in it.
        volumeRows_ = static_cast<QVBoxLayout*>(rows);
        volumesCard_ = new DiskCard(content, 12, false);
        volumesCard_->setObjectName(QStringLiteral("diskVolumesCard"));
        cards().addWidget(volumesCard_);
    }
    // Chart card.
    {
        QBoxLayout* l = nullptr;
        QWidget* content = column(8, &l);
        chartTitle_ = makeSectionHeader("diskChartTitle");
        l->addWidget(chartTitle_);
        chart_ = new DiskThroughputChart;
        chart_->setObjectName(QStringLiteral("diskChart"));
        // The chart's height is fixed at 90; only its width follows the card.
        chart_->setFixedHeight(90);
        l->addWidget(chart_);
        chartCard_ = new DiskCard(content, 12, false);
        chartCard_->setObjectName(QStringLiteral("diskChartCard"));
        cards().addWidget(chartCard_);
    }
    // The first refresh sets texts and card visibility before the page is first shown.
    refresh();
}

DiskSection::~DiskSection() = default;

DiskSection::RateColumn DiskSection::makeRateColumn(const char* objectName, const QColor& tint, QBoxLayout* into) {
    RateColumn c;
    QBoxLayout* l = nullptr;
    QWidget* w = column(4, &l);
    w->setObjectName(QString::fromLatin1(objectName));
    // A FittedLabel at size 28, demi-bold, tinted through WindowText with the column's colour.
    auto* rate = new FittedLabel(VTLTheme::font(28, QFont::DemiBold));
    QPalette pal = rate->palette();
    pal.setColor(QPalette::WindowText, tint);
    rate->setPalette(pal);
    rate->setObjectName(QStringLiteral("rate"));
    c.rate = rate;
    c.label = makeLabel(VTLTheme::font(Style::caption, QFont::DemiBold), VTLTheme::secondaryText(), "label");
    c.iops = makeLabel(VTLTheme::font(Style::caption2), VTLTheme::tertiaryText(), "iops");
    l->addWidget(c.rate);
    l->addWidget(c.label);
    l->addWidget(c.iops);
    // The two columns share the row equally, whatever their figures read.
    w->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Stretch 1 for each column, together with the Ignored policy, splits the row equally.
    into->addWidget(w, 1, Qt::AlignTop);
    return c;
}

// volumes_.show gets the volume ids in reading order and a factory that builds one row's widgets;
// the loop below then indexes volumes_ by the same position as volumes.
void DiskSection::updateVolumes(const std::vector<DiskIOSnapshot>& volumes) {
    std::vector<std::string> ids;
    ids.reserve(volumes.size());
    for (const auto& v : volumes) ids.push_back(v.id());
    volumes_.show(*volumeRows_, std::move(ids), [] {
        VolumeRow r;
        r.widget = new QWidget;
        r.widget->setObjectName(QStringLiteral("diskVolumeRow"));
        auto* row = new QHBoxLayout(r.widget);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        auto* symbol = new QLabel;
        // A drive symbol at size 14 in the secondary colour.
        setSymbol(symbol, "internaldrive", VTLTheme::secondaryText(), 14);
        // One line: a long model name ends in an ellipsis rather than widening the page.
        r.name = new ElidedLabel;
        r.name->setObjectName(QStringLiteral("name"));
        r.name->setFont(VTLTheme::font(Style::caption));
        setColor(r.name, VTLTheme::primaryText());
        auto* counts = new QVBoxLayout;
        counts->setSpacing(1);
        r.read = makeLabel(VTLTheme::font(Style::caption2), VTLTheme::secondaryText(), "read");
        r.written = makeLabel(VTLTheme::font(Style::caption2), VTLTheme::secondaryText(), "written");
        counts->addWidget(r.read, 0, Qt::AlignRight);
        counts->addWidget(r.written, 0, Qt::AlignRight);
        row->addWidget(symbol);
        row->addWidget(r.name, 1);
        row->addLayout(counts);
        return r;
    });
    for (std::size_t i = 0; i < volumes.size(); ++i) {
        volumes_[i].name->setFullText(QString::fromStdString(volumes[i].name));
        // The counters are written on every refresh as "R " and "W " followed by the compact byte
        // size.
        setText(volumes_[i].read, "R " + format::compactSize(volumes[i].bytesRead));
        setText(volumes_[i].written, "W " + format::compactSize(volumes[i].bytesWritten));
    }
}

void DiskSection::refresh() {
    // latest is empty until a first reading exists; the rate columns then receive nullopt
    // throughout.
    const auto& latest = coordinator_.diskIO().latest.value();
    const auto& prefs = coordinator_.preferences.value();

    // Fills one rate column; when there is no operations figure the iops label is hidden and its
    // old text left in place.
    auto fill = [](RateColumn& c, std::optional<double> rate, std::optional<double> iops, L10n::Key label) {
        // The cast holds because makeRateColumn always stores a FittedLabel in rate.
        static_cast<FittedLabel*>(c.rate)->setFigure(QString::fromStdString(format::diskThroughput(rate)));
        setText(c.label, localized(label));
        if (iops) setText(c.iops, format::operationsPerSecond(*iops));
        c.iops->setVisible(iops.has_value());
    };
    fill(read_, latest ? latest->bytesReadPerSecond : std::nullopt, latest ? latest->readIOPS : std::nullopt,
         L10n::Key::disk_read);
    fill(write_, latest ? latest->bytesWrittenPerSecond : std::nullopt, latest ? latest->writeIOPS : std::nullopt,
         L10n::Key::disk_write);

    // With no reading or an empty volume list the card is hidden, and its rows are not updated
    // while it is hidden.
    const bool showVolumes = latest && !latest->volumes.empty();
    volumesCard_->setVisible(showVolumes);
    if (showVolumes) {
        // The header text is set again on each refresh from localized.
        setSectionHeader(volumesTitle_, localized(L10n::Key::disk_volumes));
        updateVolumes(latest->volumes);
    }

    // The chart is fed only while its card is visible.
    chartCard_->setVisible(prefs.graphsDisk);
    if (prefs.graphsDisk) {
        setSectionHeader(chartTitle_, localized(L10n::Key::disk_history));
        // The chart's window comes from the history range preference through
        // MetricChartView::windowSeconds.
        chart_->update(coordinator_.diskReadHistory().value(), coordinator_.diskWriteHistory().value(),
                       MetricChartView::windowSeconds(prefs.historyRange));
    }
}

}  // namespace vtl
