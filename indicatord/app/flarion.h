#pragma once

#include <QObject>
#include <QStringList>

#include <memory>

class Buzzer;
class LedPanel;
class QTimer;

// The indicator daemon's application object: the watchdog feed, the 50 ms screen tick and the
// objects made at start.
class Flarion : public QObject {
    Q_OBJECT
public:
    explicit Flarion(QObject* parent = nullptr);
    ~Flarion() override;

    // Always 0: a missing device or bus service only changes what is shown.
    int init(const QStringList& arguments);

    std::shared_ptr<LedPanel> panel() const { return m_panel; }
    std::shared_ptr<Buzzer> buzzer() const { return m_buzzer; }

private Q_SLOTS:
    void _notifyWatchdog();
    void _updateScreen();

private:
    QTimer* m_watchdog = nullptr;
    QTimer* m_screen = nullptr;
    std::shared_ptr<LedPanel> m_panel;
    std::shared_ptr<Buzzer> m_buzzer;
};
