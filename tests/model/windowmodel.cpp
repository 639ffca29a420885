#include "windowmodel.h"

#include <algorithm>
#include <array>

using namespace Qt::StringLiterals;

namespace model {

namespace {

const QString kWelcome = u"Добро пожаловать!!!"_s;
const QString kWhatNext = u"Что дальше?"_s;
const QString kCaption = u"Сарвалон"_s;

// Windows-1251 from 0x80 to 0xBF; 0xC0..0xFF are А..я in order. 0 marks the one unused byte.
constexpr std::array<char16_t, 64> kHighHalf = {
    u'Ђ', u'Ѓ', u'‚', u'ѓ', u'„', u'…', u'†', u'‡', u'€', u'‰', u'Љ', u'‹', u'Њ', u'Ќ', u'Ћ', u'Џ',
    u'ђ', u'‘', u'’', u'“', u'”', u'•', u'–', u'—', 0,    u'™', u'љ', u'›', u'њ', u'ќ', u'ћ', u'џ',
    u'\u00A0', u'Ў', u'ў', u'Ј', u'¤', u'Ґ', u'¦', u'§', u'Ё', u'©', u'Є', u'«', u'¬', u'\u00AD', u'®', u'Ї',
    u'°', u'±', u'І', u'і', u'ґ', u'µ', u'¶', u'·', u'ё', u'№', u'є', u'»', u'ј', u'Ѕ', u'ѕ', u'ї',
};

std::optional<char> toCp1251(char32_t c)
{
    if (c < 0x80)
        return char(c);
    if (c >= 0x410 && c <= 0x44F)
        return char(0xC0 + (c - 0x410));
    for (std::size_t i = 0; i < kHighHalf.size(); ++i) {
        if (kHighHalf[i] != 0 && kHighHalf[i] == c)
            return char(0x80 + i);
    }
    return std::nullopt;
}

// The code points of a text; a lone surrogate counts as one.
std::vector<char32_t> codePoints(const QString &text)
{
    std::vector<char32_t> out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && QChar::isLowSurrogate(text.at(i + 1).unicode())) {
            out.push_back(QChar::surrogateToUcs4(c, text.at(i + 1).unicode()));
            ++i;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Collation weights for the characters the test types: spaces first, then symbols, Cyrillic
// (Russian puts it before Latin), Latin, and Han last. Ё sorts as Е with an accent.
struct Weight
{
    int primary;
    int secondary;
};

Weight weightOf(char32_t c)
{
    constexpr int kGroup = 1 << 21;   // above every code point
    const char32_t l = QChar::toLower(c);
    if (c == U' ')
        return {1, 0};
    if (c >= 0x1F000)
        return {1 * kGroup + int(c), 0};   // emoji are symbols
    if (l == U'ё')
        return {2 * kGroup + int(U'е'), 1};
    if (l >= U'а' && l <= U'я')
        return {2 * kGroup + int(l), 0};
    if (l == U'ā')
        return {3 * kGroup + int(U'a'), 1};
    if (l >= U'a' && l <= U'z')
        return {3 * kGroup + int(l), 0};
    if (c >= 0x4E00 && c <= 0x9FFF)
        return {5 * kGroup + int(c), 0};
    return {4 * kGroup + int(c), 0};
}

QString trimSpaces(const QString &text)
{
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && text.at(first) == u' ')
        ++first;
    while (last > first && text.at(last - 1) == u' ')
        --last;
    return text.mid(first, last - first);
}

// What a single-line box keeps of a pasted text: each line break one space.
QString singleLine(const QString &text)
{
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n') {
            out += u' ';
            ++i;
        } else if (c == u'\r' || c == u'\n' || c == QChar(0x2028) || c == QChar(0x2029)) {
            out += u' ';
        } else {
            out += c;
        }
    }
    return out;
}

