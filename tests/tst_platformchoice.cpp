// The platform the program chooses goes to Qt on its arguments: the environment, which every
// program started from this one inherits, is the user's before and after Qt starts.
#include <commandline.h>

#include <QProcessEnvironment>
#include <QTest>

using namespace Qt::StringLiterals;

// Each row is one start of the program: its environment and arguments go in, and the arguments
// meant for Qt are compared with the expected ones.
class tst_PlatformChoice : public QObject
{
    Q_OBJECT

private slots:
    void qtArguments_data();
    void qtArguments();
};

void tst_PlatformChoice::qtArguments_data()
{
    QTest::addColumn<QStringList>("environment");   // NAME=VALUE; the others that matter unset
    QTest::addColumn<QStringList>("arguments");   // after the program's name
    QTest::addColumn<QStringList>("expected");   // Qt's, after the program's name

    const QStringList gnome{u"XDG_CURRENT_DESKTOP=GNOME"_s, u"DISPLAY=:5"_s};
    // Qt tries the platforms of such a list from left to right.
    const QStringList xFirst{u"-platform"_s, u"xcb;wayland"_s};
    QTest::newRow("GNOME with a display: X, then Wayland") << gnome << QStringList() << xFirst;
    QTest::newRow("GNOME among the desktops, Qt's options kept")
        << QStringList{u"XDG_CURRENT_DESKTOP=ubuntu:GNOME"_s, u"DISPLAY=:5"_s} << QStringList{u"-style"_s, u"Fusion"_s}
        << xFirst + QStringList{u"-style"_s, u"Fusion"_s};
    // Without DISPLAY there is no X server to name first, so nothing is added.
    QTest::newRow("GNOME without a display") << QStringList{u"XDG_CURRENT_DESKTOP=GNOME"_s} << QStringList()
                                             << QStringList();
    QTest::newRow("another desktop") << QStringList{u"XDG_CURRENT_DESKTOP=KDE"_s, u"DISPLAY=:5"_s} << QStringList()
                                     << QStringList();
    QTest::newRow("the user's -platform") << gnome << QStringList{u"-platform"_s, u"wayland"_s}
                                          << QStringList{u"-platform"_s, u"wayland"_s};
    QTest::newRow("the user's --platform after another option")
        << gnome << QStringList{u"-reverse"_s, u"--platform"_s, u"wayland"_s}
        << QStringList{u"-reverse"_s, u"--platform"_s, u"wayland"_s};
    QTest::newRow("the user's QT_QPA_PLATFORM") << gnome + QStringList{u"QT_QPA_PLATFORM=wayland"_s} << QStringList()
                                                << QStringList();
}

void tst_PlatformChoice::qtArguments()
{
    QFETCH(QStringList, environment);
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, expected);

    // Clears what the tester's own session or the previous row left: the rows share one process
    // and its environment.
    for (const char *name : {"XDG_CURRENT_DESKTOP", "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        qunsetenv(name);
    // Only the first "=" separates: "DISPLAY=:5" gives the name DISPLAY and the value ":5".
    for (const QString &setting : environment)
        qputenv(setting.section(u'=', 0, 0).toLocal8Bit().constData(), setting.section(u'=', 1).toLocal8Bit());
    // Taken after the row's settings are in place, so a later difference comes from the calls
    // under test.
    const QStringList before = QProcessEnvironment::systemEnvironment().toStringList();

    std::vector<QByteArray> bytes{"sarvalon"};
    for (const QString &argument : arguments)
        bytes.push_back(argument.toLocal8Bit());
    // The pointers lead into the arrays in bytes, which therefore must stay unchanged and alive as
    // long as argv is used.
    std::vector<char *> argv;
    for (QByteArray &argument : bytes)
        argv.push_back(argument.data());
    // As in main, a null follows the last argument and is not counted in argc.
    argv.push_back(nullptr);

    app::QtArguments qt;
    const std::optional<int> status = app::readCommandLine(int(bytes.size()), argv.data(), qt);
    // A snapshot between the two calls, so that a variable set by the first and restored by the
    // second would still be noticed.
    const QStringList whileStarting = QProcessEnvironment::systemEnvironment().toStringList();
    app::displayOpened();
    QCOMPARE(status, std::nullopt);

    // With X first and no other arguments, argv holds the name, two arguments and the null: size
    // 4, argc 3.
    QCOMPARE(qt.argc + 1, int(qt.argv.size()));
    QCOMPARE(qt.argv.back(), nullptr);
    QStringList given;
    for (int i = 1; i < qt.argc; ++i)
        given.append(QString::fromLocal8Bit(qt.argv[i]));
    QCOMPARE(QString::fromLocal8Bit(qt.argv[0]), u"sarvalon"_s);
    QCOMPARE(given, expected);
    QCOMPARE(whileStarting, before);
    QCOMPARE(QProcessEnvironment::systemEnvironment().toStringList(), before);
}

// Runs with a QCoreApplication, which loads no platform plugin, so the platforms named in the rows
// are never opened.
QTEST_GUILESS_MAIN(tst_PlatformChoice)
#include "tst_platformchoice.moc"
