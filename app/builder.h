#pragma once

#include <controls/form1.h>

#include <memory>

class QAction;
class QMainWindow;
class QWidget;

namespace app {

// The window built from its definition, with its controls bound to their handlers. The panels that
// the start does not show are built when first shown or used, or when a screen reader connects.
class Window
{
public:
    explicit Window(controls::Runtime &runtime);
    ~Window();
    Window(const Window &) = delete;
    Window &operator=(const Window &) = delete;

    QMainWindow *widget() const;
    controls::Form1 &form();

    // By the control's name as the definition gives it ("Cbo2", "Lbl5_7", "mnu_f3"). A control of a
    // panel that the start did not build is built, with its panel, hidden.
    QWidget *control(const char *name) const;
    QAction *menuItem(const char *name) const;

private:
    struct Parts;
    std::unique_ptr<Parts> m_parts;
};

} // namespace app