bool isFrm1Control(const QString &control)
{
    static const QStringList inside = {u"Txt2"_s, u"RTB1"_s, u"Text1"_s, u"Cbo1"_s, u"Lst1"_s, u"Cbo2"_s,
                                       u"Cmd4"_s, u"Cmd3"_s, u"Cmd2"_s, u"Cmd1"_s};
    return inside.contains(control);
}

QString box(const QString &title, const QString &text, const QString &buttons)
{
    return title + u" | "_s + text + u" | "_s + buttons;
}

} // namespace

QString describeCopy(const QStringList &entries, const QString &fileName)
{
    return u"name \"%1\", entries [%2]"_s.arg(fileName, entries.join(u" | "_s));
}

QString Action::describe() const
{
    switch (op) {
    case Op::Type: return u"type %1 \"%2\""_s.arg(target, text);
    case Op::Paste: return u"paste %1 \"%2\""_s.arg(target, QString(text).replace(u'\n', u"\\n"_s).replace(u'\r', u"\\r"_s));
    case Op::Enter: return u"enter "_s + target;
    case Op::Erase: return u"erase "_s + target;
    case Op::ComboDown: return u"down "_s + target;
    case Op::Click: return u"click "_s + target;
    case Op::Menu: return u"menu "_s + target;
    case Op::SelectRow: return u"select "_s + QString::number(row);
    case Op::ListKey: return u"listkey "_s + target;
    case Op::Tab: return u"tab"_s;
    case Op::Press: return u"press "_s + target;
    case Op::Close: return u"close"_s;
    case Op::Crash: return u"crash"_s;
    case Op::Answer: return u"answer "_s + how;
    case Op::Input: return u"input \"%1\" %2"_s.arg(text, how);
    case Op::FileName: return u"file \"%1\" %2"_s.arg(text, how);
    }
    return QString();
}

QStringList View::differences(const View &o) const
{
    QStringList d;
    auto check = [&](bool same, const char *name) {
        if (!same)
            d.append(QString::fromLatin1(name));
    };
    check(frm1 == o.frm1 && frm3 == o.frm3 && rtb == o.rtb, "panels");
    check(message == o.message, "message");
    check(subject == o.subject && topic == o.topic && term == o.term, "texts");
    check(subjects == o.subjects, "subjects");
    check(topics == o.topics, "topics");
    check(entries == o.entries, "entries");
    check(selected == o.selected, "selected");
    check(addEnabled == o.addEnabled, "addEnabled");
    check(focus == o.focus, "focus");
    check(fileName == o.fileName, "fileName");
    check(disk == o.disk, "disk");
    check(box == o.box, "box");
    check(recovery == o.recovery, "recovery");
    check(ended == o.ended, "ended");
    return d;
}

QString View::describe() const
{
    auto list = [](const QStringList &items) {
        QStringList quoted;
        for (const QString &item : items)
            quoted.append(u'"' + item + u'"');
        return u'[' + quoted.join(u", "_s) + u']';
    };
    QString out;
    out += u"  panels: Frm1 %1, Frm3 %2, RTB %3; message \"%4\"\n"_s.arg(frm1).arg(frm3).arg(rtb).arg(message);
    out += u"  texts: Cbo1 \"%1\", Cbo2 \"%2\", Txt2 \"%3\"\n"_s.arg(subject, topic, term);
    out += u"  subjects %1, topics %2\n"_s.arg(list(subjects), list(topics));
    out += u"  Lst1 %1, selected %2; Cmd1 %3; focus %4\n"_s.arg(list(entries)).arg(selected)
               .arg(addEnabled ? u"enabled"_s : u"disabled"_s, focus.isEmpty() ? u"none"_s : focus);
    out += u"  file name \"%1\"; box: %2; ended %3\n"_s.arg(fileName, box.isEmpty() ? u"none"_s : box).arg(ended);
    for (auto it = disk.cbegin(); it != disk.cend(); ++it)
        out += u"  disk %1: %2\n"_s.arg(it.key(), QString::fromLatin1(it.value().toHex(' ')));
    for (const QString &copy : recovery)
        out += u"  recovery copy: %1\n"_s.arg(copy);
    return out;
}

