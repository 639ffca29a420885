#include "termlistfile.h"

namespace termlist {

bool saveTermList(controls::Form1 &)
{
    return false;
}

void Cmd4_Click(controls::Form1 &f)
{
    saveTermList(f);
}

void mnu_f3_Click(controls::Form1 &f)
{
    saveTermList(f);
}

bool mayDiscardTermList(controls::Form1 &)
{
    return true;
}

} // namespace termlist
