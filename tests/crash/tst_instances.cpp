// A second instance starts beside a running one, on one folder, at every call point of the two:
//   - the running instance's writer is paused before each of its calls in turn, and the second
//     instance starts whole meanwhile: its clean-up, its search for left-over copies, its offer
//     and the answer;
//   - the second instance is paused before each of its calls in turn, and the writer does its
//     next piece of work meanwhile.
// The running instance A has taken a left-over copy at its own start (Да), then adds a term,
// clears the list and begins a new one: a whole copy over an old one, an append, a removal and a
// first copy. The second instance B is offered the left-over copy of a third, dead instance. B
// never offers, damages or removes a file of A's that A holds locked, and never shows A's list;
// A never loses its copy and never tells a failure. The third row puts a foreign file where the
// writer is about to make a new one, as a program racing it would: A may tell that, but its copy
// holds its list again after the next change.
// The calls are those the crash-state recorder sees (recorder.h), on the state folder.

#include "recorder.h"

#include <form1fixture.h>
#include <recovery.h>
#include <termlist/copyformat.h>

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include <cstdio>

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using controls::MsgResult;

namespace {

const QString kTopic = u"Тема"_s;
const QString kOffer = u"Восстановить несохранённый список терминов?"_s;
const QStringList kLeftOverOfA{u"Механика"_s, u"кот"_s};   // what A is offered and takes
const QStringList kLeftOverOfB{u"Оптика"_s, u"рысь"_s};    // what B is offered: no list of A's has its topic
const QStringList kReplacing{u"Оптика"_s, u"рысь"_s, u"сом"_s};   // put over it while B's question is up
const QByteArray kForeign = "foreign bytes\n";

// One running program: the real window with its recovery copy on the folder, as main makes them,
// started with the answers its boxes get.
class Instance
{
public:
    Instance(const QString &folder, const QList<int> &answers, std::function<void()> whileAsked = {})
        : m_recovery(m_form.form(), m_form.window(), folder)
    {
        m_form.runtime.msgBoxAnswers = answers;
        m_form.runtime.onMsgBox = std::move(whileAsked);
        copy().onFailure = [this, tell = copy().onFailure](const QString &reason) {
            reasons.append(reason);
            tell(reason);
        };
        m_form.start();
        Form1Fixture::settle();   // the offer comes on the next turn of the event loop
        m_form.trigger("mnu_f1");
    }

    Form1Fixture &f() { return m_form; }
    termlist::RecoveryCopy &copy() { return m_recovery.copy(); }
    QStringList reasons;   // each failure told

    QStringList offers() const
    {
        QStringList found;
        for (const ScriptedRuntime::Box &box : m_form.runtime.boxes)
            found << box.prompt;
        return found;
    }

private:
    Form1Fixture m_form{false};
    app::Recovery m_recovery;
};

// Who makes a call: A (its start on the main thread, its writer's threads), B (its start, its
// writer's threads), or the test itself. A thread works for whom the main thread worked for when
// it was made.
enum class Actor { Test, A, B };

std::atomic<Actor> g_mainActor{Actor::Test};
const std::thread::id s_mainThread = std::this_thread::get_id();   // made before main runs
thread_local Actor t_actor = Actor::Test;

struct Started
{
    void *(*start)(void *);
    void *argument;
    Actor actor;
};

void *startAs(void *started)
{
    const Started s = *static_cast<Started *>(started);
    delete static_cast<Started *>(started);
    t_actor = s.actor;
    return s.start(s.argument);
}

// The gate on every call: it tells whose call it is, pauses A's writer or B's start at a chosen
// call, and keeps what the checks need.
class Interleaving
{
public:
    Interleaving()
    {
        crash::setGate([this](const crash::Call &call) { pass(call); });
    }
    ~Interleaving()
    {
        releaseA();
        crash::setGate(nullptr);
    }

    void onMain(Actor actor) { g_mainActor.store(actor); }