WindowModel::WindowModel(QString folder) : m_folder(std::move(folder))
{
    start();
}

const QStringList &WindowModel::tabOrder()
{
    static const QStringList order = {u"Txt2"_s, u"RTB1"_s, u"Text1"_s, u"Cbo1"_s, u"Lst1"_s, u"Cbo2"_s,
                                      u"Cmd4"_s, u"Cmd3"_s, u"Cmd2"_s, u"Cmd1"_s, u"RTB"_s, u"Command1"_s};
    return order;
}

void WindowModel::start()
{
    // As the definition creates the window: every panel shown, the initial texts, Cmd1 enabled.
    m_frm1 = m_frm3 = m_rtb = true;
    m_stack = {u"Frm1"_s, u"RTB"_s, u"Frm3"_s};
    m_message = QString();
    m_subject = u"Combo2"_s;
    m_topic = QString();
    m_term = u"Text2"_s;
    m_subjects.clear();
    m_topics.clear();
    m_subjectIndex = m_topicIndex = -1;
    m_entries.clear();
    m_selected = m_current = -1;
    m_cursorMoved = false;
    m_addEnabled = true;
    m_focus = QString();
    m_fileName.clear();
    m_hadEntries = m_nameOfAnotherList = false;
    m_savedBytes.reset();
    m_ended = false;
    m_pending = Pending::None;
    m_ownCopy.reset();

    // The first activation: only the message panel, with the welcome.
    setPanel(u"Frm1"_s, false);
    setPanel(u"Frm3"_s, false);
    m_message = kWelcome;
    setPanel(u"RTB"_s, true);
    activate();
    if (!m_copies.empty())
        openBox(Pending::Restore);   // after the welcome: the newest copy left by a program that ended abnormally
}

bool WindowModel::visible(const QString &control) const
{
    if (isFrm1Control(control))
        return m_frm1;
    if (control == u"RTB")
        return m_rtb;
    if (control == u"Command1")
        return m_frm3;
    return false;
}

bool WindowModel::able(const QString &control) const
{
    return visible(control) && (control != u"Cmd1" || m_addEnabled);
}

// The first control after from in tab order that can take the focus (from the first when from is
// none); empty when no shown control can.
QString WindowModel::nextFocusable(const QString &from) const
{
    const QStringList &order = tabOrder();
    const qsizetype at = order.indexOf(from);
    const qsizetype others = at >= 0 ? order.size() - 1 : order.size();
    for (qsizetype i = 1; i <= others; ++i) {
        const QString &next = order.at((at + i) % order.size());
        if (able(next))
            return next;
    }
    return QString();
}

// A control that loses its place (hidden or disabled) hands the focus to the next in tab order.
void WindowModel::moveFocusFrom(const QString &control)
{
    if (const QString next = nextFocusable(control); !next.isEmpty()) {
        focusInto(next, false);
        return;
    }
    comboFocusOut(m_focus);
    m_focus.clear();   // no shown control can take it: keys go nowhere
}

void WindowModel::activate()
{
    // A window that becomes active without a focused control gives the focus to the first that can take it.
    if (!m_focus.isEmpty()) {
        if (m_focus == u"Lst1")
            listFocusIn(false);
        return;
    }
    if (const QString first = nextFocusable(QString()); !first.isEmpty())
        focusInto(first, false);
}

void WindowModel::focusInto(const QString &control, bool byMouse)
{
    const bool changed = m_focus != control;
    if (changed)
        comboFocusOut(m_focus);
    m_focus = control;
    if (changed && control == u"Lst1")
        listFocusIn(byMouse);
}

void WindowModel::openBox(Pending box)
{
    // The window loses the focus to the box: a combo box then takes the item its text names.
    if (m_pending == Pending::None)
        comboFocusOut(m_focus);
    m_pending = box;
}

