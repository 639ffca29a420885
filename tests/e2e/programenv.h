#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// The built program's environment in a test: a home and a private runtime folder of its own in dir,
// so no user files are touched (the file dialog keeps its history under HOME), and the platform
// left to the test's X server.
inline void programEnvironment(const QTemporaryDir &dir, QProcessEnvironment &env)
{
    const QString home = dir.filePath(QStringLiteral("home"));
    const QString runtimeDir = dir.filePath(QStringLiteral("runtime"));
    QVERIFY(QDir().mkpath(home));
    QVERIFY(QDir().mkpath(runtimeDir));
    QVERIFY(QFile::setPermissions(runtimeDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    for (const char *xdg : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        env.remove(QString::fromLatin1(xdg));
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
}

// openbox with Debian's own settings, keeping its files in a home of its own in dir; on return
// without a test failure it manages the screen.
inline void startOpenbox(const QTemporaryDir &dir, std::unique_ptr<QProcess> &windowManager)
{
    constexpr int kTimeout = 20000;
    const QString wmHome = dir.filePath(QStringLiteral("wm"));
    QVERIFY(QDir().mkpath(wmHome));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), wmHome);
    for (const char *xdg : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        env.remove(QString::fromLatin1(xdg));
    windowManager = std::make_unique<QProcess>();
    windowManager->setProcessEnvironment(env);
    windowManager->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    windowManager->start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    QVERIFY2(windowManager->waitForStarted(kTimeout), "openbox is needed: Debian's package openbox");
    const auto managed = [] {
        QProcess xprop;
        xprop.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
        return xprop.waitForFinished(kTimeout) && xprop.readAllStandardOutput().contains("window id");
    };
    QTRY_VERIFY_WITH_TIMEOUT(managed(), kTimeout);
}
