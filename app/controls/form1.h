#pragma once

#include "controls.h"
#include "runtime.h"

#include <QByteArray>
#include <memory>
#include <optional>

namespace termlist {
class RecoveryCopy;
class SaveState;
}

namespace controls {

// What the handlers reach of the window: the controls that code touches, and the runtime.
struct Form1
{
    Frame &Frm1;
    Frame &Frm3;
    RichTextBox &RTB;
    ComboBox &Cbo1;
    ComboBox &Cbo2;
    TextBox &Txt2;
    ListBox &Lst1;
    CommandButton &Cmd1;
    CommonDialog &Cmdg;
    Runtime &runtime;

    // The bytes that the last successful save wrote; none before the first save.
    std::optional<QByteArray> savedBytes = {};

    // The list has become empty since Cmdg's FileName was chosen: that file holds another list, so
    // the next save asks for a name, proposing that one.
    bool fileNameOfAnotherList = false;

    // The copy on the disk that keeps the list through a crash; none where the program keeps none.
    termlist::RecoveryCopy *recovery = nullptr;

    // The save of the list, from its name to what the user is told; made at the first save.
    std::shared_ptr<termlist::SaveState> saving = {};
};

} // namespace controls
