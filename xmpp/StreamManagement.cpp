/*
 * Builds the XEP-0198 texts and carries session state across connections. Enabled starts counting
 * and records the resumption id, the account and the window length. Lost stops counting and starts
 * the window, and CanResume holds while it runs. Resumed restarts counting without resetting it,
 * and Ended clears everything. A Forever deadline means no window has started.
 */
#include "StreamManagement.h"

#include "jbconst.h"

QString TStreamManagement::EnableRequest() {
    return QStringLiteral("<enable xmlns=\"%1\" resume=\"true\"/>").arg(jbconst::NsSm);
}

QString TStreamManagement::AckRequest() {
    return QStringLiteral("<r xmlns=\"%1\"/>").arg(jbconst::NsSm);
}

QString TStreamManagement::Ack() const {
    return QStringLiteral("<a xmlns=\"%1\" h=\"%2\"/>").arg(jbconst::NsSm).arg(FHandled);
}

QString TStreamManagement::ResumeRequest() const {
    return QStringLiteral("<resume xmlns=\"%1\" h=\"%2\" previd=\"%3\"/>")
        .arg(jbconst::NsSm)
        .arg(FHandled)
        .arg(FId);
}

void TStreamManagement::Enabled(const QString& Id, const QString& ResumeAttribute,
                                const QString& MaxAttribute, const QString& Account) {
    FOn = true;
    FHandled = 0;
    const bool resumable = ResumeAttribute == u"true" || ResumeAttribute == u"1";
    // The id is kept only for "true" or "1"; an empty id makes CanResume false.
    FId = resumable ? Id : QString();
    FAccount = Account;
    bool ok = false;
    const int max = MaxAttribute.toInt(&ok);
    // A non-numeric, zero or negative max falls back to 300 seconds.
    FMaxSeconds = ok && max > 0 ? max : DefaultResumeSeconds;
    FWindow = QDeadlineTimer(QDeadlineTimer::Forever);
}

void TStreamManagement::Handled() {
    if (FOn)
        ++FHandled;
}

void TStreamManagement::Lost() {
    if (!FOn)
        return;
    FOn = false;
    // The qint64 cast keeps a large max from overflowing int: 300 gives 300000 ms.
    FWindow.setRemainingTime(qint64(FMaxSeconds) * 1000);
}

void TStreamManagement::Ended() {
    *this = TStreamManagement();
}

bool TStreamManagement::CanResume(const QString& Account) const {
    // isForever rules out a stream that was never lost since Enabled or Resumed.
    return !FOn && !FId.isEmpty() && Account == FAccount && !FWindow.isForever() &&
           !FWindow.hasExpired();
}

void TStreamManagement::Resumed() {
    FOn = true;
    FWindow = QDeadlineTimer(QDeadlineTimer::Forever);
}
