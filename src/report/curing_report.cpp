// SPDX-License-Identifier: GPL-3.0-or-later
#include "report/curing_report.h"

#include <QGraphicsScene>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include "report/curing_curve.h"

namespace {

constexpr int Dpi = 300;

int Mm(double millimetres) {
    return static_cast<int>(millimetres / 25.4 * Dpi);
}

}  // namespace

void WriteCuringReport(const QString& recordName, CurveColumns curve, const CuringSummary& summary,
                       double datum, QIODevice& output) {
    {
        QPdfWriter pdf(&output);
        pdf.setPageSize(QPageSize(QPageSize::A4));
        pdf.setPageMargins(QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter);
        pdf.setResolution(Dpi);
        pdf.setTitle(QStringLiteral("Průběh teplot: %1").arg(recordName));
        pdf.setCreator(QStringLiteral("ovladani"));

        QPainter painter(&pdf);
        const int width = painter.viewport().width();
        QFont font = painter.font();
        font.setPointSizeF(16);
        font.setBold(true);
        painter.setFont(font);
        int y = 0;
        painter.drawText(QRect(0, y, width, Mm(10)), Qt::AlignLeft | Qt::AlignVCenter,
                         QStringLiteral("Průběh teplot při ošetřování betonu"));
        y += Mm(12);
        font.setPointSizeF(10);
        font.setBold(false);
        painter.setFont(font);
        painter.drawText(QRect(0, y, width, Mm(6)), Qt::AlignLeft | Qt::AlignVCenter,
                         QStringLiteral("Záznam: %1").arg(recordName));
        y += Mm(6);
        painter.drawText(QRect(0, y, width, Mm(6)), Qt::AlignLeft | Qt::AlignVCenter,
                         QStringLiteral("Období: %1 až %2").arg(summary.first, summary.last));
        y += Mm(9);

        // The chart is laid out at screen size, so that its texts keep their proportions, and
        // drawn as a picture: a month of polls as lines would make a PDF of many megabytes.
        CuringCurve drawn;
        drawn.Load(std::move(curve));
        QGraphicsScene scene;
        QChart* chart = drawn.Release();
        scene.addItem(chart);
        const QSizeF chartSize(900, 560);
        chart->resize(chartSize);
        const int chartHeight = width * 560 / 900;
        QImage picture(QSize(width, chartHeight), QImage::Format_RGB32);
        picture.fill(Qt::white);
        {
            QPainter onPicture(&picture);
            onPicture.setRenderHint(QPainter::Antialiasing);
            scene.render(&onPicture, QRectF(picture.rect()), QRectF(QPointF(0, 0), chartSize));
        }
        painter.drawImage(QRect(0, y, width, chartHeight), picture);
        y += chartHeight + Mm(8);

        font.setFamily(QStringLiteral("monospace"));
        painter.setFont(font);
        QStringList lines = SummaryLines(summary);
        lines.append(QStringLiteral("datum_c: %1").arg(QString::number(datum, 'f', 1)));
        for (const QString& line : lines) {
            painter.drawText(QRect(0, y, width, Mm(5.5)), Qt::AlignLeft | Qt::AlignVCenter, line);
            y += Mm(5.5);
        }
    }
}
