#pragma once

#include "wuDesktop.h"

#include <QDialog>

class QCheckBox;
class QFrame;
class QLabel;
class QPushButton;
class TWebPage;

// The information dialog: the product page in a web view, under it what the
// publisher signed about the release, then a check box ("check for updates in
// the future") and the OK and Cancel buttons. Enter
// means OK, Esc means Cancel.
class Tfrm_ShowInfoUpdate final : public QDialog, public TwuInfoDialog {
public:
    explicit Tfrm_ShowInfoUpdate(QWidget* parent = nullptr);

    void SetCaptions(const QString& okButton, const QString& cancelButton,
                     const QString& checkForUpdate) override;
    void SetCheckForUpdate(bool checked) override;
    bool CheckForUpdate() const override;
    void SetSignedComment(const QString& comment) override;
    void Navigate(const QString& url) override;
    bool ShowModal() override;

    QFrame* Panel_Bottom;
    QFrame* Panel2;
    QCheckBox* chk_FutureUpdate;
    QPushButton* btn_OK;
    QPushButton* btn_Cancel;
    QFrame* Panel1;
    TWebPage* WebBrowser; // made with the dialog: the dialog is made to show a page
    // Under the page: the release's verified trusted comment; hidden while empty.
    QLabel* lbl_SignedComment;

    // Centres the two buttons in the bottom panel; runs on every resize of it.
    void Panel_BottomResize();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
