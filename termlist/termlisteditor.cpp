#include "termlisteditor.h"

#include "termlistfile.h"

#include <controls/runtimeerror.h>
#include <controls/text.h>

namespace termlist {

using controls::Form1;
using controls::kEnter;

namespace {

// Enter moves the box's text, trimmed, into its own drop-down list and empties the box.
void storeInHistory(controls::ComboBox &box, std::int16_t keyAscii)
{
    if (!(keyAscii == kEnter && !box.text().isEmpty()))
        return;
    box.addItem(controls::trimSpaces(box.text()));
    box.setText(QString());
}

} // namespace

void Cbo1_KeyPress(Form1 &f, std::int16_t &keyAscii)
{
    storeInHistory(f.Cbo1, keyAscii);
}

void Cbo2_KeyPress(Form1 &f, std::int16_t &keyAscii)
{
    storeInHistory(f.Cbo2, keyAscii);
}

void Cbo2_Change(Form1 &f)
{
    f.Cmd1.setEnabled(!f.Cbo2.text().isEmpty() && !f.Txt2.text().isEmpty());
}

void Txt2_Change(Form1 &f)
{
    Cbo2_Change(f);
}

void Txt2_KeyPress(Form1 &f, std::int16_t &keyAscii)
{
    // Adds even while Cmd1 is disabled: this call does not go through the button.
    if (!f.Txt2.text().isEmpty() && keyAscii == kEnter)
        Cmd1_Click(f);
}

void Cmd1_Click(Form1 &f)
{
    if (saveRunning(f))
        return;   // the term stays in its box: the list is being written as it stands
    if (f.Lst1.listCount() == kMaxEntries) {
        f.runtime.msgBox(QStringLiteral("Список заполнен: в нём не может быть больше 32767 записей."),
                         controls::MsgButtons::OkOnly, controls::MsgIcon::Warning);
        return;
    }
    if (f.Lst1.listCount() == 0)
        f.Lst1.addItem(f.Cbo2.text());
    f.Lst1.addItem(f.Txt2.text());
    f.Txt2.setText(QString());
    f.Txt2.setFocus();
}

void Cmd2_Click(Form1 &f)
{
    if (saveRunning(f))
        return;
    controls::endSilentlyOnError([&] {
        f.Lst1.removeItem(f.Lst1.listIndex());   // throws when nothing is selected
        f.Lst1.setFocus();
    });
}

void Cmd3_Click(Form1 &f)
{
    if (saveRunning(f))
        return;
    const int answer = f.runtime.msgBox(QStringLiteral("ОЧИСТИТЬ СПИСОК?"), controls::MsgButtons::OkCancel);
    if (answer != controls::MsgResult::Ok)
        return;
    f.Lst1.clear();
    f.Cbo2.setText(QString());
}

} // namespace termlist
