#pragma once

#include <QLabel>

// The header's banner, a wide picture with the wordmark at its right end. It is never
// stretched out of shape: where the strip is narrower than the picture it is drawn smaller at
// the strip's lower right, so that the wordmark stays whole and clear of the login controls,
// and the rest of the strip takes the picture's sky from its top row.
class TBanner : public QLabel {
public:
    explicit TBanner(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