void WindowModel::comboFocusOut(const QString &control)
{
    // When editing ends, a combo box whose text is exactly one of its items shows that item.
    const bool subject = control == u"Cbo1";
    if (!subject && control != u"Cbo2")
        return;
    const QString &text = subject ? m_subject : m_topic;
    const QStringList &items = subject ? m_subjects : m_topics;
    int &index = subject ? m_subjectIndex : m_topicIndex;
    if (text.isEmpty() || (index >= 0 && items.at(index) == text))
        return;
    if (const qsizetype found = items.indexOf(text); found >= 0)
        index = int(found);
}

void WindowModel::listFocusIn(bool byMouse)
{
    // Until the user has moved its cursor once, the list makes its first row current (not
    // selected) when the focus comes in by keyboard or by the program.
    if (!byMouse && m_current < 0 && !m_cursorMoved && !m_entries.isEmpty())
        m_current = 0;
}

void WindowModel::setPanel(const QString &panel, bool show)
{
    bool &flag = panel == u"Frm1" ? m_frm1 : panel == u"Frm3" ? m_frm3 : m_rtb;
    const bool was = flag;
    flag = show;
    if (show) {
        m_stack.removeAll(panel);
        m_stack.append(panel);   // the panel just shown is drawn on top
        return;
    }
    if (!was)
        return;   // hiding what is hidden changes nothing
    const bool focusInside = (panel == u"Frm1" && isFrm1Control(m_focus)) || (panel == u"RTB" && m_focus == u"RTB")
                             || (panel == u"Frm3" && m_focus == u"Command1");
    if (focusInside)
        moveFocusFrom(m_focus);
}

void WindowModel::enablingRule()
{
    m_addEnabled = !m_topic.isEmpty() && !m_term.isEmpty();
    if (!m_addEnabled && m_focus == u"Cmd1")
        moveFocusFrom(m_focus);
}

void WindowModel::setTopic(const QString &text)
{
    if (text == m_topic)
        return;   // no change, no Change event
    m_topic = text;
    enablingRule();
}

void WindowModel::setTerm(const QString &text)
{
    if (text == m_term)
        return;
    m_term = text;
    enablingRule();
}

bool WindowModel::clickable(const QString &control) const
{
    // Frm1 and Frm3 cover each other wholly; the message panel covers no button and no box edge.
    auto onTop = [this](const QString &frame, const QString &other) {
        const bool otherShown = other == u"Frm1" ? m_frm1 : m_frm3;
        return !otherShown || m_stack.indexOf(frame) > m_stack.indexOf(other);
    };
    if (isFrm1Control(control))
        return m_frm1 && onTop(u"Frm1"_s, u"Frm3"_s);
    if (control == u"Command1")
        return m_frm3 && onTop(u"Frm3"_s, u"Frm1"_s);
    return false;
}

bool WindowModel::applicable(const Action &a) const
{
    using Op = Action::Op;
    if (m_ended)
        return false;
    const bool answer = a.op == Op::Answer || a.op == Op::Input || a.op == Op::FileName;
    if (m_pending != Pending::None) {
        if (!answer)
            return false;
        const QString kind = boxKind();
        if (a.op == Op::Input)
            return kind == u"input";
        if (a.op == Op::FileName)
            return kind == u"file";
        return kind == u"message" && boxAnswers().contains(a.how);
    }
    switch (a.op) {
    case Op::Type:
    case Op::Paste:
    case Op::Enter:
    case Op::Erase:
    case Op::ComboDown:
    case Op::Click:
        return clickable(a.target);
    case Op::SelectRow:
        return clickable(u"Lst1"_s) && a.row < m_entries.size();
    case Op::ListKey:
        return m_focus == u"Lst1";
    case Op::Tab:
        return true;
    case Op::Press:
        return m_focus.startsWith(u"Cmd") || m_focus == u"Command1"
               || (a.target == u"Return" && (m_focus == u"Cbo1" || m_focus == u"Cbo2" || m_focus == u"Txt2" || m_focus == u"Lst1"));
    case Op::Menu:
    case Op::Close:
        return true;
    case Op::Crash:
        return true;
    default:
        return false;
    }
}