    // A's writer waits before its call number call (counted from 1, over its threads), until released.
    void pauseA(int call)
    {
        const std::lock_guard lock(m_mutex);
        m_pauseAAt = m_aCalls + call;
        m_aPaused = false;
        m_aReleased = false;
    }
    int writerCalls()
    {
        const std::lock_guard lock(m_mutex);
        return m_aCalls;
    }
    // Until A's writer waits at the chosen call (true), or done() holds.
    bool waitForA(const std::function<bool()> &done)
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (m_aPaused)
                return true;
            lock.unlock();
            const bool finished = done();
            lock.lock();
            if (finished)
                return m_aPaused;
            m_changed.wait_for(lock, std::chrono::milliseconds(5));
        }
    }
    crash::Call pausedCall()
    {
        const std::lock_guard lock(m_mutex);
        return m_pausedCall;
    }
    void releaseA()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_aReleased = true;
            m_pauseAAt = -1;
        }
        m_changed.notify_all();
    }
    // B, on the main thread, runs what at its call number call, once.
    void pauseB(int call, std::function<void()> what)
    {
        m_bCalls = 0;
        m_pauseBAt = call;
        m_atB = std::move(what);
    }
    // Whether B reached the call, and no later call of B's pauses.
    bool pausedB()
    {
        const bool reached = m_pauseBAt < 0;
        m_pauseBAt = -1;
        return reached;
    }

    QStringList problems()
    {
        const std::lock_guard lock(m_mutex);
        return m_problems;
    }

private:
    void pass(const crash::Call &call)
    {
        const std::thread::id thread = std::this_thread::get_id();
        const Actor actor = thread == m_main ? g_mainActor.load() : t_actor;
        const QLatin1StringView name(call.name);
        if (call.done) {
            const std::lock_guard lock(m_mutex);
            // The locks A holds, by descriptor: a file stays A's until A closes that descriptor.
            if (actor == Actor::A && name == "flock"_L1 && call.result == 0 && (call.flags & LOCK_EX))
                m_heldByA[call.fd] = call.node;
            else if (actor == Actor::A && name == "close"_L1)
                m_heldByA.erase(call.fd);
            const bool removes = name == "unlinkat"_L1 || name == "unlink"_L1 || name == "rename"_L1;
            const bool locks = name == "flock"_L1 && (call.flags & LOCK_EX);
            for (const auto &[fd, node] : m_heldByA) {
                if (actor == Actor::B && call.result == 0 && node == call.node && call.node >= 0 && (removes || locks))
                    m_problems << u"B's %1 of %2, a file A holds locked"_s.arg(name, call.label);
            }
            return;
        }
        if (actor == Actor::A && thread != m_main) {
            std::unique_lock lock(m_mutex);
            if (++m_aCalls == m_pauseAAt) {
                m_aPaused = true;
                m_pausedCall = call;
                m_changed.notify_all();
                m_changed.wait(lock, [this] { return m_aReleased; });
            }
        }
        if (actor == Actor::B && thread == m_main && m_pauseBAt > 0 && ++m_bCalls == m_pauseBAt) {
            m_pauseBAt = -1;
            m_atB();
        }
    }

    const std::thread::id m_main = std::this_thread::get_id();
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_aCalls = 0;
    int m_pauseAAt = -1;
    bool m_aPaused = false;
    bool m_aReleased = false;
    crash::Call m_pausedCall;
    std::map<int, int> m_heldByA;   // descriptor, node
    QStringList m_problems;
    // On the main thread only.
    int m_bCalls = 0;
    int m_pauseBAt = -1;
    std::function<void()> m_atB;
};

