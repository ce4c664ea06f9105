/*
 * Implements the desktop operations without a screen: each call is recorded into a public field
 * that tests read, and dialogs take their answers from scripted queues. Tests drive the window
 * through the handlers it installs, by Toggle, UserClose or calling them directly, and set fields
 * such as Tray, Locked or IdleSeconds to choose what the window sees. Balloon fields build up
 * until ShowBalloonHint records them together. A confirmation with no scripted answer returns
 * false, and an input box returns its default.
 */
#pragma once

#include "DesktopOperations.h"

#include <QMap>
#include <QStringList>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

// A desktop that draws nothing: it records what the window showed and answers
// dialogs from a script. An input box or confirmation without a scripted
// answer behaves as Cancel or No.
class TRecordingDesktop : public TDesktopOperations {
public:
    // Filled field by field through the three balloon setters in FPending; ShowBalloonHint copies
    // the whole of it into Balloons.
    struct Balloon {
        QString Title;
        QString Text;
        int Timeout = 0;
    };
    struct Prompt {
        QString Title;
        QString Text;
        QString Default;
    };

    // Scripted answers, taken in order.
    std::deque<std::optional<QString>> InputAnswers; // nullopt: Cancel
    // Each confirmation takes the front answer; once the queue is empty, every further one returns
    // false.
    std::deque<bool> ConfirmAnswers;
    // Run while an input box or a confirmation is open, as events do in its loop.
    std::function<void()> WhileInputBoxOpen;
    std::function<void()> WhileConfirmOpen;

    // What was shown.
    QStringList Navigations;
    QStringList Pages; // pages of the program's own (ShowHtml)
    QStringList Notices;
    QStringList Messages;
    QStringList Errors;
    QStringList Confirmations;
    std::vector<Prompt> Prompts;
    std::vector<Balloon> Balloons;
    // Runs after the balloon is already in Balloons, so a test can inspect it from inside.
    std::function<void()> OnBalloonShown; // called as each balloon shows
    QStringList Opened;
    QStringList Calls; // window operations in order: "normal", "front", "top", "show", "hide"

    bool Tray = true;
    QString TrayHint;
    TTrayIcon TrayIcon = TTrayIcon::Online;
    int TrayBadge = 0;
    QString TrayUnseen;
    bool TrayQuiet = false;
    int Sounds = 0;
    bool Locked = false;
    int IdleSeconds = 0;
    std::optional<TControl> Focus;
    // The outer window rectangle returned by WindowGeometry until SetWindowGeometry replaces it.
    QRect Geometry{0, 0, 1094, 696};
    bool Shown = true;
    int TimerInterval = 0;
    // The timer's running state; SetTimerEnabled sets it and TimerEnabled returns it.
    bool Timer = false;
    int TimerStarts = 0; // times a stopped timer was started
    // A control never set reads as an empty caption, enabled, unchecked and with no hint.
    QMap<TControl, QString> Captions;
    QMap<TControl, bool> Enabledness;
    QMap<TControl, bool> Checks;
    QMap<TControl, QString> Hints;
    // SetStatusText writes Status[panel], so only panels 0 and 1 can be given.
    QString Status[2];
    bool ProgressVisible = false;
    int ProgressMax = 100;
    int ProgressPosition = 0;
    int MessagesProcessed = 0;
    bool ProcessEnded = false;
    // Stays -1 until EndProcess is called.
    int ExitStatus = -1;
    QStringList StandardError;
    // Holds the address of the model passed in, so the test must not use it after the model is
    // gone.
    TCallHistoryModel* HistoryShown = nullptr; // the model of the history window last shown

