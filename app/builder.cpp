#include "builder.h"

#include "colours.h"
#include "dispatch.h"
#include "screens.h"
#include "windowdef.h"

#include <controls/qtaccessible.h>
#include <controls/qtcontrols.h>
#include <controls/qtlistview.h>
#include <termlist/termlistfile.h>

#include <QAccessible>
#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenuBar>
#include <QSet>
#include <QTextCursor>
#include <QTextEdit>

#include <algorithm>
#include <optional>
#include <vector>

namespace app {

using namespace controls;

namespace {

QColor toColour(Rgb rgb)
{
    return QColor(rgb.red, rgb.green, rgb.blue);
}

// Every property is the definition's, so nothing comes from the desktop's font settings.
QFont toFont(const FontDef &def)
{
    QFont font(def.face.toString());
    font.setPointSizeF(def.pointSize);
    font.setBold(def.bold);
    font.setItalic(def.italic);
    font.setResolveMask(QFont::AllPropertiesResolved);
    return font;
}

// The texts over a back colour that the definition fixes take colours of their own, which no
// theme changes. With backRole, the back colour too.
QPalette fixedColours(Rgb rgb, std::optional<QPalette::ColorRole> backRole = std::nullopt)
{
    const QColor back = toColour(rgb);
    const QColor text = captionColour(back);
    const QColor disabled = disabledCaptionColour(back);

    QPalette palette;
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Active, role, text);
        palette.setColor(QPalette::Inactive, role, text);
        palette.setColor(QPalette::Disabled, role, disabled);
    }
    if (backRole)
        palette.setColor(*backRole, back);
    return palette;
}

// The back colour of a container, the window's or a frame's: a label without one of its own (a
// game-board cell) shows it.
std::optional<Rgb> backColourOf(QByteArrayView container)
{
    if (container == QByteArrayView(form1Window().name))
        return form1Window().backColour;
    return findControl(container)->backColour;
}

// The role in which a control of the kind paints its back colour.
QPalette::ColorRole backRole(Kind kind)
{
    switch (kind) {
    case Kind::CommandButton:
        return QPalette::Button;
    case Kind::ComboBox:
    case Kind::ListBox:
    case Kind::TextBox:
    case Kind::RichTextBox:
        return QPalette::Base;
    default:
        return QPalette::Window;
    }
}

// The control's own colours from its definition row; what the row leaves open stays the theme's.
void setDefinedColours(QWidget *w, const ControlDef &def)
{
    if (def.kind == Kind::Frame || !def.backColour || (def.kind == Kind::CommandButton && !def.graphical))
        return;   // a frame is made in its colours; a plain button is the platform's
    const QPalette colours = fixedColours(*def.backColour, backRole(def.kind));
    w->setPalette(colours.resolve(w->palette()));
    if (def.kind == Kind::Label)
        w->setAutoFillBackground(true);
}

void setRichText(QTextEdit *edit, const RichTextDef &def)
{
    QTextCharFormat format;
    format.setFont(toFont(def.font));
    QTextCursor cursor(edit->document());
    cursor.insertText(def.text.toString(), format);
}

// The window's own events that the program handles: its first showing, and closing.
class WindowEvents : public QObject
{
public:
    WindowEvents(Form1 &form, Handler activate) : m_form(form), m_activate(activate) {}

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && !m_activated) {
            // Before the window is first drawn, so its first frame is the start-up screen, whether or
            // not the desktop ever activates it. Qt activates it again after every dialog: only the
            // first showing starts the program.
            m_activated = true;
            if (m_activate)
                dispatch(m_form, m_activate);
        } else if (event->type() == QEvent::Close) {
            bool mayClose = true;
            dispatch(m_form, [&] { mayClose = mayEnd(m_form, [this] { m_form.runtime.end(); }); });
            if (!mayClose) {
                event->ignore();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    Form1 &m_form;
    Handler m_activate;
    bool m_activated = false;
};

// Hands every typed character to a KeyPress handler before the control's own handling.
class KeyPressEvents : public QObject
{
public:
    KeyPressEvents(QObject *parent, Form1 &form, KeyHandler handler)
        : QObject(parent), m_form(form), m_handler(handler)
    {
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const auto *key = static_cast<QKeyEvent *>(event);
            std::int16_t code = 0;
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
                code = kEnter;
            else if (!key->text().isEmpty())
                code = static_cast<std::int16_t>(key->text().at(0).unicode());
            if (code != 0)
                dispatch(m_form, m_handler, code);
        }
        return QObject::eventFilter(watched, event);   // the key always goes on to the control
    }

private:
    Form1 &m_form;
    KeyHandler m_handler;
};

