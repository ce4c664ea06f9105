#pragma once

#include <QProxyStyle>

// The desktop's style with a clear ring around a focused button: many styles mark it with a
// shade too faint to find on the banner's blue, and a keyboard user must see where Enter or
// Space goes.
class TFocusRingStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                            QPainter* painter, const QWidget* widget = nullptr) const override;
};