    void Navigate(const QString& url) override { Navigations << url; }
    void ShowHtml(const QString& html) override { Pages << html; }
    bool HasSystemTray() const override { return Tray; }
    void SetTrayHint(const QString& hint) override { TrayHint = hint; }
    void SetTrayIcon(TTrayIcon icon) override { TrayIcon = icon; }
    void SetTrayUnseen(int count, const QString& text) override {
        TrayBadge = count;
        TrayUnseen = text;
    }
    void SetTrayQuiet(bool quiet) override { TrayQuiet = quiet; }
    void PlayCallSound() override { ++Sounds; }
    bool SessionLocked() const override { return Locked; }
    int InputIdleSeconds() const override { return IdleSeconds; }
    void SetFocus(TControl control) override { Focus = control; }
    void SetBalloonTitle(const QString& title) override { FPending.Title = title; }
    void SetBalloonHint(const QString& text) override { FPending.Text = text; }
    void SetBalloonTimeout(int ms) override { FPending.Timeout = ms; }
    // FPending is kept as it is, so a later balloon repeats any field that was not set again.
    void ShowBalloonHint() override {
        Balloons.push_back(FPending);
        if (OnBalloonShown)
            OnBalloonShown();
    }
    void ShowNotice(const QString& text) override { Notices << text; }
    QRect WindowGeometry() const override { return Geometry; }
    void SetWindowGeometry(const QRect& outer) override { Geometry = outer; }
    void SetWindowStateNormal() override { Calls << QStringLiteral("normal"); }
    void BringToFront() override { Calls << QStringLiteral("front"); }
    bool Visible() const override { return Shown; }
    void SetVisible(bool visible) override {
        Shown = visible;
        Calls << (visible ? QStringLiteral("show") : QStringLiteral("hide"));
    }
    // Runs OnClose only, without the close query that UserClose asks first.
    void CloseWindow() override {
        if (OnClose)
            OnClose();
    }
    void BringWindowToTop() override { Calls << QStringLiteral("top"); }
    void MessageBox(const QString& text) override { Messages << text; }
    // The text is recorded and the hook run before the answer is taken, so the hook can still add
    // to ConfirmAnswers.
    bool Confirm(const QString& text) override {
        Confirmations << text;
        if (WhileConfirmOpen)
            WhileConfirmOpen();
        if (ConfirmAnswers.empty())
            return false;
        const bool answer = ConfirmAnswers.front();
        ConfirmAnswers.pop_front();
        return answer;
    }
    // A Cancel (nullopt) and an exhausted script both return defaultText; the prompt is recorded
    // first either way.
    QString InputBox(const QString& title, const QString& prompt,
                     const QString& defaultText) override {
        Prompts.push_back({title, prompt, defaultText});
        if (WhileInputBoxOpen)
            WhileInputBoxOpen();
        if (InputAnswers.empty())
            return defaultText;
        const std::optional<QString> answer = InputAnswers.front();
        InputAnswers.pop_front();
        return answer.value_or(defaultText);
    }
    void SetTimerInterval(int ms) override { TimerInterval = ms; }
    void SetTimerEnabled(bool enabled) override {
        // Only a change from stopped to running counts, so enabling a running timer again adds
        // nothing.
        if (enabled && !Timer)
            ++TimerStarts;
        Timer = enabled;
    }
    bool TimerEnabled() const override { return Timer; }
    QString Caption(TControl control) const override { return Captions.value(control); }
    void SetCaption(TControl control, const QString& text) override { Captions[control] = text; }
    bool Enabled(TControl control) const override { return Enabledness.value(control, true); }
    void SetEnabled(TControl control, bool enabled) override { Enabledness[control] = enabled; }
    bool Checked(TControl control) const override { return Checks.value(control); }
    void SetChecked(TControl control, bool checked) override { Checks[control] = checked; }
    void SetHint(TControl control, const QString& hint) override { Hints[control] = hint; }
    // What a click on a checkable control does: the mark changes, then OnClick.
    void Toggle(TControl control) {
        // The mark flips before OnClick, so the handler reads the new state through Checked.
        Checks[control] = !Checks.value(control);
        if (OnClick)
            OnClick(control);
    }
    // The user's close button; true when the window closed.
    bool UserClose() {
        // OnCloseQuery may set canClose to false, in which case OnClose is not called; with no
        // query handler the window always closes.
        bool canClose = true;
        if (OnCloseQuery)
            OnCloseQuery(canClose);
        if (canClose && OnClose)
            OnClose();
        return canClose;
    }
    void SetStatusText(int panel, const QString& text) override { Status[panel] = text; }
    void SetProgressVisible(bool visible) override { ProgressVisible = visible; }
    void SetProgressMax(int max) override { ProgressMax = max; }
    void SetProgressPosition(int position) override { ProgressPosition = position; }
    void ShowHistory(TCallHistoryModel& model) override { HistoryShown = &model; }
    void ProcessMessages() override { ++MessagesProcessed; }
    void ShellOpen(const QString& path) override { Opened << path; }
    void ReportError(const QString& text) override { Errors << text; }
    void EndProcess(int exitStatus = 0) override {
        ProcessEnded = true;
        ExitStatus = exitStatus;
    }
    void PrintError(const QString& text) override { StandardError << text; }

private:
    // The balloon being built by the setters, kept between shows.
    Balloon FPending;
};
