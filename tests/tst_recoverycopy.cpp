// The recovery copy through the real window offscreen: what the copy folder holds after a life of
// the list, what the next start offers and restores, and what a damaged copy still gives back.
#include <form1fixture.h>

#include <recovery.h>
#include <controls/qtruntime.h>
#include <termlist/recoveryform.h>
#include <termlist/termlistfile.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using controls::MsgButtons;
using controls::MsgResult;

namespace {

const QString kOffer = u"Восстановить несохранённый список терминов?"_s;
const QString kExitQuestion = u"Сохранить список терминов перед выходом?"_s;
const QString kCannotKeep = u"Не удалось записать копию списка терминов для восстановления"_s;
const QString kTopic = u"Тема"_s;

// One running program: the real window with its recovery copy, as main makes them, started with
// the answers its message boxes will get. Destroying it without "Выход" is a kill after the copy
// is on the disk.
class Instance
{
public:
    explicit Instance(const QList<int> &answers = {},
                      const QString &folder = termlist::RecoveryCopy::defaultFolder())
        : m_recovery(m_form.form(), m_form.window(), folder)
    {
        m_form.runtime.msgBoxAnswers = answers;
        m_form.start();
        Form1Fixture::settle();   // the offer comes on the next turn of the event loop
    }

    Form1Fixture &f() { return m_form; }
    termlist::RecoveryCopy &copy() { return m_recovery.copy(); }

    QStringList prompts() const
    {
        QStringList all;
        for (const ScriptedRuntime::Box &box : m_form.runtime.boxes)
            all.append(box.prompt);
        return all;
    }
    QString offer() const
    {
        for (const ScriptedRuntime::Box &box : m_form.runtime.boxes) {
            if (box.prompt.startsWith(kOffer))
                return box.buttons == MsgButtons::YesNo ? box.prompt : u"<not a Да/Нет box>"_s;
        }
        return QString();
    }

    void add(const QString &term)
    {
        if (m_form.Cbo2()->currentText().isEmpty())
            m_form.type(m_form.Cbo2(), kTopic);
        if (term.size() > 100)
            m_form.Txt2()->setText(term);   // typing it key by key takes seconds
        else
            m_form.type(m_form.Txt2(), term);
        m_form.pressEnter(m_form.Txt2());
    }

