/*
 * Switches the window between its panels and messages, and decides when the program may end.
 * Leaving goes through mayEnd, which either answers at once or hands the caller's continuation on
 * to wait for a save.
 */
#include "screens.h"

#include "dispatch.h"

#include <termlist/recoveryform.h>
#include <termlist/termlistfile.h>

namespace app {

void Form1_Activate(controls::Form1 &f)
{
    f.Frm1.setVisible(false);
    f.Frm3.setVisible(false);
    f.RTB.setText(QStringLiteral("Добро пожаловать!!!"));
    f.RTB.setVisible(true);
}

void mnu_f1_Click(controls::Form1 &f)
{
    f.Frm1.setVisible(true);
    f.RTB.setVisible(false);
    f.Cbo1.setText(QString());
    f.Cbo2.setText(QString());
    f.Txt2.setText(QString());
}

void mnu_f8_Click(controls::Form1 &f)
{
    // The end is asked for on one of two paths: here on true, or by the callback after false.
    if (mayEnd(f, [&f] { f.runtime.end(); }))
        f.runtime.end();
}

void mnu_i1_Click(controls::Form1 &f)
{
    f.Frm1.setVisible(false);
    f.Frm3.setVisible(true);
    f.RTB.setVisible(false);
}

void mnu_i3_Click(controls::Form1 &f)
{
    f.Frm3.setVisible(false);
    f.RTB.setText(QStringLiteral("Что дальше?"));
    f.RTB.setVisible(true);
}

void RTB_Change(controls::Form1 &f)
{
    f.RTB.setSelAlignment(kCentre);
}

bool mayEnd(controls::Form1 &f, std::function<void()> endLater)
{
    if (termlist::saveRunning(f)) {
        // Asked again once the save has ended: the list may be saved by then.
        termlist::whenSaveEnds(f, [&f, endLater] {
            // No handler surrounds this later call, so dispatch catches what it throws.
            dispatch(f, [&] {
                // If the question asked now starts another save, endLater is passed on again and
                // waits for that one too.
                if (mayEnd(f, endLater))
                    endLater();
            });
        });
        return false;
    }
    const bool now = termlist::mayDiscardTermList(f, [&f, endLater] {
        // The copy goes first, since endLater may end the program.
        termlist::discardRecoveryCopy(f);
        endLater();
    });
    if (now)
        termlist::discardRecoveryCopy(f);   // the user has answered for the list
    return now;
}

} // namespace app
