// Phase lists and the station rotation that the load-balancing tree works out.

#include "configurationmanager.h"
#include "phaselist.h"

#include <QTest>

class TestPhaseList : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void rotation_data();
    void rotation();
    void parsing_data();
    void parsing();
    void stationFromTree_data();
    void stationFromTree();
};

void TestPhaseList::rotation_data()
{
    QTest::addColumn<PhaseList>("phases");
    QTest::addColumn<int>("rotation");
    QTest::addColumn<PhaseList>("expected");
    QTest::newRow("RST keeps") << PhaseList{4, 5, 6} << int(PhaseRotation::RST)
                               << PhaseList{4, 5, 6};
    QTest::newRow("STR") << PhaseList{4, 5, 6} << int(PhaseRotation::STR) << PhaseList{5, 6, 4};
    QTest::newRow("xRT") << PhaseList{4, 5, 6} << int(PhaseRotation::xRT) << PhaseList{0, 4, 6};
    QTest::newRow("Unknown clears")
        << PhaseList{1, 2, 3} << int(PhaseRotation::Unknown) << PhaseList{0, 0, 0};
    QTest::newRow("out of range clears") << PhaseList{1, 2, 3} << 99 << PhaseList{0, 0, 0};
    QTest::newRow("short list") << PhaseList{1} << int(PhaseRotation::SRT) << PhaseList{0, 1, 0};
}

void TestPhaseList::rotation()
{
    QFETCH(PhaseList, phases);
    QFETCH(int, rotation);
    QFETCH(PhaseList, expected);
    applyPhaseRotation(phases, PhaseRotation(rotation));
    QCOMPARE(phases, expected);
}

void TestPhaseList::parsing_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<PhaseList>("phases");
    QTest::addColumn<QString>("letters");
    QTest::newRow("L names") << "L1,L2,L3" << PhaseList{1, 2, 3} << "RST";
    QTest::newRow("numbers") << "3,0,1" << PhaseList{3, 0, 1} << "TxR";
    QTest::newRow("no number") << "switch" << PhaseList{0} << "x";
    QTest::newRow("empty parts kept") << "1,,2" << PhaseList{1, 0, 2} << "RxS";
    QTest::newRow("phase out of range") << "7,2" << PhaseList{7, 2} << "xS";
}

void TestPhaseList::parsing()
{
    QFETCH(QString, text);
    QFETCH(PhaseList, phases);
    QFETCH(QString, letters);
    QCOMPARE(parsePhaseList(text), phases);
    QCOMPARE(phaseLetters(phases), letters);

    PhaseList remapped{3, 0, 1};
    remapPhases(PhaseList{2, 3, 1}, remapped);
    QCOMPARE(remapped, PhaseList({2, 0, 3}));
}

void TestPhaseList::stationFromTree_data()
{
    QTest::addColumn<int>("outlets");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<int>("phases1");
    QTest::addColumn<int>("phases2");
    QTest::addColumn<QString>("rotation");
    QTest::newRow("no outlets") << 0 << "1,2,3"
                                << "1,2,3" << 3 << 3 << "xxx";
    QTest::newRow("one switching outlet") << 1 << "switch"
                                          << "" << 3 << 0 << "RST";
    QTest::newRow("one outlet on L2") << 1 << "L2,L3,L1"
                                      << "" << 3 << 0 << "STR";
    QTest::newRow("two single-phase outlets on two phases") << 2 << "1,0,0"
                                                            << "2,0,0" << 1 << 1 << "RST";
    QTest::newRow("two single-phase outlets on one phase") << 2 << "1,0,0"
                                                           << "1,0,0" << 1 << 1 << "Rxx";
    QTest::newRow("single-phase on L3 beside L1") << 2 << "1,0,0"
                                                  << "3,0,0" << 1 << 1 << "RTS";
    QTest::newRow("single-phase beside three-phase, same start") << 2 << "2,0,0"
                                                                 << "2,3,1" << 1 << 3 << "STR";
    QTest::newRow("single-phase beside three-phase, other start") << 2 << "1,0,0"
                                                                  << "3,1,2" << 1 << 3 << "RTS";
    QTest::newRow("two three-phase outlets keep the first") << 2 << "2,3,1"
                                                            << "1,2,3" << 3 << 3 << "STR";
    QTest::newRow("second outlet switching") << 2 << "3,0,0"
                                             << "switch" << 1 << 1 << "Txx";
}

void TestPhaseList::stationFromTree()
{
    QFETCH(int, outlets);
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(int, phases1);
    QFETCH(int, phases2);
    QFETCH(QString, rotation);
    const QMap<Setting, QString> settings =
        ConfigurationManager::stationSettingsFromTree(outlets, first, second, phases1, phases2);
    QCOMPARE(settings.value(Setting::PhaseRotation), rotation);
}

QTEST_GUILESS_MAIN(TestPhaseList)
#include "tst_phaselist.moc"