    void remove(int row)
    {
        QListWidget *list = m_form.Lst1();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
        m_form.click("Cmd2");
    }

private:
    Form1Fixture m_form{false};
    app::Recovery m_recovery;
};

QStringList filesIn(const QString &folder, const QString &pattern = u"*"_s)
{
    return QDir(folder).entryList({pattern}, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// CRC-32 bit by bit, as zlib's crc32() computes it.
quint32 standardCrc32(QByteArrayView bytes)
{
    quint32 c = 0xFFFFFFFFu;
    for (const char byte : bytes) {
        c ^= quint8(byte);
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

int modeOf(const QString &path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

// Sets the modification time of every copy in folder, so "newest" does not hang on the clock's grain.
void age(const QString &folder, int secondsAgo)
{
    for (const QString &name : filesIn(folder, u"*.copy"_s)) {
        QFile file(QDir(folder).filePath(name));
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-secondsAgo), QFileDevice::FileModificationTime));
    }
}

} // namespace

class tst_RecoveryCopy : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void lives_data();
    void lives();
    void answers_data();
    void answers();
    void runningInstancesCopyIsNotOffered();
    void severalCopiesNewestFirst();
    void realBox_data();
    void realBox();
    void damaged_data();
    void damaged();
    void cannotKeepACopy_data();
    void cannotKeepACopy();

private:
    QString folder() const { return m_state->filePath(u"sarvalon"_s); }
    QString onlyCopy() const;
    void leaveCopyOf(const QStringList &terms);

    std::unique_ptr<QTemporaryDir> m_state;
};

void tst_RecoveryCopy::init()
{
    m_state = std::make_unique<QTemporaryDir>();
    QVERIFY(m_state->isValid());
    qputenv("XDG_STATE_HOME", QFile::encodeName(m_state->path()));
}

void tst_RecoveryCopy::cleanup()
{
    qunsetenv("XDG_STATE_HOME");
    m_state.reset();
}

QString tst_RecoveryCopy::onlyCopy() const
{
    const QStringList copies = filesIn(folder(), u"*.copy"_s);
    return copies.size() == 1 ? QDir(folder()).filePath(copies.first()) : QString();
}

// A program that typed the topic and terms, then was killed.
void tst_RecoveryCopy::leaveCopyOf(const QStringList &terms)
{
    Instance running;
    running.f().trigger("mnu_f1");
    for (const QString &term : terms)
        running.add(term);
}

void tst_RecoveryCopy::lives_data()
{
    // Steps: "+term" types a term and Enter, "-N" clicks row N and "Удалить термин из списка",
    // "clear" confirms "Очистить список", "save" writes list.txt, "save fails" tries a folder that
    // does not exist, "exit ANSWER" is "Выход" with that answer to the exit question, "close No"
    // the window's close control answered Нет; the life ends with a kill unless the program ended.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("offered");   // restored by Да at the next start; none when empty
    QTest::addColumn<QString>("fileName");      // the restored name, in the test's folder

    const QString t = kTopic;
    QTest::newRow("terms, then a kill") << QStringList{u"+кот"_s, u"+C:\\собака\\n"_s}
                                        << QStringList{t, u"кот"_s, u"C:\\собака\\n"_s} << QString();
    QTest::newRow("a removal, then a kill") << QStringList{u"+кот"_s, u"+собака"_s, u"+ёж"_s, u"-1"_s}
                                            << QStringList{t, u"собака"_s, u"ёж"_s} << QString();
    QTest::newRow("a save, then a kill") << QStringList{u"+кот"_s, u"save"_s} << QStringList{} << QString();
    QTest::newRow("a save, a term more, a kill") << QStringList{u"+кот"_s, u"save"_s, u"+ёж"_s}
                                                 << QStringList{t, u"кот"_s, u"ёж"_s} << u"list.txt"_s;
    QTest::newRow("a save, a term added and removed again") << QStringList{u"+кот"_s, u"save"_s, u"+ёж"_s, u"-2"_s}
                                                            << QStringList{} << QString();
    QTest::newRow("a failed save keeps the copy") << QStringList{u"+кот"_s, u"save fails"_s}
                                                  << QStringList{t, u"кот"_s} << QString();
    QTest::newRow("cleared") << QStringList{u"+кот"_s, u"+собака"_s, u"clear"_s} << QStringList{} << QString();
    QTest::newRow("every entry removed") << QStringList{u"+кот"_s, u"-1"_s, u"-0"_s} << QStringList{} << QString();
    QTest::newRow("Выход, Нет") << QStringList{u"+кот"_s, u"exit No"_s} << QStringList{} << QString();
    QTest::newRow("the close control, Нет") << QStringList{u"+кот"_s, u"close No"_s} << QStringList{} << QString();
    QTest::newRow("Выход, Да saves") << QStringList{u"+кот"_s, u"exit Yes"_s} << QStringList{} << QString();
    QTest::newRow("Выход, Отмена, then a kill") << QStringList{u"+кот"_s, u"exit Cancel"_s}
                                                << QStringList{t, u"кот"_s} << QString();
    QTest::newRow("Выход with the list saved") << QStringList{u"+кот"_s, u"save"_s, u"exit"_s} << QStringList{}
                                               << QString();
}

void tst_RecoveryCopy::lives()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, offered);
    QFETCH(QString, fileName);
    const QString listFile = m_state->filePath(u"list.txt"_s);
    {
        Instance running;
        Form1Fixture &f = running.f();
        ScriptedRuntime &runtime = f.runtime;
        f.trigger("mnu_f1");
        for (const QString &step : std::as_const(steps)) {
            if (step.startsWith(u'+')) {
                running.add(step.mid(1));
            } else if (step.startsWith(u'-')) {
                running.remove(step.mid(1).toInt());
            } else if (step == u"clear") {
                runtime.msgBoxAnswers.append(MsgResult::Ok);
                f.click("Cmd3");
            } else if (step == u"save") {
                runtime.saveFileNames.append(listFile);
                f.click("Cmd4");
            } else if (step == u"save fails") {
                runtime.saveFileNames.append(m_state->filePath(u"no such folder/list.txt"_s));
                f.click("Cmd4");
            } else if (step.startsWith(u"exit")) {
                const QString answer = step.mid(5);
                runtime.msgBoxAnswers.append(answer == u"Yes" ? MsgResult::Yes
                                             : answer == u"No" ? MsgResult::No
                                                                : MsgResult::Cancel);
                runtime.saveFileNames.append(listFile);
                f.trigger("mnu_f8");
                QCOMPARE(runtime.ends, answer == u"Cancel" ? 0 : 1);
            } else if (step == u"close No") {
                runtime.msgBoxAnswers.append(MsgResult::No);
                QVERIFY(f.window()->close());
            }
        }
        running.copy().flush();
        if (!offered.isEmpty()) {
            // Private: the folder and each file in it for the user alone.
            QCOMPARE(modeOf(folder()), 0700);
            for (const QString &name : filesIn(folder()))
                QCOMPARE(modeOf(QDir(folder()).filePath(name)), 0600);
        }
    }
    QCOMPARE(filesIn(folder(), u"*.copy"_s).size(), offered.isEmpty() ? 0 : 1);

    Instance next({MsgResult::Yes});
    if (offered.isEmpty()) {
        QCOMPARE(next.prompts(), QStringList());
        return;
    }
    static const QRegularExpression when(u"\nЗаписей: (\\d+), последнее изменение: \\d+ \\S+ \\d{4}, \\d\\d:\\d\\d\\.$"_s);
    const QRegularExpressionMatch match = when.match(next.offer());
    QVERIFY2(match.hasMatch(), qPrintable(next.offer()));
    QCOMPARE(match.captured(1).toInt(), offered.size());
    QCOMPARE(next.f().entries(), offered);
    QCOMPARE(next.f().form().Cmdg.fileName(), fileName.isEmpty() ? QString() : m_state->filePath(fileName));
    QVERIFY(!next.f().widget("Frm1")->isVisible());   // the welcome stays

    // Restored means unsaved: "Выход" asks.
    next.f().trigger("mnu_f8");
    QCOMPARE(next.prompts().last(), kExitQuestion);

    // The restored name is the list's: a save goes there without asking.
    if (!fileName.isEmpty()) {
        next.f().click("Cmd4");
        QCOMPARE(next.f().runtime.saveDialogs.size(), 0);
        QVERIFY(termlist::holdsSavedList(next.f().form()));
        QFile saved(listFile);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), *next.f().form().savedBytes);
    }
}

