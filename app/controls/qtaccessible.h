#pragma once

#include <QComboBox>

namespace controls {

// An editable combo box that a screen reader announces by its name, like every other box. Qt's own
// interface for combo boxes on Linux gives the typed text as the name ("Тема1" for the topic box),
// so this one gives the accessible name (or the buddy label's caption) and keeps the text as the value.
class NamedComboBox : public QComboBox
{
    Q_OBJECT

public:
    explicit NamedComboBox(QWidget *parent = nullptr);
};

// Puts the program's own accessibility interfaces ahead of Qt's: the named combo box above, and the
// term list's, which keeps its rows' interfaces by item, so that an add or a removal never walks
// over the rows a screen reader has asked for (Qt's renumbers every one of them on each change).
// Each widget class that needs one calls this.
void installAccessibleInterfaces();

} // namespace controls