// The lists the copies in folder hold, by file name; a copy without a header holds "(no header)".
std::map<QString, QStringList> copiesIn(const QString &folder)
{
    std::map<QString, QStringList> found;
    for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden)) {
        QFile file(QDir(folder).filePath(name));
        termlist::copyformat::Reader reader;
        if (file.open(QIODevice::ReadOnly))
            reader.feed(file.readAll());
        reader.finish();
        found[name] = reader.status() == termlist::copyformat::Reader::Status::Reading ? reader.takeEntries()
                                                                                     : QStringList{u"(no header)"_s};
    }
    return found;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool lockedByOther(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    const bool locked = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    if (fd >= 0)
        ::close(fd);
    return locked;
}

} // namespace

class tst_Instances : public QObject
{
    Q_OBJECT

private slots:
    void secondStart_data();
    void secondStart();

private:
    enum class Attack { None, Plant, Replace, Remove };
    struct Run
    {
        bool pauseB = false;   // false: A's writer waits at call; true: B waits at call while A does piece
        int call = 0;
        int piece = 0;
    };
    // One life of A with B's start (or the planting) at the point the run names; false when that
    // side makes no such call.
    bool live(const Run &run, int answer, Attack attack, QStringList &problems);
};

void tst_Instances::secondStart_data()
{
    QTest::addColumn<int>("answer");   // B's answer to its offer
    QTest::addColumn<int>("attack");
    QTest::addColumn<bool>("bothSides");   // B paused at each of its calls too
    QTest::newRow("the second instance answers Да") << int(MsgResult::Yes) << int(Attack::None) << true;
    QTest::newRow("the second instance answers Нет") << int(MsgResult::No) << int(Attack::None) << true;
    // Another program at work in the folder: a file put where A's writer makes a new one, at
    // each of its calls that makes one; the copy B is offered replaced while its question is up;
    // A's fresh whole copy removed as its sync begins.
    QTest::newRow("a file planted where the writer makes one") << int(MsgResult::No) << int(Attack::Plant) << false;
    QTest::newRow("the offered copy replaced before Нет") << int(MsgResult::No) << int(Attack::Replace) << false;
    // A clean-up script removes the writer's fresh whole copy while it is synced, before its rename.
    QTest::newRow("the fresh copy removed before its rename") << int(MsgResult::No) << int(Attack::Remove) << false;
}

void tst_Instances::secondStart()
{
    QFETCH(int, answer);
    QFETCH(int, attack);
    QFETCH(bool, bothSides);
    QStringList problems;
    int runs = 0;
    for (int call = 1; live({false, call, 0}, answer, Attack(attack), problems); ++call)
        ++runs;
    for (int piece = 0; bothSides && piece < 4; ++piece) {
        for (int call = 1; live({true, call, piece}, answer, Attack(attack), problems); ++call)
            ++runs;
    }
    qInfo("%d interleavings", runs);
    problems.removeDuplicates();
    QVERIFY2(problems.isEmpty(), qPrintable(problems.mid(0, 12).join(u'\n')));
}