// Builds every panel once a screen reader is connected, so it finds the whole window, as built.
class ScreenReaderWatch : public QAccessible::ActivationObserver
{
public:
    explicit ScreenReaderWatch(std::function<void()> connected) : m_connected(std::move(connected))
    {
        QAccessible::installActivationObserver(this);
    }
    ~ScreenReaderWatch() override { QAccessible::removeActivationObserver(this); }
    void accessibilityActiveChanged(bool active) override
    {
        if (active)
            m_connected();
    }

private:
    std::function<void()> m_connected;
};

// The panels that the start does not show, the frames over the client area: their controls are
// built when a panel is first shown or used, so the start pays only for what it shows.
bool shownLater(const ControlDef &def)
{
    return def.kind == Kind::Frame && QByteArrayView(def.container) == QByteArrayView(form1Window().name);
}

// The panel over the client area that holds the control (a cell by its name too), the control
// itself for a panel; empty for none.
QByteArray panelOf(QByteArrayView name)
{
    const CellArrayDef &array = form1CellArray();
    const ControlDef *def = findControl(name);
    if (!def && name.startsWith(QByteArrayView(array.name)))
        def = findControl(array.container);
    for (; def; def = findControl(def->container)) {
        if (QByteArrayView(def->container) == QByteArrayView(form1Window().name))
            return def->name;
    }
    return {};
}

} // namespace

struct Window::Parts
{
    QMainWindow *window = nullptr;
    QHash<QByteArray, QWidget *> widgets;
    QHash<QByteArray, QAction *> actions;

    std::unique_ptr<QtFrame> Frm1, Frm3;
    std::unique_ptr<QtRichTextBox> RTB;
    std::unique_ptr<QtComboBox> Cbo1, Cbo2;
    std::unique_ptr<QtTextBox> Txt2;
    std::unique_ptr<QtListBox> Lst1;
    std::unique_ptr<QtCommandButton> Cmd1;
    CommonDialog Cmdg;
    std::unique_ptr<Form1> form;
    std::unique_ptr<WindowEvents> windowEvents;
    QList<QByteArray> unbuiltPanels;
    std::unique_ptr<ScreenReaderWatch> screenReaders;

    QWidget *container(const char *name) const
    {
        if (QByteArrayView(name) == QByteArrayView(form1Window().name))
            return window->centralWidget();
        return widgets.value(name);
    }

    QWidget *makeControl(const ControlDef &def, QWidget *parent);
    void makeControls(QByteArrayView panel);
    void makeCells();
    void makeMenu();
    void nameForScreenReaders();
    void setTabOrder();
    template <typename W> LaterWidget<W> laterWidget(const char *name);
    template <typename W, typename Adapter> void attach(Adapter &adapter, const char *name);
    void makeAdapters(Runtime &runtime);
    void attachAdapters();
    void bindEvents(QByteArrayView panel);
    void buildPanel(QByteArrayView panel);
    void buildAllPanels();
};