QString WindowModel::boxKind() const
{
    switch (m_pending) {
    case Pending::None: return QString();
    case Pending::WordLength: return u"input"_s;
    case Pending::FileDialog: return u"file"_s;
    default: return u"message"_s;
    }
}

QStringList WindowModel::boxAnswers() const
{
    switch (m_pending) {
    case Pending::Clear: return {u"ok"_s, u"cancel"_s, u"esc"_s, u"return"_s, u"close"_s};
    case Pending::ExitQuestion: return {u"yes"_s, u"no"_s, u"cancel"_s, u"esc"_s, u"close"_s, u"return"_s};
    case Pending::Overwrite: return {u"yes"_s, u"no"_s, u"esc"_s};
    case Pending::SaveFailed:
    case Pending::Replaced: return {u"ok"_s, u"esc"_s, u"return"_s};
    case Pending::Restore: return {u"yes"_s, u"no"_s, u"return"_s, u"esc"_s, u"close"_s};
    default: return {};
    }
}

void WindowModel::apply(const Action &a)
{
    using Op = Action::Op;
    if (!applicable(a))
        return;
    switch (a.op) {
    case Op::Type:
        focusInto(a.target, true);
        typeInto(a.target, a.text);
        break;
    case Op::Paste:
        focusInto(a.target, true);
        typeInto(a.target, singleLine(a.text));
        break;
    case Op::Enter:
        focusInto(a.target, true);
        enter(a.target);
        break;
    case Op::Erase:
        focusInto(a.target, true);
        if (a.target == u"Cbo1")
            m_subject.clear();
        else if (a.target == u"Cbo2")
            setTopic(QString());
        else
            setTerm(QString());
        break;
    case Op::ComboDown: {
        focusInto(a.target, true);
        const bool subject = a.target == u"Cbo1";
        int &index = subject ? m_subjectIndex : m_topicIndex;
        const QStringList &items = subject ? m_subjects : m_topics;
        if (index + 1 < items.size()) {
            ++index;
            if (subject)
                m_subject = items.at(index);
            else
                setTopic(items.at(index));
        }
        break;
    }
    case Op::Click:
        clickButton(a.target);
        break;
    case Op::Menu:
        menu(a.target);
        break;
    case Op::SelectRow:
        focusInto(u"Lst1"_s, true);
        m_selected = m_current = a.row;
        m_cursorMoved = true;
        break;
    case Op::ListKey:
        listKey(a.target);
        break;
    case Op::Tab:
        if (const QString next = nextFocusable(m_focus); !next.isEmpty())
            focusInto(next, false);
        else if (m_focus == u"RTB")
            m_message.prepend(u'\t');   // nowhere else to go: the message panel takes the tab as typed text
        break;
    case Op::Press:
        press(a.target);
        break;
    case Op::Close:
        askToEnd();
        break;
    case Op::Crash:
        // The program dies: its copy stays on the disk for the next start.
        if (m_ownCopy)
            m_copies.push_back(*m_ownCopy);
        m_ownCopy.reset();
        m_ended = true;
        break;
    case Op::Answer:
    case Op::Input:
    case Op::FileName:
        answer(a);
        break;
    }
}

void WindowModel::typeInto(const QString &box, const QString &text)
{
    if (box == u"Cbo1")
        m_subject += text;
    else if (box == u"Cbo2")
        setTopic(m_topic + text);
    else
        setTerm(m_term + text);
}

