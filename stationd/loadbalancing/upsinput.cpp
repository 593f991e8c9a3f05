/*
 * Reads whether the main power is lost, either from a GPIO line or from a file that plays its
 * part. Both variants claim their line in the constructor and report trouble by logging instead of
 * throwing, so callers get a usable object in every case. Each read then checks the claim and
 * falls back to "power present" without it. upsLine() picks the variant on its first call and
 * keeps it for the process.
 */
#include "upsinput.h"

#include "logging.h"
#include "stationpaths.h"

#include <QFile>

#include <gpiod.hpp>

#include <exception>
#include <optional>

namespace {
const char* const Consumer = "vantrel";
const char* const LineName = "ups";

void logNotAvailable()
{
    qCCritical(lcKnServerUps) << "UPS pin not available.";
}

// Owns the request on the line for as long as it lives. A failed constructor step leaves m_line
// empty or unrequested, and mainPowerLost() tests for just that.
class GpiodUpsLine : public UpsLine {
public:
    GpiodUpsLine()
    {
        try {
            m_line = gpiod::find_line(LineName);
        } catch (const std::exception& error) {
            qCWarning(lcKnServerUps) << "initUpsLine" << error.what();
        }
        if (!m_line) {
            qCCritical(lcKnServerUps) << "UPS pin not found";
            return;
        }
        try {
            // Asked before the request so that the log can name the current holder.
            if (m_line.is_used()) {
                qCCritical(lcKnServerUps)
                    << "UPS pin is busy. Consumer:" << QString::fromStdString(m_line.consumer());
                return;
            }
            m_line.request({Consumer, gpiod::line_request::DIRECTION_INPUT, 0}, 0);
        } catch (const std::exception& error) {
            qCWarning(lcKnServerUps) << "initUpsLine" << error.what();
        }
        // A request that threw also ends up here, so the outcome is read from the line itself.
        if (m_line.is_requested())
            qCInfo(lcKnServerUps) << "UPS pin requested";
        else
            qCCritical(lcKnServerUps) << "Failed to request UPS pin";
    }
    ~GpiodUpsLine() override
    {
        // A destructor must not let an exception out, hence the empty handler.
        try {
            if (m_line && m_line.is_requested())
                m_line.release();
        } catch (const std::exception&) {
        }
    }

    bool mainPowerLost() override
    {
        try {
            if (m_line && m_line.is_requested())
                return m_line.get_value() == 1;
        } catch (const std::exception& error) {
            qCWarning(lcKnServerUps) << "mainPowerLost" << error.what();
        }
        logNotAvailable();
        return false;
    }

private:
    gpiod::line m_line;
};

class SimulatedUpsLine : public UpsLine {
public:
    explicit SimulatedUpsLine(const QString& file)
        : m_file(file)
    {
        const std::optional<QByteArray> state = _read();
        if (!state) {
            qCCritical(lcKnServerUps) << "UPS pin not found";
        } else if (state->startsWith("busy")) {
            // Cuts off the four letters of "busy": "busy abc" logs the consumer "abc".
            qCCritical(lcKnServerUps)
                << "UPS pin is busy. Consumer:" << QString::fromUtf8(state->mid(4).trimmed());
        } else {
            m_claimed = true;
            qCInfo(lcKnServerUps) << "UPS pin requested";
        }
    }

    bool mainPowerLost() override
    {
        // The claim is settled at construction: a file created later is ignored, while a claimed
        // one that vanishes reads as unavailable until it is back.
        const std::optional<QByteArray> state = m_claimed ? _read() : std::nullopt;
        if (!state) {
            logNotAvailable();
            return false;
        }
        return *state == "1";
    }

private:
    std::optional<QByteArray> _read() const
    {
        QFile file(m_file);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return file.readAll().trimmed();
    }

    QString m_file;
    bool m_claimed = false;
};
} // namespace

std::unique_ptr<UpsLine> createGpiodUpsLine()
{
    return std::make_unique<GpiodUpsLine>();
}

std::unique_ptr<UpsLine> createSimulatedUpsLine(const QString& file)
{
    return std::make_unique<SimulatedUpsLine>(file);
}

UpsLine& upsLine()
{
    // The root path is looked at once, so it has to be set before the first call.
    static const std::unique_ptr<UpsLine> line =
        StationPaths::root().isEmpty() ? createGpiodUpsLine()
                                       : createSimulatedUpsLine(StationPaths::simulatedUpsLine());
    return *line;
}