QWidget *Window::Parts::makeControl(const ControlDef &def, QWidget *parent)
{
    const QString caption = def.caption.toString();
    QWidget *w = nullptr;
    switch (def.kind) {
    case Kind::Frame:
        if (def.backColour)
            w = new ColouredFrame(caption, fixedColours(*def.backColour, QPalette::Window), parent);
        else
            w = new QGroupBox(caption, parent);
        break;
    case Kind::CommandButton: {
        auto *button = new WrappingButton(caption, parent);
        button->setAutoDefault(true);   // Return presses a focused button, as Space does
        button->setGraphical(def.graphical && def.backColour);
        w = button;
        break;
    }
    case Kind::ComboBox: {
        auto *combo = new NamedComboBox(parent);
        combo->setEditable(true);
        combo->setEditText(caption);
        w = combo;
        break;
    }
    case Kind::ListBox:
        w = new TermListWidget(parent);
        break;
    case Kind::TextBox: {
        auto *edit = new QLineEdit(caption, parent);
        edit->setCursorPosition(0);   // a text wider than its box shows its beginning
        w = edit;
        break;
    }
    case Kind::RichTextBox: {
        auto *edit = new QTextEdit(parent);
        edit->setTabChangesFocus(true);
        edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        if (def.font)
            edit->setFont(toFont(*def.font));
        if (def.richText)
            setRichText(edit, *def.richText);
        w = edit;
        break;
    }
    case Kind::Label: {
        auto *label = new QLabel(caption, parent);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        w = label;
        break;
    }
    case Kind::CommonDialog:
        return nullptr;   // no place on the screen
    }
    w->setObjectName(QString::fromLatin1(def.name));
    w->setGeometry(toPixels(def.place));
    if (def.font && def.kind != Kind::RichTextBox)
        w->setFont(toFont(*def.font));
    setDefinedColours(w, def);
    return w;
}

void Window::Parts::makeCells()
{
    const CellArrayDef &array = form1CellArray();
    QWidget *parent = container(array.container);
    const auto cells = form1Cells();
    const std::optional<Rgb> back = backColourOf(array.container);   // the cells show their frame's colour
    const std::optional<QPalette> onFrame = back ? std::optional(fixedColours(*back)) : std::nullopt;
    // The definition lists the cells from the last index down to the first.
    for (auto cell = cells.rbegin(); cell != cells.rend(); ++cell) {
        auto *label = new QLabel(array.caption.toString(), parent);
        const QString name = cellName(array, cell->index);
        label->setObjectName(name);
        label->setFrameStyle(QFrame::Box | QFrame::Plain);
        label->setIndent(0);   // a framed label indents its text by half an "x": "Label1" would lose its "1"
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setGeometry(toPixels(Twips{cell->left, cell->top, array.width, array.height}));
        label->setAccessibleName(label->text());   // Qt would name it by its frame's caption
        label->setAccessibleDescription(QStringLiteral("%1 %2").arg(array.accessibleDescription).arg(cell->index + 1));
        if (onFrame)
            label->setPalette(onFrame->resolve(label->palette()));
        widgets.insert(name.toLatin1(), label);
    }
}

// A screen reader says what the screen shows: a caption names its own control, a label the box it
// belongs to, and the definition names the boxes that no caption names. Left to itself, Qt names a
// control without a name of its own by the caption of the frame it sits in, and an editable combo
// box by its text.
void Window::Parts::nameForScreenReaders()
{
    for (const ControlDef &def : form1Controls()) {
        QWidget *w = widgets.value(def.name);
        if (!w)
            continue;
        if (!def.accessibleName.isEmpty())
            w->setAccessibleName(def.accessibleName.toString());
        else if (def.kind == Kind::Frame || def.kind == Kind::CommandButton || def.kind == Kind::Label)
            w->setAccessibleName(def.caption.toString());
        if (def.labelFor) {
            QWidget *box = widgets.value(def.labelFor);
            static_cast<QLabel *>(w)->setBuddy(box);
            box->setAccessibleName(def.caption.toString());
            if (auto *combo = qobject_cast<QComboBox *>(box))
                combo->lineEdit()->setAccessibleName(def.caption.toString());   // where the caret is
        }
    }
}

void Window::Parts::makeMenu()
{
    const auto items = form1Menu();
    QSet<QByteArrayView> parents;
    for (const MenuItemDef &item : items)
        parents.insert(item.parent);
    QHash<QByteArrayView, QMenu *> menus;
    for (const MenuItemDef &item : items) {
        const QString caption = item.caption.toString();
        QAction *action = nullptr;
        if (parents.contains(item.name)) {
            QMenu *menu = item.parent[0] == '\0' ? window->menuBar()->addMenu(caption)
                                                 : menus.value(item.parent)->addMenu(caption);
            menu->setObjectName(QString::fromLatin1(item.name));
            menu->setFont(window->font());   // a popup is a window of its own: it inherits no font
            menus.insert(item.name, menu);
            action = menu->menuAction();
        } else if (item.caption == kSeparator) {
            action = menus.value(item.parent)->addSeparator();
        } else {
            action = menus.value(item.parent)->addAction(caption);
        }
        action->setObjectName(QString::fromLatin1(item.name));
        actions.insert(item.name, action);
    }
}