void WindowModel::enter(const QString &box)
{
    if (box == u"Txt2") {
        if (!m_term.isEmpty())
            add();
        return;
    }
    const bool subject = box == u"Cbo1";
    const QString text = subject ? m_subject : m_topic;
    if (text.isEmpty())
        return;
    const QString item = trimSpaces(text);
    if (subject) {
        qsizetype at = 0;   // after every item that sorts equal
        while (at < m_subjects.size() && compareRussian(item, m_subjects.at(at)) >= 0)
            ++at;
        m_subjects.insert(at, item);
        m_subjectIndex = -1;
        m_subject.clear();
    } else {
        m_topics.append(item);
        m_topicIndex = -1;
        setTopic(QString());
    }
}

void WindowModel::add()
{
    if (m_entries.isEmpty())
        m_entries.append(m_topic);
    m_entries.append(m_term);
    listChanged();
    setTerm(QString());
    focusInto(u"Txt2"_s, false);
}

void WindowModel::remove()
{
    if (m_selected < 0)
        return;   // nothing selected: nothing happens, the focus stays
    m_entries.removeAt(m_selected);
    m_selected = m_current = -1;
    listChanged();
    focusInto(u"Lst1"_s, false);
}

void WindowModel::clickButton(const QString &button)
{
    if (button == u"Cmd1" && !m_addEnabled)
        return;   // a disabled button takes neither the click nor the focus
    focusInto(button, true);
    pushButton(button);
}

void WindowModel::pushButton(const QString &button)
{
    if (button == u"Cmd1")
        add();
    else if (button == u"Cmd2")
        remove();
    else if (button == u"Cmd3")
        openBox(Pending::Clear);
    else if (button == u"Cmd4")
        startSave(false);
}

void WindowModel::press(const QString &key)
{
    if (m_focus.startsWith(u"Cmd") || m_focus == u"Command1")
        pushButton(m_focus);   // a focused button is pressed by Return and by Space
    else if (key == u"Return" && m_focus != u"Lst1")
        enter(m_focus);
}

void WindowModel::menu(const QString &item)
{
    if (item == u"mnu_f1") {
        setPanel(u"Frm1"_s, true);
        setPanel(u"RTB"_s, false);
        m_subject.clear();
        setTopic(QString());
        setTerm(QString());
    } else if (item == u"mnu_f3") {
        startSave(false);
    } else if (item == u"mnu_f8") {
        askToEnd();
    } else if (item == u"mnu_i1") {
        setPanel(u"Frm1"_s, false);
        setPanel(u"Frm3"_s, true);
        setPanel(u"RTB"_s, false);
    } else if (item == u"mnu_i3") {
        setPanel(u"Frm3"_s, false);
        m_message = kWhatNext;
        setPanel(u"RTB"_s, true);
    } else if (item == u"mnu_n3_1_2") {
        openBox(Pending::WordLength);
    }
}

void WindowModel::listKey(const QString &key)
{
    if (m_entries.isEmpty())
        return;
    const int last = int(m_entries.size()) - 1;
    int row = 0;
    if (m_current >= 0) {
        if (key == u"Up")
            row = std::max(0, m_current - 1);
        else if (key == u"Down")
            row = std::min(last, m_current + 1);
        else if (key == u"End")
            row = last;
    }
    if (row == m_current)
        return;   // the cursor did not move: the selection stays as it is
    m_current = m_selected = row;
    m_cursorMoved = true;
}

bool WindowModel::holdsSaved() const
{
    int replaced = 0;
    return m_savedBytes && *m_savedBytes == encode(m_entries, replaced);
}

void WindowModel::askToEnd()
{
    if (m_entries.isEmpty() || holdsSaved()) {
        end();
        return;
    }
    openBox(Pending::ExitQuestion);
}

QString WindowModel::absolute(const QString &name) const
{
    return m_folder + u'/' + name;
}

void WindowModel::startSave(bool forEnd)
{
    m_saveForEnd = forEnd;
    if (m_fileName.isEmpty() || m_nameOfAnotherList) {
        m_dialogName = m_fileName;   // the last file proposed, in its folder
        openBox(Pending::FileDialog);
        return;
    }
    writeTo(m_fileName);
}

