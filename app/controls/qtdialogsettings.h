#pragma once

#include <QString>

#include <chrono>
#include <thread>

namespace controls {

// Qt's file dialog keeps what it remembers (the last folder, the history, the side bar) in
// QtProject.conf of the user's configuration folder, and writes it as the dialog is destroyed, on
// the window's thread: a lock file and the file itself, each synced (two syncs that a slow disk
// makes seconds long). Here the dialogs read and write a copy in the runtime folder (memory),
// made from the user's file before the first dialog, and the user's file takes what a dialog
// wrote on a thread of this object's own.
class DialogSettings
{
public:
    DialogSettings() = default;
    ~DialogSettings();   // waits for the user's file to be written; the copy goes
    DialogSettings(const DialogSettings &) = delete;
    DialogSettings &operator=(const DialogSettings &) = delete;

    // Before a dialog is made. Where there is no runtime folder, the dialogs use the user's file.
    void beforeDialog();
    // After it is destroyed. Never waits: a write still running goes first, on the new one's thread.
    void afterDialog();

    // For the end of the program: waits until what the dialogs wrote is in the user's file, or until
    // the deadline; true when nothing is being written any more.
    static bool waitForWriting(std::chrono::steady_clock::time_point deadline);

private:
    QString m_copy;   // the folder of the copy; empty until the first dialog
    QString m_user;   // the user's file
    std::thread m_writing;
};

} // namespace controls
