#include "Banner.h"

#include <QPainter>
#include <algorithm>

TBanner::TBanner(QWidget* parent) : QLabel(parent) {}

void TBanner::paintEvent(QPaintEvent*) {
    const QPixmap picture = pixmap();
    if (picture.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const double scale =
        std::min({1.0, double(width()) / picture.width(), double(height()) / picture.height()});
    const QSize size = (QSizeF(picture.size()) * scale).toSize();
    const QRect placed(QPoint(width() - size.width(), height() - size.height()), size);
    // The picture's left edge and top row hold no lettering: stretched, they fill the rest of
    // the strip with the same sky.
    painter.drawPixmap(QRect(0, 0, placed.left(), height()), picture,
                       QRect(0, 0, 1, picture.height()));
    painter.drawPixmap(QRect(placed.left(), 0, placed.width(), placed.top()), picture,
                       QRect(0, 0, picture.width(), 1));
    painter.drawPixmap(placed, picture);
}
