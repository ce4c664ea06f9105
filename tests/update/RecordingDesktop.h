/*
 * Test doubles for the update code's desktop and its info dialog. TRecordingDesktop logs every
 * start request, message, termination and message pump. Each dialog it creates reads and writes
 * the desktop's own Dialog state, so a test scripts the answers there beforehand and reads back
 * what was shown.
 */
#pragma once

#include "wuDesktop.h"

#include <QString>
#include <QStringList>
#include <functional>

// A dialog that answers from a script and remembers what it was shown.
struct TRecordingDialog final : TwuInfoDialog {
    struct TState {
        QStringList Captions;
        bool InitialCheck = false;
        QString Url;
        QString SignedComment;
        int Shown = 0;
        bool Answer = true;    // OK when true, Cancel when false
        bool UserCheck = true; // the check box as the user leaves it
        bool UserTouchesCheck = false;
    };
    // Only a reference is kept. The desktop passes its own member, so the state outlives every
    // dialog it creates.
    explicit TRecordingDialog(TState& state) : State(state) {}

    void SetCaptions(const QString& ok, const QString& cancel, const QString& check) override {
        State.Captions = {ok, cancel, check};
    }
    void SetCheckForUpdate(bool checked) override {
        Checked = checked;
        State.InitialCheck = checked;
    }
    bool CheckForUpdate() const override { return Checked; }
    void SetSignedComment(const QString& comment) override { State.SignedComment = comment; }
    void Navigate(const QString& url) override { State.Url = url; }
    // Counts the showing. Only when UserTouchesCheck is set does the box take UserCheck. Otherwise
    // CheckForUpdate afterwards still reports what the code set before showing.
    bool ShowModal() override {
        ++State.Shown;
        if (State.UserTouchesCheck)
            Checked = State.UserCheck;
        return State.Answer;
    }

    TState& State;
    bool Checked = false;
};

// Records every desktop request; the start of a file succeeds unless told otherwise.
struct TRecordingDesktop final : TwuDesktop {
    void ProcessMessages() override {
        ++MessagesProcessed;
        // DuringMessages lets a test act in the middle of a message pump, while the code under
        // test is waiting.
        if (DuringMessages)
            DuringMessages();
    }
    std::unique_ptr<TwuInfoDialog> CreateInfoDialog() override {
        ++DialogsCreated;
        return std::make_unique<TRecordingDialog>(Dialog);
    }
    bool StartFile(const QString& fileName, const QString& parameters) override {
        Started << fileName + QLatin1Char('|') + parameters;
        return StartSucceeds;
    }
    void Terminate() override { ++TerminateRequests; }
    void ShowMessage(const QString& text) override { Messages << text; }

    int MessagesProcessed = 0;
    std::function<void()> DuringMessages;
    int DialogsCreated = 0;
    TRecordingDialog::TState Dialog;
    QStringList Started;
    bool StartSucceeds = true;
    int TerminateRequests = 0;
    QStringList Messages;
};