void Window::Parts::setTabOrder()
{
    std::vector<std::pair<int, QWidget *>> order;
    for (const ControlDef &def : form1Controls()) {
        QWidget *w = widgets.value(def.name);
        if (w && def.tabIndex >= 0 && w->focusPolicy() != Qt::NoFocus)
            order.emplace_back(def.tabIndex, w);
    }
    std::sort(order.begin(), order.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    for (std::size_t i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1].second, order[i].second);
}

// The widget of a control, or for a control of a panel not yet built, the way to build it; the
// adapter gets the widget when the panel is built (attachAdapters).
template <typename W> LaterWidget<W> Window::Parts::laterWidget(const char *name)
{
    if (auto *w = static_cast<W *>(widgets.value(name)))
        return LaterWidget<W>(w);
    return LaterWidget<W>(std::function<void()>([this, name] { buildPanel(panelOf(name)); }));
}

template <typename W, typename Adapter> void Window::Parts::attach(Adapter &adapter, const char *name)
{
    if (auto *w = static_cast<W *>(widgets.value(name)); w && !adapter.isBuilt())
        adapter.attach(w);
}

void Window::Parts::makeAdapters(Runtime &runtime)
{
    auto panel = [this](const char *name) {
        return std::make_unique<QtFrame>(widgets.value(name), [this, name] { buildPanel(name); });
    };
    Frm1 = panel("Frm1");
    Frm3 = panel("Frm3");
    RTB = std::make_unique<QtRichTextBox>(static_cast<QTextEdit *>(widgets.value("RTB")));
    auto combo = [this](const char *name) {
        const auto order = findControl(name)->sorted ? QtComboBox::Order::Sorted : QtComboBox::Order::Entry;
        return std::make_unique<QtComboBox>(laterWidget<QComboBox>(name), order);
    };
    Cbo1 = combo("Cbo1");
    Cbo2 = combo("Cbo2");
    Txt2 = std::make_unique<QtTextBox>(laterWidget<QLineEdit>("Txt2"));
    Lst1 = std::make_unique<QtListBox>(laterWidget<QListWidget>("Lst1"));
    Cmd1 = std::make_unique<QtCommandButton>(laterWidget<QPushButton>("Cmd1"));
    form = std::make_unique<Form1>(Form1{*Frm1, *Frm3, *RTB, *Cbo1, *Cbo2, *Txt2, *Lst1, *Cmd1, Cmdg, runtime});
    termlist::watchForNewList(*form);
}

void Window::Parts::attachAdapters()
{
    attach<QComboBox>(*Cbo1, "Cbo1");
    attach<QComboBox>(*Cbo2, "Cbo2");
    attach<QLineEdit>(*Txt2, "Txt2");
    attach<QListWidget>(*Lst1, "Lst1");
    attach<QPushButton>(*Cmd1, "Cmd1");
}

// Binds the events of the controls inside the panel; an empty panel: the window's own and those of
// the controls that are built at once.
void Window::Parts::bindEvents(QByteArrayView panel)
{
    const bool ownEvents = panel.isEmpty();
    for (const Binding &binding : form1Bindings()) {
        if (binding.event == Event::Activate) {
            if (ownEvents)
                windowEvents = std::make_unique<WindowEvents>(*form, std::get<Handler>(binding.handler));
            continue;
        }
        if (!ownEvents && (panelOf(binding.control) != panel || QByteArrayView(binding.control) == panel))
            continue;
        if (ownEvents && !widgets.contains(binding.control) && !actions.contains(binding.control))
            continue;   // bound when its panel is built
        if (binding.event == Event::KeyPress) {
            QWidget *w = widgets.value(binding.control);
            w->installEventFilter(new KeyPressEvents(w, *form, std::get<KeyHandler>(binding.handler)));
            continue;
        }
        const Handler handler = std::get<Handler>(binding.handler);
        auto run = [this, handler] { dispatch(*form, handler); };
        if (QAction *action = actions.value(binding.control)) {
            QObject::connect(action, &QAction::triggered, window, run);
        } else if (auto *button = qobject_cast<QPushButton *>(widgets.value(binding.control))) {
            QObject::connect(button, &QPushButton::clicked, window, run);
        } else if (auto *combo = qobject_cast<QComboBox *>(widgets.value(binding.control))) {
            QObject::connect(combo, &QComboBox::editTextChanged, window, run);
        } else if (auto *edit = qobject_cast<QLineEdit *>(widgets.value(binding.control))) {
            QObject::connect(edit, &QLineEdit::textChanged, window, run);
        } else if (auto *rich = qobject_cast<QTextEdit *>(widgets.value(binding.control))) {
            QObject::connect(rich, &QTextEdit::textChanged, window, run);
        }
    }
    if (!ownEvents)
        return;
    if (!windowEvents)
        windowEvents = std::make_unique<WindowEvents>(*form, nullptr);
    window->installEventFilter(windowEvents.get());
}

