#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class BuzzerLines;

// The station's buzzer, on three GPIO lines or on a PWM output, found once at start. Five
// states: 0 off, 1 to 4 a tone each.
class Buzzer : public QObject {
    Q_OBJECT
public:
    enum BuzzerType : qint32 { NoBuzzer = 0, Pwm = 1, Gpio = 2 };
    // Writes a PWM attribute: 0 written, -1 cannot open, -2 write failed.
    using TextWriter = std::function<int(const QString& path, const QString& text)>;

    explicit Buzzer(QObject* parent = nullptr);
    // For tests: other lines and another writer for the PWM files.
    Buzzer(std::unique_ptr<BuzzerLines> lines, TextWriter writer, QObject* parent = nullptr);
    ~Buzzer() override;

    BuzzerType type() const { return m_type; }
    void setBuzzer(qint32 state);
    // Tone 2 for 100 ms, a 10 ms pause, tone 1 for 100 ms.
    void twoToneBeep();
    // Tone 3 for 500 ms.
    void longBeep();

private:
    int initGpioBuzzer();
    void setGpioBuzzer(qint32 state);
    void setPwmBuzzer(qint32 state);
    int pwmExport();
    int pwmStart(int frequency);
    int pwmStop();
    void _at(int ms, qint32 state);

    BuzzerType m_type = NoBuzzer;
    std::unique_ptr<BuzzerLines> m_lines;
    TextWriter m_write;
};