void WindowModel::writeTo(const QString &name)
{
    m_pendingName = name;
    if (name.contains(u'/')) {   // the test's only sub-folder names one that does not exist
        openBox(Pending::SaveFailed);
        return;
    }
    int replaced = 0;
    const QByteArray bytes = encode(m_entries, replaced);
    m_disk.insert(name, bytes);
    m_fileName = name;
    m_nameOfAnotherList = false;
    m_savedBytes = bytes;
    listChanged();
    if (replaced > 0) {
        openBox(Pending::Replaced);
        return;
    }
    m_pending = Pending::None;
    if (m_saveForEnd)
        end();
}

void WindowModel::answer(const Action &a)
{
    const Pending was = m_pending;
    m_pending = Pending::None;
    const QString &how = a.how;
    switch (was) {
    case Pending::Clear:
        if (how == u"ok" || how == u"return") {
            m_entries.clear();
            m_selected = m_current = -1;
            m_cursorMoved = false;   // an emptied list starts afresh
            listChanged();
            setTopic(QString());
        }
        break;
    case Pending::ExitQuestion:
        if (how == u"yes" || how == u"return")
            startSave(true);
        else if (how == u"no")
            end();
        break;
    case Pending::FileDialog: {
        if (how != u"return" || a.text.isEmpty())
            break;   // Cancel: nothing is written
        QString name = a.text;
        if (!name.section(u'/', -1).contains(u'.'))
            name += u".txt"_s;
        if (m_disk.contains(name)) {
            m_pendingName = name;
            m_dialogName = a.text;   // as typed: still in the dialog if the question is answered Нет
            openBox(Pending::Overwrite);
        } else {
            writeTo(name);
        }
        break;
    }
    case Pending::Overwrite:
        if (how == u"yes")
            writeTo(m_pendingName);
        else
            openBox(Pending::FileDialog);   // the dialog stays open
        break;
    case Pending::Replaced:
        if (m_saveForEnd)
            end();
        break;
    case Pending::Restore:
        if (how == u"yes" || how == u"return") {
            const Copy copy = m_copies.back();
            m_copies.pop_back();
            m_entries = copy.entries;   // the welcome stays; the list counts as unsaved
            m_fileName = copy.fileName;
            m_nameOfAnotherList = false;   // the restored list keeps its name
            listChanged();
        } else if (how == u"no") {
            m_copies.pop_back();
        }
        break;   // unanswered: offered again at the next start
    case Pending::SaveFailed:
        // The dialog follows at once, on the failed name; its folder is missing (the test's only
        // sub-folder names one that does not exist), so it opens on the nearest folder there is.
        m_dialogName = m_pendingName.section(u'/', -1);
        openBox(Pending::FileDialog);
        break;
    case Pending::WordLength:
    case Pending::None:
        break;
    }
    if (m_pending == Pending::None)
        activate();   // the window is active again once its last box has closed
}

void WindowModel::end()
{
    m_ended = true;
    m_ownCopy.reset();   // the user has answered for the list
}

void WindowModel::listChanged()
{
    // A list that becomes empty is a new list: its file holds another one.
    if (m_hadEntries && m_entries.isEmpty())
        m_nameOfAnotherList = true;
    m_hadEntries = !m_entries.isEmpty();

    // The recovery copy follows the list: none while the list is empty or holds what was saved. A
    // new list's copy keeps no name: the name belongs to the list before it.
    if (m_entries.isEmpty() || holdsSaved())
        m_ownCopy.reset();
    else
        m_ownCopy = Copy{m_entries, m_nameOfAnotherList ? QString() : m_fileName};
}