void tst_RecoveryCopy::answers_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("restored");
    QTest::addColumn<bool>("offeredAgain");
    QTest::newRow("Да") << int(MsgResult::Yes) << true << true;
    QTest::newRow("Нет") << int(MsgResult::No) << false << false;
    QTest::newRow("Esc answers nothing") << int(MsgResult::Cancel) << false << true;
}

void tst_RecoveryCopy::answers()
{
    QFETCH(int, answer);
    QFETCH(bool, restored);
    QFETCH(bool, offeredAgain);
    leaveCopyOf({u"кот"_s});
    QStringList expected{kTopic, u"кот"_s};
    {
        Instance second({answer});
        QVERIFY(!second.offer().isEmpty());
        QCOMPARE(second.f().entries(), restored ? expected : QStringList());
        if (restored) {
            // The copy is this instance's now: another start meanwhile sees nothing, and what is
            // typed next goes into it.
            QCOMPARE(Instance({MsgResult::Yes}).prompts(), QStringList());
            second.f().trigger("mnu_f1");
            second.add(u"ёж"_s);
            expected.append(u"ёж"_s);
            QCOMPARE(filesIn(folder(), u"*.copy"_s).size(), 1);
        }
    }
    Instance third({MsgResult::Yes});
    QCOMPARE(!third.offer().isEmpty(), offeredAgain);
    QCOMPARE(third.f().entries(), offeredAgain ? expected : QStringList());
    if (!offeredAgain)
        QCOMPARE(filesIn(folder()), QStringList());
}

