#include "recoveryform.h"

#include <controls/text.h>

#include <QDir>
#include <QLocale>
#include <QScopeGuard>

namespace termlist {

using namespace Qt::StringLiterals;
using controls::Form1;

namespace {

constexpr qsizetype kShownTopic = 60;   // characters; a longer topic is cut, so the box keeps its width

// Which list a left-over copy holds: its topic, its size, its last change and its file, and
// whether that file was written after the copy's last change.
QString describeLeftOver(const LeftOverCopy &left)
{
    QString topic = controls::trimSpaces(left.entries.value(0));
    if (topic.size() > kShownTopic) {
        qsizetype cut = kShownTopic - 1;
        if (topic.at(cut - 1).isHighSurrogate())
            --cut;   // not half a character
        topic = topic.left(cut) + u'…';
    }
    const QString count = QString::number(left.entries.size());
    const QString when = QLocale().toString(left.lastChange, u"d MMMM yyyy, HH:mm"_s);
    // One pass of arg(): a topic that holds "%2" stays as it is.
    QString text = topic.isEmpty() ? u"Записей: %1, последнее изменение: %2."_s.arg(count, when)
                                   : u"«%1», записей: %2, последнее изменение: %3."_s.arg(topic, count, when);
    if (!left.fileName.isEmpty())
        text += u"\nФайл: «%1»"_s.arg(QDir::toNativeSeparators(left.fileName));
    // Да would bring a list back over a file that may be newer: said on a line of its own.
    if (left.fileWrittenLater)
        text += u"\nФайл «%1» записан позже последнего изменения этой копии."_s.arg(
            QDir::toNativeSeparators(left.fileName));
    return text;
}

} // namespace

void keepRecoveryCopy(Form1 &f, RecoveryCopy &copy)
{
    f.recovery = &copy;
    f.Lst1.setObserver(&copy);
    copy.onFailure = [&f, folder = copy.folder()](const QString &reason) {
        // Not a modal box: it may come while the user types, and would take the next term and its Enter.
        f.runtime.notice(u"Не удалось записать копию списка терминов для восстановления в папку «%1».\n%2\n"
                         "Со списком можно работать как прежде, но после сбоя его не удастся восстановить."_s
                             .arg(QDir::toNativeSeparators(folder), reason),
                         controls::MsgIcon::Warning);
    };
}

void recoveryCopySaved(Form1 &f)
{
    if (f.recovery)
        f.recovery->listSaved(f.Cmdg.fileName(), f.Lst1.entries());
}

void discardRecoveryCopy(Form1 &f)
{
    if (f.recovery)
        f.recovery->discard();
}

void offerRecoveryCopy(Form1 &f)
{
    if (!f.recovery || f.Lst1.listCount() != 0)
        return;
    std::optional<LeftOverCopy> left = f.recovery->takeLeftOver();
    if (!left)
        return;
    const QString prompt = u"Восстановить несохранённый список терминов?\n"_s + describeLeftOver(*left);
    switch (f.runtime.msgBox(prompt, controls::MsgButtons::YesNo, controls::MsgIcon::Question)) {
    case controls::MsgResult::Yes: {
        f.Lst1.setObserver(nullptr);   // the copy on the disk holds these entries already
        const auto followAgain = qScopeGuard([&f] { f.Lst1.setObserver(f.recovery); });
        for (const QString &entry : std::as_const(left->entries))
            f.Lst1.addItem(entry);
        f.Cmdg.setFileName(left->fileName);
        f.fileNameOfAnotherList = false;   // the restored list is the one saved under that name
        f.recovery->adopt(std::move(*left), f.Lst1.entries());
        break;
    }
    case controls::MsgResult::No:
        RecoveryCopy::removeLeftOver(std::move(*left));
        break;
    default:
        break;   // unanswered: offered again at the next start
    }
}

} // namespace termlist
