/*
 * Builds the update information dialog as a vertical stack: a web page view that takes all spare
 * height, a label for the release's signed comment (hidden until one is set), a strip with the
 * check box, and a strip with the OK and Cancel buttons. The owner fills it through the
 * TwuInfoDialog overrides (captions, check box state, comment, page address), then calls
 * ShowModal, which is true only for OK. The buttons have fixed geometry rather than a layout, so
 * an event filter on the bottom strip re-centres them on every resize of it.
 */
#include "wuWebUpdateInfo.h"

#include "WebPage.h"
#include "WebPageModule.h"

#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QUrl>
#include <QVBoxLayout>

Tfrm_ShowInfoUpdate::Tfrm_ShowInfoUpdate(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setWindowTitle(QStringLiteral("wuWebUpdate"));
    resize(530, 453);
    QFont font = this->font();
    font.setPixelSize(11);
    setFont(font);

    Panel1 = new QFrame(this);
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    WebBrowser = MakeWebPage(Panel1);
    auto* browserLayout = new QVBoxLayout(Panel1);
    browserLayout->setContentsMargins(2, 2, 2, 2);
    browserLayout->addWidget(WebBrowser);

    lbl_SignedComment = new QLabel(this);
    // The comment is the publisher's text: shown as it stands, never as markup.
    lbl_SignedComment->setTextFormat(Qt::PlainText);
    lbl_SignedComment->setWordWrap(true);
    lbl_SignedComment->setContentsMargins(8, 4, 8, 4);
    lbl_SignedComment->hide();

    Panel2 = new QFrame(this);
    Panel2->setFixedHeight(31);
    Panel2->setFrameStyle(QFrame::Box | QFrame::Plain);
    chk_FutureUpdate = new QCheckBox(Panel2);
    chk_FutureUpdate->setGeometry(8, 6, 497, 17);
    chk_FutureUpdate->setChecked(true);

    Panel_Bottom = new QFrame(this);
    Panel_Bottom->setFixedHeight(41);
    Panel_Bottom->setFrameStyle(QFrame::NoFrame);
    btn_OK = new QPushButton(Panel_Bottom);
    btn_Cancel = new QPushButton(Panel_Bottom);
    for (QPushButton* button : {btn_OK, btn_Cancel}) {
        button->setGeometry(0, 10, 75, 25);
        button->setCursor(Qt::PointingHandCursor);
    }
    btn_OK->setDefault(true);
    connect(btn_OK, &QPushButton::clicked, this, &QDialog::accept);
    // QDialog turns Esc into reject(), the Cancel answer.
    connect(btn_Cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Without this filter the buttons would stay at x = 0 and never reach the centre.
    Panel_Bottom->installEventFilter(this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Only the page gets a stretch factor; the two strips have fixed heights and the label keeps
    // its natural height.
    layout->addWidget(Panel1, 1);
    layout->addWidget(lbl_SignedComment);
    layout->addWidget(Panel2);
    layout->addWidget(Panel_Bottom);

    // Centres the dialog's own rectangle on the screen's free area; with no primary screen it
    // keeps the window system's placement.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void Tfrm_ShowInfoUpdate::SetCaptions(const QString& okButton, const QString& cancelButton,
                                      const QString& checkForUpdate) {
    btn_OK->setText(okButton);
    btn_Cancel->setText(cancelButton);
    chk_FutureUpdate->setText(checkForUpdate);
}

void Tfrm_ShowInfoUpdate::SetCheckForUpdate(bool checked) {
    chk_FutureUpdate->setChecked(checked);
}

bool Tfrm_ShowInfoUpdate::CheckForUpdate() const {
    return chk_FutureUpdate->isChecked();
}

void Tfrm_ShowInfoUpdate::SetSignedComment(const QString& comment) {
    lbl_SignedComment->setText(QStringLiteral("Podpis vydavatele: %1").arg(comment));
    // The prefix is always written, but an empty comment keeps the label hidden, so no bare prefix
    // appears.
    lbl_SignedComment->setVisible(!comment.isEmpty());
}

void Tfrm_ShowInfoUpdate::Navigate(const QString& url) {
    WebBrowser->Navigate(QUrl(url));
}

bool Tfrm_ShowInfoUpdate::ShowModal() {
    // Any result other than Accepted, including Esc, counts as Cancel.
    return exec() == QDialog::Accepted;
}

void Tfrm_ShowInfoUpdate::Panel_BottomResize() {
    // The pair is centred as if 6 pixels stood between them, but they stand 3 apart.
    btn_OK->move((Panel_Bottom->width() - (btn_OK->width() + btn_Cancel->width() + 6)) / 2,
                 btn_OK->y());
    // Example: a panel 400 wide and two 75-wide buttons put OK at (400 − 156) / 2 = 122 and Cancel
    // at 122 + 75 + 3 = 200.
    btn_Cancel->move(btn_OK->x() + btn_OK->width() + 3, btn_Cancel->y());
}

bool Tfrm_ShowInfoUpdate::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Panel_Bottom && event->type() == QEvent::Resize)
        Panel_BottomResize();
    return QDialog::eventFilter(watched, event);
}