void tst_RecoveryCopy::runningInstancesCopyIsNotOffered()
{
    Instance first;
    first.f().trigger("mnu_f1");
    first.add(u"кот"_s);
    first.copy().flush();
    const QString copy = onlyCopy();
    QVERIFY(!copy.isEmpty());
    {
        Instance second({MsgResult::No});
        QCOMPARE(second.prompts(), QStringList());
    }
    QCOMPARE(onlyCopy(), copy);
    first.add(u"собака"_s);   // still the first one's, and still followed
    first.copy().flush();
    QCOMPARE(onlyCopy(), copy);
}

void tst_RecoveryCopy::severalCopiesNewestFirst()
{
    leaveCopyOf({u"старый"_s});
    age(folder(), 120);
    leaveCopyOf({u"новый"_s});
    {
        Instance a({MsgResult::No});
        QCOMPARE(a.f().entries(), QStringList());
        QVERIFY(a.offer().contains(u"Записей: 2"_s));
        QCOMPARE(filesIn(folder(), u"*.copy"_s).size(), 1);   // only the newest is answered for
    }
    Instance b({MsgResult::Yes});
    QCOMPARE(b.f().entries(), (QStringList{kTopic, u"старый"_s}));
}

// The offer in Qt's own box: Return is Да; Esc and closing the box answer nothing.
void tst_RecoveryCopy::realBox_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("restored");
    QTest::addColumn<bool>("kept");
    QTest::newRow("Return") << u"return"_s << true << true;
    QTest::newRow("a click on Нет") << u"no"_s << false << false;
    QTest::newRow("Esc") << u"escape"_s << false << true;
    QTest::newRow("closing the box") << u"close"_s << false << true;
}

void tst_RecoveryCopy::realBox()
{
    QFETCH(QString, answer);
    QFETCH(bool, restored);
    QFETCH(bool, kept);
    leaveCopyOf({u"кот"_s});
    controls::QtRuntime runtime;
    Form1Fixture f(runtime, false);
    runtime.setWindow(f.window());
    app::Recovery recovery(f.form(), f.window());

    QString title, text, defaultText;
    QStringList shown;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        poll.stop();
        title = box->windowTitle();
        text = box->text();
        defaultText = box->defaultButton() ? box->defaultButton()->text() : QString();
        for (QAbstractButton *button : box->buttons()) {
            if (button->isVisibleTo(box))
                shown.append(button->text());
        }
        if (answer == u"return")
            QTest::keyClick(box, Qt::Key_Return);
        else if (answer == u"no")
            box->button(QMessageBox::No)->click();
        else if (answer == u"escape")
            QTest::keyClick(box, Qt::Key_Escape);
        else
            box->close();
    });
    poll.start();
    f.start();
    QTRY_VERIFY(!poll.isActive());
    Form1Fixture::settle();
    QVERIFY(!QApplication::activeModalWidget());

    QCOMPARE(title, u"Сарвалон"_s);
    QVERIFY2(text.startsWith(kOffer + u"\nЗаписей: 2, "_s), qPrintable(text));
    QCOMPARE(shown, (QStringList{u"&Да"_s, u"&Нет"_s}));
    QCOMPARE(defaultText, u"&Да"_s);
    QCOMPARE(f.entries(), restored ? (QStringList{kTopic, u"кот"_s}) : QStringList());
    QCOMPARE(filesIn(folder(), u"*.copy"_s).size(), kept ? 1 : 0);
}