// Builds the controls inside a panel that the start did not build; nothing for a panel built.
void Window::Parts::buildPanel(QByteArrayView panel)
{
    const qsizetype index = unbuiltPanels.indexOf(panel);
    if (index < 0)
        return;
    unbuiltPanels.removeAt(index);   // first: attaching the adapters must not build it again
    makeControls(panel);
    nameForScreenReaders();
    setTabOrder();
    attachAdapters();
    bindEvents(panel);
}

void Window::Parts::buildAllPanels()
{
    while (!unbuiltPanels.isEmpty())
        buildPanel(QByteArray(unbuiltPanels.first()));
}

// With an empty panel: the controls that the start shows, and the panels that it does not, empty;
// else the controls inside that panel.
void Window::Parts::makeControls(QByteArrayView panel)
{
    auto builds = [&](QByteArrayView name) {
        const QByteArray holder = panelOf(name);
        const bool inside = !holder.isEmpty() && holder != name;
        return panel.isEmpty() ? !(inside && unbuiltPanels.contains(holder)) : inside && holder == panel;
    };
    const CellArrayDef &cells = form1CellArray();
    for (const ControlDef &control : form1Controls()) {
        if (panel.isEmpty() && shownLater(control))
            unbuiltPanels.append(control.name);   // its contents follow it in the definition
        if (builds(control.name)) {
            if (QWidget *w = makeControl(control, container(control.container)))
                widgets.insert(control.name, w);
        }
        if (QByteArrayView(control.name) == QByteArrayView(cells.follows) && builds(cells.name))
            makeCells();
    }
}

Window::Window(Runtime &runtime) : m_parts(std::make_unique<Parts>())
{
    Parts &p = *m_parts;
    const WindowDef &def = form1Window();
    p.window = new QMainWindow;
    p.window->setObjectName(QString::fromLatin1(def.name));
    p.window->setWindowTitle(def.caption.toString());
    // The client area has one size: no maximise button, and the size constraint below.
    p.window->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                             | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);

    p.window->setFont(toFont(def.defaultFont));   // the controls' font, whatever the desktop's font

    auto *client = new ColouredPanel(toColour(def.backColour), p.window);
    client->setFixedSize(toPixelSize(def.clientArea));   // the controls never move: the window can't be resized
    p.window->setCentralWidget(client);
    p.window->layout()->setSizeConstraint(QLayout::SetFixedSize);

    p.makeControls({});
    p.nameForScreenReaders();
    p.makeMenu();
    p.setTabOrder();
    p.makeAdapters(runtime);
    p.bindEvents({});
    if (QAccessible::isActive())
        p.buildAllPanels();
    else
        p.screenReaders = std::make_unique<ScreenReaderWatch>([&p] { p.buildAllPanels(); });
}

Window::~Window()
{
    m_parts->Lst1.reset();   // its model connections must not outlive it while the list is destroyed
    delete m_parts->window;
}

QMainWindow *Window::widget() const
{
    return m_parts->window;
}

Form1 &Window::form()
{
    return *m_parts->form;
}

QWidget *Window::control(const char *name) const
{
    m_parts->buildPanel(panelOf(name));   // a caller that asks for a control may use it at once
    return m_parts->widgets.value(name);
}

QAction *Window::menuItem(const char *name) const
{
    return m_parts->actions.value(name);
}

} // namespace app
