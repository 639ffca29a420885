/*
 * Checks termlist::appendCp1251 in two ways. Single characters are compared with ICU over the
 * whole Basic Multilingual Plane; hand-written rows cover sequences, where a surrogate or a
 * combining mark makes the result depend on its neighbours. Both compare the bytes appended and
 * the returned number of replacements, since either could be wrong alone. A last test calls the
 * function repeatedly on one buffer to see that earlier content survives.
 */
#include <termlist/cp1251.h>

#include <QStringEncoder>
#include <QTest>

using namespace Qt::StringLiterals;

class tst_Cp1251 : public QObject
{
    Q_OBJECT

private slots:
    void agreesWithIcuOnEveryBmpCharacter();
    void replacements_data();
    void replacements();
    void appendsToWhatIsThere();
};

// Our table against ICU's, one code point at a time, "?" wherever ICU reports that the page lacks it.
// ICU is given the composed form (NFC), as ours composes: the Kelvin sign is written as "K".
void tst_Cp1251::agreesWithIcuOnEveryBmpCharacter()
{
    QStringList differences;
    for (char32_t c = 0; c < 0x10000; ++c) {
        if (QChar::isSurrogate(c))
            continue;
        const QString text = QChar(char16_t(c));
        // A new encoder for each character, so an error met on one can't be counted against the
        // next.
        QStringEncoder icu("windows-1251", QStringConverter::Flag::Stateless);
        QVERIFY(icu.isValid());
        // Assigning to QByteArray is what runs the conversion: hasError() has to be read after
        // this line, not before.
        QByteArray expected = icu.encode(text.normalized(QString::NormalizationForm_C));
        // One "?" even where NFC gives several characters: U+0958 becomes U+0915 U+093C, neither
        // in the page, and still counts as one replacement.
        if (icu.hasError())
            expected = "?";

        QByteArray ours;
        const qsizetype replaced = termlist::appendCp1251(ours, text);
        if (ours != expected || replaced != (icu.hasError() ? 1 : 0))
            differences.append(u"U+%1: ours %2, ICU %3"_s.arg(uint(c), 4, 16, QLatin1Char('0'))
                                   .arg(QString::fromLatin1(ours.toHex()), QString::fromLatin1(expected.toHex())));
    }
    QVERIFY2(differences.isEmpty(), qPrintable(differences.join(u"; ")));
}

void tst_Cp1251::replacements_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<int>("replaced");

    QTest::newRow("nothing to replace") << u"Ёжик ё № €"_s << QByteArray("\xA8\xE6\xE8\xEA \xB8 \xB9 \x88") << 0;
    QTest::newRow("CJK character") << u"a日b"_s << QByteArray("a?b") << 1;
    QTest::newRow("surrogate pair counts once") << u"a\U0001F600b"_s << QByteArray("a?b") << 1;
    QTest::newRow("two pairs in a row") << u"\U0001F600\U0001F601"_s << QByteArray("??") << 2;
    QTest::newRow("lone high surrogate at the end") << u"a"_s + QChar(0xD83D) << QByteArray("a?") << 1;
    QTest::newRow("lone high surrogate before a letter") << QString(QChar(0xD83D)) + u"b"_s << QByteArray("?b") << 1;
    QTest::newRow("lone low surrogate") << QString(QChar(0xDE00)) + QChar(0xDE00) << QByteArray("??") << 2;
    // The units are D83D D83D DE00: the first has no partner, the other two form one character,
    // hence two replacements.
    QTest::newRow("high surrogate then a pair") << QString(QChar(0xD83D)) + u"\U0001F600"_s << QByteArray("??") << 2;
    // The length is given because a plain literal would end at the NUL and leave two expected
    // bytes.
    QTest::newRow("control characters and NUL kept") << u"\t\x1A"_s + QChar(0) << QByteArray("\t\x1A\0", 3) << 0;

    // Composed (NFC) before encoding: what then has a byte is written as it.
    QTest::newRow("decomposed й and Й") << u"и\u0306 И\u0306"_s << QByteArray("\xE9 \xC9") << 0;
    QTest::newRow("decomposed ё and Ё") << u"е\u0308 Е\u0308"_s << QByteArray("\xB8 \xA8") << 0;
    QTest::newRow("decomposed letter beside a CJK one") << u"日и\u0306"_s << QByteArray("?\xE9") << 1;
    QTest::newRow("stress mark: no composed letter") << u"и\u0301"_s << QByteArray("\xE8?") << 1;
    // NFC sorts U+0323 before U+0308 but still composes across it, so both spellings become ё and
    // U+0323.
    QTest::newRow("a mark under ё, in either order") << u"е\u0308\u0323|е\u0323\u0308"_s
                                                      << QByteArray("\xB8?|\xB8?") << 2;
    QTest::newRow("a mark with no letter before it") << u"\u0306и"_s << QByteArray("?\xE8") << 1;
    QTest::newRow("Kelvin sign and Greek question mark") << u"1\u212A\u037E"_s << QByteArray("1K;") << 0;
    // NFC makes four characters of these two; the replacements follow the two typed.
    QTest::newRow("NFC lengthens: as typed, no longer") << u"\u0958\u0344"_s << QByteArray("??") << 2;
}

void tst_Cp1251::replacements()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, expected);
    QFETCH(int, replaced);

    QByteArray out;
    QCOMPARE(termlist::appendCp1251(out, text), qsizetype(replaced));
    QCOMPARE(out, expected);
}

void tst_Cp1251::appendsToWhatIsThere()
{
    QByteArray out("A\r\n");
    termlist::appendCp1251(out, u"Б"_s);
    // Empty text must add nothing, not even a terminator.
    termlist::appendCp1251(out, u""_s);
    QCOMPARE(out, QByteArray("A\r\n\xC1"));
}

QTEST_APPLESS_MAIN(tst_Cp1251)
#include "tst_cp1251.moc"