void tst_RecoveryCopy::damaged_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("offered");   // none when empty
    QTest::addColumn<QString>("left");          // when nothing is offered: "nothing", "the copy" or "damaged"

    // A real copy: topic and three terms, then the first term removed; one record a line.
    QByteArray whole;
    {
        QTemporaryDir source;
        const QString sourceFolder = source.filePath(u"sarvalon"_s);
        {
            Instance running({}, sourceFolder);
            running.f().trigger("mnu_f1");
            for (const QString &term : {u"альфа"_s, u"бета"_s, u"гамма"_s})
                running.add(term);
            running.remove(1);
        }
        QFile file(QDir(sourceFolder).filePath(filesIn(sourceFolder, u"*.copy"_s).value(0)));
        QVERIFY(file.open(QIODevice::ReadOnly));
        whole = file.readAll();
    }
    QList<qsizetype> lineEnds;
    for (qsizetype at = whole.indexOf('\n'); at >= 0; at = whole.indexOf('\n', at + 1))
        lineEnds.append(at + 1);
    // The format as documented: the header, then records whose CRC-32 is the standard one.
    QVERIFY(whole.startsWith("sarvalon-recovery 1\n"));
    for (qsizetype i = 1; i < lineEnds.size(); ++i) {
        const QByteArray line = whole.sliced(lineEnds[i - 1], lineEnds[i] - lineEnds[i - 1] - 1);
        QCOMPARE(line.first(9), QByteArray::number(standardCrc32(line.sliced(9)), 16).rightJustified(8, '0') + ' ');
    }
    QCOMPARE(whole.sliced(lineEnds[0] + 9, lineEnds[1] - lineEnds[0] - 10), QByteArray("n "));
    QCOMPARE(whole.sliced(lineEnds[5] + 9, lineEnds[6] - lineEnds[5] - 10), QByteArray("- 1"));
    // After the header, line by line: the name, the topic, three terms, the removal.
    const QString t = kTopic;
    const QList<QStringList> states{{},        {},
                                    {t},       {t, u"альфа"_s},
                                    {t, u"альфа"_s, u"бета"_s}, {t, u"альфа"_s, u"бета"_s, u"гамма"_s},
                                    {t, u"бета"_s, u"гамма"_s}};
    QCOMPARE(lineEnds.size(), states.size());

    QTest::newRow("whole") << whole << states.last() << QString();
    for (qsizetype k = 0; k < states.size(); ++k) {
        QTest::addRow("cut after record %d", int(k)) << whole.first(lineEnds[k])
                                                     << states[k] << u"nothing"_s;
        if (k + 1 < lineEnds.size()) {
            const qsizetype middle = (lineEnds[k] + lineEnds[k + 1]) / 2;
            QTest::addRow("cut in the middle of record %d", int(k + 1))
                << whole.first(middle) << states[k] << (states[k].isEmpty() ? u"damaged"_s : QString());
        }
    }
    QTest::newRow("cut in the header") << whole.first(7) << QStringList{} << u"damaged"_s;
    QTest::newRow("empty file") << QByteArray() << QStringList{} << u"damaged"_s;
    QTest::newRow("garbage after it") << whole + QByteArray("\x01\xff\n9z garbage\n\0\0\0", 17) << states.last()
                                      << QString();
    QByteArray flipped = whole;
    flipped[lineEnds[2] + 14] = char(flipped[lineEnds[2] + 14] ^ 0x01);   // inside the first term's text
    QTest::newRow("a changed byte in the first term") << flipped << states[2] << QString();
    QTest::newRow("garbage, no header") << QByteArray("\x7f" "ELF\x02\x01\x01\n\n\n") << QStringList{} << u"damaged"_s;
    QTest::newRow("a newer version's copy") << QByteArray("sarvalon-recovery 2\n") + whole.sliced(lineEnds[0])
                                            << QStringList{} << u"the copy"_s;
    QTest::newRow("unreadable: a folder of that name") << QByteArray() << QStringList{} << u"damaged"_s;
}

