// Fuzzes the result line's formatting: every byte value, and answers up to 64 KiB.
// Built with clang's -fsanitize=fuzzer it is a libFuzzer target; otherwise its own main runs
// a fixed number of random inputs from a fixed seed, so a run can be repeated.
//
//   fuzz-resultline [runs]        default 200000

#include "exchange/resultline.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>

namespace {

void check(bool holds, const char *what)
{
    // Aborting works in release builds too, where assert may be compiled out, and libFuzzer counts
    // it as a crash and keeps the input.
    if (!holds) {
        std::fprintf(stderr, "fuzz-resultline: broken: %s\n", what);
        std::abort();
    }
}

void checkAnswer(const QByteArray &answer)
{
    const int count = int(answer.size());
    const ResultLine line = ResultLine::answer(answer, count);
    const QByteArray text = line.text();
    const QString shown = line.displayText();
    const QByteArray suffix = " [" + QByteArray::number(count) + "]";

    check(text == answer + suffix, "the line is the answer and its count");
    // Holds only if displayText() swaps each unprintable byte for exactly one character, never an
    // escape of several.
    check(shown.size() == text.size(), "one character for every byte");
    check(shown.endsWith(QString::fromLatin1(suffix)), "the count ends the shown line");
    for (QChar c : shown) {
        // This category covers 0x7F to 0x9F as well as everything below 0x20, so a plain Latin-1
        // decoding would fail here.
        check(c.category() != QChar::Other_Control, "no control character is shown");
        check(c != u'\n' && c != u'\r' && c.category() != QChar::Separator_Line &&
                  c.category() != QChar::Separator_Paragraph,
              "nothing breaks the line");
    }
    const QString dump = line.hexDump();
    // Newlines separate rows and do not end the last: 16 bytes give 15 / 16 = 0, 17 give 1. Empty
    // is handled apart.
    check(dump.count(u'\n') == (count == 0 ? 0 : (count - 1) / 16), "sixteen bytes a row");
    QByteArray back;
    // The first six characters of a row are not data; fromHex skips any character that is not a
    // hex digit.
    for (const QString &row : dump.split(u'\n', Qt::SkipEmptyParts))
        back += QByteArray::fromHex(row.mid(6).toLatin1());
    check(back == answer, "the hex dump gives the answer back");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    checkAnswer(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    return 0;
}

#ifndef PROTOKOLL_LIBFUZZER
int main(int argc, char *argv[])
{
    const long runs = argc > 1 ? std::atol(argv[1]) : 200000;
    QByteArray every;
    for (int b = 0; b < 256; ++b)
        every += char(b);
    checkAnswer({});
    checkAnswer(every);
    checkAnswer(every.repeated(256)); // 64 KiB

    std::mt19937 random(20261215);
    std::uniform_int_distribution<int> byte(0, 255);
    // Lengths average 99 and can be 0. The cap is practically never reached, so the large case
    // rests on the fixed 64 KiB input above.
    std::geometric_distribution<int> length(0.01);
    long bytes = 0;
    for (long run = 0; run < runs; ++run) {
        QByteArray answer(std::min(length(random), 65536), Qt::Uninitialized);
        for (char &c : answer)
            c = char(byte(random));
        bytes += answer.size();
        checkAnswer(answer);
    }
    // Reached only when nothing failed, since check() aborts; the byte total leaves out the three
    // fixed inputs.
    std::printf("fuzz-resultline: %ld random answers, %ld bytes, every property held\n", runs,
                bytes);
    return 0;
}
#endif
