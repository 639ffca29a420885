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

} // namespace controls