View WindowModel::view() const
{
    View v;
    v.frm1 = m_frm1;
    v.frm3 = m_frm3;
    v.rtb = m_rtb;
    v.message = m_message;
    v.subject = m_subject;
    v.topic = m_topic;
    v.term = m_term;
    v.subjects = m_subjects;
    v.topics = m_topics;
    v.entries = m_entries;
    v.selected = m_selected;
    v.addEnabled = m_addEnabled;
    v.focus = m_focus;
    v.fileName = m_fileName;
    v.disk = m_disk;
    v.ended = m_ended;
    switch (m_pending) {
    case Pending::None: break;
    case Pending::Clear: v.box = box(kCaption, u"ОЧИСТИТЬ СПИСОК?"_s, u"OK Отмена"_s); break;
    case Pending::ExitQuestion:
        v.box = box(kCaption, u"Сохранить список терминов перед выходом?"_s, u"Да Нет Отмена"_s);
        break;
    case Pending::FileDialog: v.box = box(u"Сохранить список терминов"_s, m_dialogName, QString()); break;
    case Pending::Overwrite: v.box = box(u"Сохранить список терминов"_s, m_pendingName + u" уже существует.\nЗаменить его?"_s, u"Да Нет"_s);
        break;
    case Pending::SaveFailed:
        v.box = box(kCaption, u"Не удалось записать файл «%1».%2"_s.arg(absolute(m_pendingName), kAnyText), u"OK"_s);
        break;
    case Pending::Replaced:
        v.box = box(kCaption, u"Некоторые символы нельзя записать в кодировке Windows-1251. Они заменены знаком «?»."_s,
                    u"OK"_s);
        break;
    case Pending::WordLength: v.box = box(u"Установка"_s, u"Длина слова не более?"_s, u"OK Отмена"_s); break;
    case Pending::Restore: {
        // The copy is named by its topic (trimmed, at most 60 characters shown), its size, its
        // time and its file.
        const Copy &copy = m_copies.back();
        QString topic = trimSpaces(copy.entries.value(0));
        if (topic.size() > 60)
            topic = topic.left(topic.at(58).isHighSurrogate() ? 58 : 59) + u"…"_s;
        QString text = u"Восстановить несохранённый список терминов?\n"_s;
        text += topic.isEmpty() ? u"Записей: "_s : u"«"_s + topic + u"», записей: "_s;
        text += QString::number(copy.entries.size()) + u", последнее изменение: "_s + kAnyText + u"."_s;
        if (!copy.fileName.isEmpty())
            text += u"\nФайл: «"_s + absolute(copy.fileName) + u"»"_s;
        v.box = box(kCaption, text, u"Да Нет"_s);
        break;
    }
    }
    std::vector<Copy> copies = m_copies;
    if (m_ownCopy)
        copies.push_back(*m_ownCopy);
    for (const Copy &copy : copies)
        v.recovery.append(describeCopy(copy.entries, copy.fileName));
    v.recovery.sort();
    return v;
}

QByteArray WindowModel::encode(const QStringList &entries, int &replaced)
{
    QByteArray out;
    replaced = 0;
    for (const QString &entry : entries) {
        for (const char32_t c : codePoints(entry)) {
            if (const auto byte = toCp1251(c)) {
                out += *byte;
            } else {
                out += '?';
                ++replaced;
            }
        }
        out += "\r\n";
    }
    return out;
}

int WindowModel::compareRussian(const QString &a, const QString &b)
{
    const auto pa = codePoints(a);
    const auto pb = codePoints(b);
    for (int level = 0; level < 2; ++level) {
        const std::size_t n = std::min(pa.size(), pb.size());
        for (std::size_t i = 0; i < n; ++i) {
            const Weight wa = weightOf(pa[i]);
            const Weight wb = weightOf(pb[i]);
            const int x = level == 0 ? wa.primary : wa.secondary;
            const int y = level == 0 ? wb.primary : wb.secondary;
            if (x != y)
                return x < y ? -1 : 1;
        }
        if (level == 0 && pa.size() != pb.size())
            return pa.size() < pb.size() ? -1 : 1;
    }
    return 0;
}

} // namespace model
