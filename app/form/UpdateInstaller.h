#pragma once

#include <QString>

class TDesktopOperations;
class TIdHTTP;
class TwuWebUpdate;

// Installs a newer version of the program: downloads it, keeps it only when the publisher
// signed it, writes the update script, closes the window, starts the script and ends the
// process. The download "velora_new" and the script "update.sh" go beside the program,
// into the folder whose writability was checked, never into the working directory; the
// script replaces and restarts the program.
class TUpdateInstaller {
public:
    enum class TOutcome {
        Refused,      // the program's folder cannot be written: told before any download
        BadSignature, // the download was not signed by the publisher; nothing is left
        NotStarted,   // the window could not close or the script not start; nothing is left
        Started,      // the script runs; the process ends
    };

    // program: the running executable.
    TUpdateInstaller(TDesktopOperations& desktop, TwuWebUpdate& update, QString program);

    // Downloads the update the component's page named with http (https when the page came
    // over https). An error in the download or in writing the files throws
    // std::runtime_error and leaves no file behind.
    TOutcome Install(TIdHTTP& http);

private:
    TDesktopOperations& FDesktop;
    TwuWebUpdate& FUpdate;
    QString FProgram;
};