void tst_RecoveryCopy::damaged()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, offered);
    QFETCH(QString, left);
    QVERIFY(QDir().mkpath(folder()));
    const QString copy = QDir(folder()).filePath(u"00000000000000aa.copy"_s);
    if (QByteArrayView(QTest::currentDataTag()).startsWith("unreadable")) {
        QVERIFY(QDir().mkdir(copy));
    } else {
        QFile file(copy);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), bytes.size());
    }

    Instance next({MsgResult::Yes});
    QCOMPARE(!next.offer().isEmpty(), !offered.isEmpty());
    QCOMPARE(next.f().entries(), offered);
    if (!offered.isEmpty()) {
        QCOMPARE(filesIn(folder(), u"*.copy"_s), QStringList{u"00000000000000aa.copy"_s});   // rewritten whole
        return;
    }
    QStringList expected;
    if (left == u"the copy")
        expected = {u"00000000000000aa.copy"_s};
    else if (left == u"damaged")
        expected = {u"00000000000000aa.copy.damaged"_s};
    QCOMPARE(filesIn(folder(), u"*.copy*"_s), expected);
    QCOMPARE(Instance({MsgResult::Yes}).prompts(), QStringList());   // nothing is offered twice
}

void tst_RecoveryCopy::cannotKeepACopy_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("the folder can't be made") << u"folder"_s;
    QTest::newRow("a full disk") << u"full"_s;
}

void tst_RecoveryCopy::cannotKeepACopy()
{
    QFETCH(QString, kind);
    QString stateHome = m_state->filePath(u"a file"_s);
    std::function<void()> unmount = [] {};
    if (kind == u"folder") {
        QFile file(stateHome);
        QVERIFY(file.open(QIODevice::WriteOnly));   // $XDG_STATE_HOME/sarvalon can't be made under a file
    } else {
        if (::geteuid() != 0)
            QSKIP("mounting a small tmpfs needs root");
        stateHome = m_state->filePath(u"disk"_s);
        QVERIFY(QDir().mkpath(stateHome));
        QProcess mount;
        mount.start(u"mount"_s, {u"-t"_s, u"tmpfs"_s, u"-o"_s, u"size=16k"_s, u"tmpfs"_s, stateHome});
        if (!mount.waitForFinished(10000) || mount.exitStatus() != QProcess::NormalExit || mount.exitCode() != 0)
            QSKIP(qPrintable(u"can't mount a small tmpfs here: "_s + QString::fromLocal8Bit(mount.readAllStandardError())));
        unmount = [stateHome] { QProcess::execute(u"umount"_s, {stateHome}); };
    }
    const auto unmounting = qScopeGuard([&] { unmount(); });
    qputenv("XDG_STATE_HOME", QFile::encodeName(stateHome));

    Instance running;
    running.f().trigger("mnu_f1");
    const QString longTerm(3000, u'ж');   // a few of these fill the small disk
    QStringList expected{kTopic};
    for (int i = 0; i < 8; ++i) {
        running.add(longTerm + QString::number(i));
        expected.append(longTerm + QString::number(i));
        running.copy().flush();
        Form1Fixture::settle();
    }
    QCOMPARE(running.f().entries(), expected);   // the list goes on working
    QCOMPARE(running.prompts().size(), 1);       // told once
    QVERIFY2(running.prompts().first().startsWith(kCannotKeep), qPrintable(running.prompts().first()));
    running.f().trigger("mnu_f8");
    QCOMPARE(running.prompts().last(), kExitQuestion);
}

QTEST_MAIN(tst_RecoveryCopy)
#include "tst_recoverycopy.moc"