bool tst_Instances::live(const Run &run, int answer, Attack attack, QStringList &problems)
{
    QTemporaryDir base;
    const QString folder = base.filePath(u"sarvalon"_s);
    if (!QDir().mkdir(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
        qFatal("can't make the folder");
    // Two dead instances' copies: A takes the newer, B is offered the other.
    const auto leave = [&](const QString &name, const QStringList &entries, int secondsAgo) {
        QFile file(QDir(folder).filePath(name));
        if (!file.open(QIODevice::WriteOnly))
            qFatal("can't leave a copy");
        file.write(termlist::copyformat::whole(entries, QString()));
        file.flush();
        file.setFileTime(QDateTime::currentDateTime().addSecs(-secondsAgo), QFileDevice::FileModificationTime);
    };
    leave(u"00000000000000aa.copy"_s, kLeftOverOfA, 60);
    leave(u"00000000000000bb.copy"_s, kLeftOverOfB, 120);

    const QString where = run.pauseB ? u"B paused at call %1 during A's piece %2"_s.arg(run.call).arg(run.piece)
                                     : u"A paused at call %1"_s.arg(run.call);
    QStringList found;
    Interleaving gate;
    crash::startRecording({{base.path(), u"state"_s}});
    const auto stop = qScopeGuard([&] {
        gate.releaseA();
        crash::stopRecording();
        for (const QString &problem : std::as_const(found))
            problems << where + u": "_s + problem;
    });

    std::unique_ptr<Instance> a;
    std::unique_ptr<Instance> b;
    bool reached = false;   // the run's point exists: its side made that call
    bool planted = false;
    // B's start, whole, at this point; or what another program does there.
    const auto startB = [&] {
        gate.onMain(Actor::B);
        b = std::make_unique<Instance>(folder, QList<int>{answer}, [&] {
            if (attack != Attack::Replace)
                return;
            gate.onMain(Actor::Test);
            leave(u"replacing"_s, kReplacing, 0);
            const QDir dir(folder);
            ::rename(QFile::encodeName(dir.filePath(u"replacing"_s)).constData(),
                     QFile::encodeName(dir.filePath(u"00000000000000bb.copy"_s)).constData());
            gate.onMain(Actor::B);
        });
        gate.onMain(Actor::A);
    };
    const auto attackAt = [&](const crash::Call &call) {
        if (!call.label.endsWith(u".copy.new"))
            return;
        gate.onMain(Actor::Test);
        const QString path = base.path() + call.label.mid(int(qstrlen("state")));
        if (attack == Attack::Plant && (call.flags & O_CREAT)) {
            QFile foreign(path);
            planted = foreign.open(QIODevice::NewOnly) && foreign.write(kForeign) == kForeign.size();
        } else if (attack == Attack::Remove && QLatin1StringView(call.name).startsWith("f"_L1)
                   && QLatin1StringView(call.name).endsWith("sync"_L1)) {
            QFile::remove(path);
        }
        gate.onMain(Actor::A);
    };
    // What the folder holds once a piece is done: A's copy of its list, whole and locked (unless A
    // told why not), as ID.copy or as an ID.copy.new being put in its place (with the ID.copy it
    // replaces, locked too), the copy B was offered as the answer left it, and nothing else. A copy
    // written whole again after a clean-up may take one more flush.
    const auto checkFolder = [&](qsizetype toldBefore) {
        gate.onMain(Actor::Test);
        const QStringList aList = a->f().entries();
        const bool told = a->reasons.size() > toldBefore;
        std::map<QString, QStringList> files = copiesIn(folder);
        const auto idOf = [](const QString &name) { return name.section(u'.', 0, 0); };
        const auto holdingA = [&] {
            QSet<QString> ids;
            for (const auto &[name, entries] : files) {
                if (!aList.isEmpty() && entries == aList && !name.endsWith(u".damaged"))
                    ids.insert(idOf(name));
            }
            return ids;
        };
        QSet<QString> ofA = holdingA();
        if (ofA.isEmpty() && !aList.isEmpty() && !told) {
            a->copy().flush();
            files = copiesIn(folder);
            ofA = holdingA();
        }
        int ofB = 0;
        for (const auto &[name, entries] : files) {
            const QString path = QDir(folder).filePath(name);
            if (ofA.contains(idOf(name))) {
                if (!lockedByOther(path))
                    found << u"A's copy %1 is not locked"_s.arg(name);
            } else if (name == u"00000000000000bb.copy" && entries == (attack == Attack::Replace ? kReplacing : kLeftOverOfB)) {
                ++ofB;
                if (b && answer == MsgResult::Yes && !lockedByOther(path))
                    found << u"B's copy %1 is not locked"_s.arg(name);
            } else if (!(planted && readFile(path) == kForeign)) {
                found << u"%1 holds [%2]"_s.arg(name, entries.join(u", "_s));
            }
        }
        if (ofA.size() != (aList.isEmpty() || told ? ofA.size() : 1))
            found << u"%1 copies hold A's list [%2]"_s.arg(ofA.size()).arg(aList.join(u", "_s));
        // Да makes the left-over copy B's; Нет removes it, unless it was replaced meanwhile;
        // without B it waits for a later start.
        if (ofB != (b && answer != MsgResult::Yes && attack != Attack::Replace ? 0 : 1))
            found << u"%1 copies hold the list B was offered"_s.arg(ofB);
        if (!told && !a->reasons.isEmpty() && attack != Attack::Plant)
            found << u"A told a failure: "_s + a->reasons.join(u" / "_s);
        gate.onMain(Actor::A);
    };

    gate.onMain(Actor::A);
    if (!run.pauseB)
        gate.pauseA(run.call);
    // Each piece of A's life: a step on the main thread, then what its writer does for it.
    const std::vector<std::function<void()>> steps{
        [&] { a = std::make_unique<Instance>(folder, QList<int>{MsgResult::Yes}); },   // a whole copy over the old
        [&] { a->f().addTerm(kTopic, u"ёж"_s); },   // an append
        [&] {
            a->f().runtime.msgBoxAnswers.append(MsgResult::Ok);
            a->f().click("Cmd3");   // cleared: the copy goes
        },
        [&] { a->f().addTerm(kTopic, u"лис"_s); },   // a first copy
        [&] { a->f().addTerm(kTopic, u"волк"_s); },
    };
    for (std::size_t piece = 0; piece < steps.size(); ++piece) {
        const bool pieceB = run.pauseB && int(piece) == run.piece;
        if (pieceB)
            gate.pauseA(1);   // the writer waits before its first call of the piece
        const qsizetype told = a ? a->reasons.size() : 0;
        steps[piece]();
        std::future<bool> flush;
        const auto done = [&] {
            if (!flush.valid())
                flush = std::async(std::launch::async, [&] { return a->copy().flush(); });
            return flush.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        };
        if (pieceB && gate.waitForA(done)) {
            // B starts; before its call run.call the writer does its piece.
            gate.pauseB(run.call, [&] {
                gate.releaseA();
                done();
                flush.wait();
            });
            startB();
            reached = gate.pausedB();
            gate.releaseA();
        } else if (!run.pauseB && !reached && gate.waitForA(done)) {
            reached = true;
            if (attack == Attack::Plant || attack == Attack::Remove)
                attackAt(gate.pausedCall());
            else
                startB();
            gate.releaseA();
        }
        done();
        flush.wait();
        if (b)
            b->copy().flush();
        Form1Fixture::settle();   // the failures told reach the window
        if (reached)
            checkFolder(told);
    }
    if (!reached)
        return false;
    if (b) {
        const QStringList offers = b->offers();
        if (offers.size() != 1 || !offers.value(0).startsWith(kOffer) || !offers.value(0).contains(u"«Оптика»"_s))
            found << u"B showed %1"_s.arg(offers.join(u" / "_s));
        if (b->f().entries() != (answer == MsgResult::Yes ? kLeftOverOfB : QStringList()))
            found << u"B holds [%1]"_s.arg(b->f().entries().join(u", "_s));
        if (!b->reasons.isEmpty())
            found << u"B told a failure: "_s + b->reasons.join(u" / "_s);
    }
    found << gate.problems();
    return true;
}

// Each thread made is told whom it works for.
extern "C" int pthread_create(pthread_t *thread, const pthread_attr_t *attributes, void *(*start)(void *),
                              void *argument)
{
    static const auto real = reinterpret_cast<int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *)>(
        ::dlsym(RTLD_NEXT, "pthread_create"));
    const Actor actor = std::this_thread::get_id() == s_mainThread ? g_mainActor.load() : t_actor;
    return real(thread, attributes, startAs, new Started{start, argument, actor});
}

QTEST_MAIN(tst_Instances)
#include "tst_instances.moc"
