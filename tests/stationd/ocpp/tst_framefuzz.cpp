// A bounded, seeded mutation run over the frame corpus through the real decoding and
// dispatcher: every answer is a CALLRESULT, a named CALLERROR with the call's id, or nothing.
#include "frameharness.h"
#include "ocpptimings.h"
#include "testpaths.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <random>

namespace {
// With the 19 seeds that initTestCase() asks for at the least, this makes 28,500 inputs, which
// leaves about 2 ms for each within the 60 s limit of mutations().
constexpr int MutationsPerSeed = 1500;

class Mutator {
public:
    explicit Mutator(quint32 seed)
        : m_random(seed)
    {}

    QByteArray mutate(const QByteArray& seed)
    {
        switch (pick(8)) {
        case 0:
            return seed.left(pick(int(seed.size()) + 1));
        case 1:
            return swapValue(seed);
        case 2: {
            // Qt's JSON parser gives up beyond 1024 nested levels, so depths of 1 to 3000 fall on
            // both sides of that limit.
            const int depth = 1 + pick(3000);
            return QByteArray(depth, '[') + seed + QByteArray(depth, ']');
        }
        case 3:
            // Numbers outside the range of a 32-bit integer: plus or minus 1e300, or 2^32 + 1,
            // whose low 32 bits are just 1.
            return replaceValue(seed, pick(2) ? QJsonValue(1e300 * (pick(2) ? 1 : -1))
                                              : QJsonValue(4294967297.0));
        case 4:
            // One string in twenty may reach 1,048,576 characters, the others at most 4096, which
            // keeps the run short.
            return replaceValue(
                seed, QString(1 + pick(pick(20) == 0 ? 1 << 20 : 1 << 12), QLatin1Char('x')));
        case 5: {
            QByteArray bytes = seed;
            // Neither pair is valid UTF-8: 0xff never occurs in it, and 0xc3 needs a continuation
            // byte where 0x28 stands. The + 1 lets the pair also go after the last byte.
            bytes.insert(pick(int(bytes.size()) + 1), pick(2) ? "\xff\xfe" : "\xc3\x28");
            return bytes;
        }
        case 6: {
            QByteArray bytes(pick(64), '\0');
            for (char& byte : bytes)
                byte = char(pick(256));
            return bytes;
        }
        default: {
            QByteArray bytes = seed;
            if (!bytes.isEmpty())
                bytes[pick(int(bytes.size()))] = char(pick(256));
            return bytes;
        }
        }
    }

private:
    // A bound of 0 or 1 gives 0 and draws no random number, so empty input never leads to a modulo
    // by zero.
    int pick(int bound) { return bound <= 1 ? 0 : int(m_random() % quint32(bound)); }

    // Replaces one value anywhere in the frame by a value of another type.
    QByteArray swapValue(const QByteArray& seed)
    {
        static const QJsonValue Others[] = {QJsonValue(),
                                            QJsonValue(true),
                                            QJsonValue(3.5),
                                            QJsonValue(-1),
                                            QJsonValue(QStringLiteral("x")),
                                            QJsonArray{1, "a"},
                                            QJsonObject{{"a", 1}}};
        return replaceValue(seed, Others[pick(int(std::size(Others)))]);
    }

    QByteArray replaceValue(const QByteArray& seed, const QJsonValue& value)
    {
        QJsonDocument document = QJsonDocument::fromJson(seed);
        // Text that does not parse to an array comes back unchanged.
        if (!document.isArray())
            return seed;
        QJsonArray frame = document.array();
        // When the top level itself is replaced, toArray() turns a value that is no array into an
        // empty one, so the frame becomes [].
        frame = replaced(frame, value).toArray();
        return QJsonDocument(frame).toJson(QJsonDocument::Compact);
    }

    // Walks down a random path and replaces what it ends on. A filled container is entered three
    // times in four, so the whole frame goes with a chance of 1/4 and each element of a
    // four-element frame is reached with 3/16. Scalars and empty containers are always replaced.
    QJsonValue replaced(const QJsonValue& current, const QJsonValue& value)
    {
        if (current.isArray() && !current.toArray().isEmpty() && pick(4) != 0) {
            QJsonArray array = current.toArray();
            const int i = pick(int(array.size()));
            array[i] = replaced(array.at(i), value);
            return array;
        }
        if (current.isObject() && !current.toObject().isEmpty() && pick(4) != 0) {
            QJsonObject object = current.toObject();
            const QString key = object.keys().at(pick(int(object.size())));
            object.insert(key, replaced(object.value(key), value));
            return object;
        }
        return value;
    }

    // The standard fixes the output of mt19937, so one seed number gives the same sequence
    // everywhere.
    std::mt19937 m_random;
};
} // namespace

class TestFrameFuzz : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void seedsAnswered();
    void mutations();

private:
    // Runs parallel to m_names: the same index gives a frame and the file it came from.
    QList<QByteArray> m_seeds;
    QStringList m_names;
};

void TestFrameFuzz::initTestCase()
{
    Ocpp::OcppTimings::current().callCheckMs = 100000;
    const QDir corpus(TestPaths::source(QStringLiteral("tests/stationd/ocpp/framecorpus")));
    // Sorted by name because all seeds share one generator: a changed order would change the
    // mutations that each seed gets.
    for (const QString& name : corpus.entryList(QDir::Files, QDir::Name)) {
        QFile file(corpus.filePath(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        m_seeds << file.readAll().trimmed();
        m_names << name;
    }
    // A missing corpus directory only gives an empty list, and the tests would then pass without
    // feeding anything.
    QVERIFY(m_seeds.size() >= 19);
}

// Every seed is a frame of its action as the central system would send it.
void TestFrameFuzz::seedsAnswered()
{
    FrameHarness harness;
    for (int i = 0; i < m_seeds.size(); ++i) {
        const QStringList answers = harness.feed(m_seeds.at(i));
        const QString problem = FrameHarness::check(m_seeds.at(i), answers);
        QVERIFY2(problem.isEmpty(), qPrintable(m_names.at(i) + ": " + problem));
    }
}

void TestFrameFuzz::mutations()
{
    // A failing QVERIFY2 returns from the function, so the loops only record the failure and the
    // check waits until the previous handler is back.
    QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    FrameHarness harness;
    Mutator mutator(20240601);
    QElapsedTimer clock;
    clock.start();
    int inputs = 0;
    QString failure;
    for (int i = 0; i < m_seeds.size() && failure.isEmpty(); ++i) {
        for (int n = 0; n < MutationsPerSeed; ++n) {
            const QByteArray input = mutator.mutate(m_seeds.at(i));
            const QString problem = FrameHarness::check(input, harness.feed(input));
            ++inputs;
            if (!problem.isEmpty()) {
                // The input is cut to 300 bytes since a mutation can exceed a megabyte. The break
                // leaves the inner loop only; the filled failure text ends the outer one.
                failure = QStringLiteral("%1: %2 for %3")
                              .arg(m_names.at(i), problem, QString::fromUtf8(input.left(300)));
                break;
            }
        }
    }
    qInstallMessageHandler(previous);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    qInfo() << inputs << "inputs in" << clock.elapsed() << "ms";
    QVERIFY(clock.elapsed() < 60000);
}

QTEST_GUILESS_MAIN(TestFrameFuzz)
#include "tst_framefuzz.moc"
