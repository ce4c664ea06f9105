/*
 * Draws push buttons and tool buttons through the base style, then adds a focus ring on top of
 * them when the option marks the control as focused.
 */
#include "FocusRingStyle.h"

#include <QPainter>
#include <QStyleOption>

namespace {

void DrawRing(const QStyleOption& option, QPainter& painter) {
    if (!(option.state & QStyle::State_HasFocus))
        return;
    // The painter is saved and restored, so the base style's later drawing keeps its own pen,
    // brush and render hints.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(option.palette.color(QPalette::Highlight), 2));
    painter.setBrush(Qt::NoBrush);
    // The 2-pixel pen is centred on the outline. An inset of 1.5 on each side keeps the whole
    // stroke inside the control's rect, with 3-pixel rounded corners.
    painter.drawRoundedRect(QRectF(option.rect).adjusted(1.5, 1.5, -1.5, -1.5), 3, 3);
    painter.restore();
}

} // namespace

void TFocusRingStyle::drawControl(ControlElement element, const QStyleOption* option,
                                  QPainter* painter, const QWidget* widget) const {
    QProxyStyle::drawControl(element, option, painter, widget);
    if (element == CE_PushButton && option && painter)
        DrawRing(*option, *painter);
}

void TFocusRingStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                         QPainter* painter, const QWidget* widget) const {
    QProxyStyle::drawComplexControl(control, option, painter, widget);
    if (control == CC_ToolButton && option && painter)
        DrawRing(*option, *painter);
}
